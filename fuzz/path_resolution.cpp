// Path resolution of the terminal's file system over a stick full of links out of it: each input is a list of
// operations (create, write, delete, remove, make, move, copy, attributes, search, read) on paths built from
// the names of that stick, "." and "..". A host folder beside the stick, where the links lead, must stay byte
// for byte as it was, and no operation may block on the pipe. The stick is made anew for each input.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_terminal.h"
#include "platform/fs.h"
#include "tests/host_links.h"

namespace {

namespace fs = std::filesystem;

// Names a path is made of: the stick's links and files, a folder of the terminal, steps up and in place.
const char16_t* const kNames[] = {
    u"Harddisk", u"out",       u"rel",       u"chain",      u"loop",  u"secret.lnk", u"dangling", u"fifo",
    u"sock",     u"sub",       u"inner.txt", u"secret.txt", u"up",    u"..",         u".",        u"*",
    u"x.txt",    u"NandFlash", u"a",         u"outside",    u"stick", u"S",          u"device",
};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];
constexpr uint8_t kPathEnd = 0xFF;

struct Scratch {
    fs::path outside;
    fs::path package;
    hostlinks::HostTree before;
};

Scratch& Folders() {
    static Scratch scratch = [] {
        Scratch made;
        fs::path stick = fuzz::FuzzTerminal::Get().StickFolder();
        made.outside = stick.parent_path() / "outside";
        made.package = stick / "S";
        hostlinks::WriteOutside(made.outside);
        made.before = hostlinks::Snapshot(made.outside);
        return made;
    }();
    return scratch;
}

// The stick's package folder: the links of every kind (none to "/": a fault here must not reach the host's
// own folders), a link up to the stick's parent, a plain folder and file.
void MakeStick(const Scratch& scratch) {
    std::error_code ignored;
    fs::remove_all(scratch.package, ignored);
    hostlinks::WriteHostileEntries(scratch.package, scratch.outside);
    fs::remove(scratch.package / "root", ignored);
    fs::create_directory_symlink("../..", scratch.package / "up", ignored);
    hostlinks::Write(scratch.package / "sub" / "x.txt", "x");
}

// The next path of the input: "\Harddisk\S" and a name per byte, up to kPathEnd.
ce::WString NextPath(const uint8_t*& data, const uint8_t* end) {
    ce::WString path = u"\\Harddisk\\S";
    while (data < end && *data != kPathEnd) path += u"\\" + ce::WString(kNames[*data++ % kNameCount]);
    if (data < end) ++data;
    return path;
}

void Run(uint8_t operation, const ce::WString& path, const ce::WString& other) {
    switch (operation % 11) {
        case 0:
            ce::File(path, ce::OpenMode::CreateAlways).Write("pwned", 5);
            break;
        case 1:
            ce::File(path, ce::OpenMode::ReadWriteExisting).Write("pwned", 5);
            break;
        case 2:
            ce::DeleteFile(path);
            break;
        case 3:
            ce::RemoveDirectory(path);
            break;
        case 4:
            ce::CreateDirectory(path);
            break;
        case 5:
            ce::MoveFile(path, other);
            break;
        case 6:
            ce::CopyFile(other, path, false);
            break;
        case 7:
            ce::SetFileAttributes(path, ce::kAttrReadOnly | ce::kAttrHidden);
            break;
        case 8:
            ce::FindFiles(path);
            break;
        case 9:
            ce::ReadWholeFile(path);
            break;
        default:
            ce::File(path, ce::OpenMode::OpenAlways).Truncate();
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Scratch& scratch = Folders();
    MakeStick(scratch);
    const uint8_t* end = data + size;
    while (data < end) {
        uint8_t operation = *data++;
        ce::WString path = NextPath(data, end);
        ce::WString other = NextPath(data, end);
        Run(operation, path, other);
        if (hostlinks::Snapshot(scratch.outside) != scratch.before) std::abort();
    }
    return 0;
}
