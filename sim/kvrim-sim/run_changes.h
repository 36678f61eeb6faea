// What a run of kvrim-sim changed: the terminal's files, the flash, the stick. The stick is seen as the
// terminal sees it: in a dry-run, the stick's overlay over the stick.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvsim {

// Size, modification time and permissions of each file below a host folder, by its path relative to it ('/'
// between names; a folder is listed with a '/' at its end).
struct FileStamp {
    uintmax_t size = 0;
    int64_t modified = 0;      // nanoseconds
    unsigned permissions = 0;  // a program on the stick is one by its execute bits
    bool operator==(const FileStamp& other) const {
        return size == other.size && modified == other.modified && permissions == other.permissions;
    }
};
using FolderSnapshot = std::map<std::string, FileStamp>;
FolderSnapshot SnapshotFolder(const std::string& folder);
// The same of a folder as the terminal shows it (a dry-run's stick: the overlay over the stick); only the
// execute bits of the permissions count.
FolderSnapshot SnapshotTerminalFolder(const std::u16string& folder);

struct FolderChanges {
    std::vector<std::string> created, changed, deleted;
};
FolderChanges CompareSnapshots(const FolderSnapshot& before, const FolderSnapshot& after);

// A flash range written, [start, end).
using FlashRange = std::pair<uint64_t, uint64_t>;
// The flash ranges that the terminal's flash recorded as written in events.log behind `eventsEnd`, joined
// where they touch.
std::vector<FlashRange> FlashWritesSince(uint64_t eventsEnd);

// The JSON of --changes. Terminal paths are given from "\", stick paths from "\<stickName>".
std::string ChangesJson(const FolderChanges& terminalFiles, const std::vector<FlashRange>& flash,
                        const FolderChanges& stickFiles, const std::string& stickName);

// What --changes reports, read back from its JSON (by the matrix, which shows it per model): the paths as the
// JSON gives them, from "\" and "\<stickName>"; none when the text is not such JSON.
struct RunChanges {
    FolderChanges terminalFiles;
    std::vector<FlashRange> flash;
    FolderChanges stickFiles;
};
std::optional<RunChanges> ReadChangesJson(std::string_view json);

}  // namespace kvsim
