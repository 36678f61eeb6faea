// The terminal's file system: backslash paths, case-insensitive names, attributes, the platform's error
// codes.
// "\" is the terminal's root (<state>/fs), "\<stick name>" the mounted stick; a path of another mount is
// resolved through the mount table. Every failing call sets the last-error value (2, 3, 5, 145, 183, ...).
// Attributes that a host file cannot hold are kept in <state>/attributes.ini, keyed by host path.
// Every path is resolved by the kernel one name at a time beneath the host folder of its mount, so nothing is
// created, written, renamed, deleted or given attributes outside it. A symbolic link of the host may be read
// through (a file or folder linked onto the stick); any change through it fails with 5 and a debug line.
// Removing a link removes the link, never what it leads to. Pipes, sockets and devices are no files of the
// terminal: never opened, never listed, "not found" (2).
// The stick of a dry-run has an overlay (TerminalContext::stickOverlay): the stick is never changed, a change
// goes to the overlay's files (a file of the stick is copied there before it changes), a name deleted from
// the stick is recorded in the overlay's list of deleted names, and reads, listings and attributes show the
// overlay over the stick. Both layers are resolved as above, so neither is left through a link.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"

namespace ce {

constexpr uint32_t kAttrReadOnly = 0x1;
constexpr uint32_t kAttrHidden = 0x2;
constexpr uint32_t kAttrSystem = 0x4;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kAttrInRom = 0x40;
constexpr uint32_t kAttrNormal = 0x80;
constexpr uint32_t kAttrReparsePoint =
    0x400;  // a symbolic link of the host: read through, never changed through
constexpr uint32_t kAttrRomModule = 0x2000;
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFF;

enum class OpenMode {
    ReadExisting,  // read only; fails with 2/3 when missing
    ReadWriteExisting,
    CreateAlways,  // write; truncates or creates
    CreateNew,     // write; fails with 80 when it exists
    OpenAlways,    // read and write; creates when missing (sets last error 183 when it existed)
};

// An open file; closed when the object ends.
class File {
  public:
    File() = default;
    File(WStringView path, OpenMode mode) { Open(path, mode); }
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool Open(WStringView path, OpenMode mode);
    // The same; a file that this call creates or truncates gets ATTRIBUTES (read-only still lets this handle
    // write).
    bool Open(WStringView path, OpenMode mode, uint32_t attributes);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();
    int64_t Size() const;                           // -1 on error
    size_t Read(void* buffer, size_t length);       // bytes read; 0 at the end or on error
    size_t Write(const void* data, size_t length);  // bytes written
    bool Seek(int64_t offset);                      // from the start
    int64_t Tell() const;
    bool Truncate();  // ends the file at the current position
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

struct FindData {
    WString name;  // the name as stored, without folder
    uint32_t attributes = 0;
    uint64_t size = 0;
};

bool CreateDirectory(WStringView path);  // 183 when it exists, 3 when the parent is missing
bool RemoveDirectory(WStringView path);  // 145 when not empty
bool DeleteFile(WStringView path);       // 5 for a read-only or ROM file
bool CopyFile(WStringView from, WStringView to, bool failIfExists);
bool MoveFile(WStringView from, WStringView to);  // 183 when the target exists
uint32_t GetFileAttributes(WStringView path);     // kInvalidAttributes and 2/3 when missing
bool SetFileAttributes(WStringView path, uint32_t attributes);
bool FileExists(WStringView path);  // a file, not a folder
bool DirectoryExists(WStringView path);
// Entries of a folder matching the last component of the pattern ("*", "?", "*.*" as on the terminal),
// "." and ".." excluded. Empty with last error 2 (no match) or 3 (no such folder).
std::vector<FindData> FindFiles(WStringView pattern);

// The whole content of a terminal file (read as File does, so a pipe or device is never opened); nullopt when
// it cannot be read.
std::optional<std::string> ReadWholeFile(WStringView path);

// The host path behind a terminal path, the existing entries' names matched without case; the part that does
// not exist keeps the case it was given. Empty when the path lies outside every mount or leaves a root
// ("..").
std::string HostPath(WStringView path);
// The host path of a file that a program may change in place: a file that a dry-run's stick shows from the
// stick is copied into the overlay first. Empty when it is no file that may be changed (a link, missing).
std::string HostPathToChange(WStringView path);
// The terminal path of a host file or folder below a mount (or its overlay) or below the terminal's root;
// empty elsewhere.
WString TerminalPathOfHost(const std::string& host);
// Mounts a host folder at a terminal folder of the root (for instance u"\\Harddisk").
void Mount(WStringView terminalFolder, const std::string& hostFolder);
void Unmount(WStringView terminalFolder);

}  // namespace ce
