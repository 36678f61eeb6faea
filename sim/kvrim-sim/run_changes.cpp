/*
 * Records what a simulated run changed: files on the host side and on the terminal side, and the
 * flash written. Two snapshots of a folder, taken before and after a run, map relative paths to
 * stamps of size, time and permissions. CompareSnapshots turns the two snapshots into created,
 * changed and deleted lists. FlashWritesSince reads events.log from an offset taken before the run
 * and merges the flash-write events into ranges. ChangesJson serialises the results, and
 * ReadChangesJson parses that same format back through ChangesReader.
 */
#include "sim/kvrim-sim/run_changes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/fs.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "sim/pkgcheck/report_output.h"

namespace kvsim {
namespace {

using pkgcheck::JsonString;

namespace fs = std::filesystem;

// sizeof minus one is the prefix length without its terminator, used to skip the prefix before the
// numbers.
constexpr char kFlashWriteEvent[] = "flash write ";

// The value is only compared between stamps of the same file, so the clock's epoch does not
// matter.
int64_t Nanoseconds(fs::file_time_type time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// "\<root>\a\b" from "a/b"; a folder keeps no trailing separator.
std::string TerminalPath(const std::string& root, std::string relative) {
    if (!relative.empty() && relative.back() == '/') relative.pop_back();
    std::replace(relative.begin(), relative.end(), '/', '\\');
    return root + "\\" + relative;
}

std::string PathList(const std::vector<std::string>& paths, const std::string& root) {
    std::string list = "[";
    for (size_t index = 0; index < paths.size(); ++index)
        list += (index ? "," : "") + JsonString(TerminalPath(root, paths[index]));
    return list + "]";
}

std::string ChangesObject(const FolderChanges& changes, const std::string& root) {
    return "{\"created\":" + PathList(changes.created, root) +
           ",\"changed\":" + PathList(changes.changed, root) +
           ",\"deleted\":" + PathList(changes.deleted, root) + "}";
}

// Reads the JSON that ChangesJson writes: objects, arrays, strings and whole numbers.
class ChangesReader {
  public:
    // The reader keeps a view, so the text must outlive it.
    explicit ChangesReader(std::string_view json) : json_(json) {}

    // Keys may come in any order, and a missing key leaves its part empty. An unknown key, a parse
    // error, or anything but whitespace after the object makes the result nullopt.
    std::optional<RunChanges> Changes() {
        RunChanges changes;
        bool read = Object([&](const std::string& key) {
            if (key == "terminalFiles") return Folder(changes.terminalFiles);
            if (key == "stickFiles") return Folder(changes.stickFiles);
            if (key == "flashWritten") return Array([&] { return Range(changes.flash); });
            return false;
        });
        Skip();
        if (!read || at_ != json_.size()) return std::nullopt;
        return changes;
    }

  private:
    void Skip() {
        while (at_ < json_.size() && std::isspace(static_cast<unsigned char>(json_[at_]))) ++at_;
    }
    // Skips whitespace first, so any token may be preceded by whitespace.
    bool Take(char c) {
        Skip();
        if (at_ >= json_.size() || json_[at_] != c) return false;
        ++at_;
        return true;
    }
    // `member` reads the value of each key.
    template <typename Member>
    bool Object(Member member) {
        // An empty object is accepted. A comma before '}' fails, because String then finds '}'
        // instead of a quote.
        if (!Take('{')) return false;
        if (Take('}')) return true;
        do {
            std::string key;
            if (!String(key) || !Take(':') || !member(key)) return false;
        } while (Take(','));
        return Take('}');
    }
    template <typename Element>
    bool Array(Element element) {
        if (!Take('[')) return false;
        if (Take(']')) return true;
        do {
            if (!element()) return false;
        } while (Take(','));
        return Take(']');
    }
    // Appends to `text`. Whitespace is skipped only before the opening quote, never inside the
    // string.
    bool String(std::string& text) {
        if (!Take('"')) return false;
        for (; at_ < json_.size() && json_[at_] != '"'; ++at_) {
            if (json_[at_] != '\\') {
                text += json_[at_];
                continue;
            }
            if (++at_ >= json_.size()) return false;
            const char escaped = json_[at_];
            if (escaped == 'u') {
                unsigned code = 0;
                if (at_ + 4 >= json_.size() ||
                    std::sscanf(std::string(json_.substr(at_ + 1, 4)).c_str(), "%4x", &code) != 1)
                    return false;
                text += ce::ToUtf8(ce::WString(1, static_cast<char16_t>(code)));
                at_ += 4;
                continue;
            }
            switch (escaped) {
                case '"':
                case '\\':
                case '/':
                    text += escaped;
                    break;
                case 'b':
                    text += '\b';
                    break;
                case 'f':
                    text += '\f';
                    break;
                case 'n':
                    text += '\n';
                    break;
                case 'r':
                    text += '\r';
                    break;
                case 't':
                    text += '\t';
                    break;
                default:
                    return false;
            }
        }
        return Take('"');
    }
    // Accepts digits only: no sign, fraction or exponent. For "12x" it reads 12 and leaves x for
    // the caller's next Take, which then fails.
    bool Number(uint64_t& number) {
        Skip();
        size_t start = at_;
        number = 0;
        for (; at_ < json_.size() && std::isdigit(static_cast<unsigned char>(json_[at_])); ++at_)
            number = number * 10 + static_cast<uint64_t>(json_[at_] - '0');
        return at_ > start;
    }
    // The element is added before it is parsed. If the parse fails, the whole result is discarded
    // anyway.
    bool Paths(std::vector<std::string>& paths) {
        return Array([&] { return String(paths.emplace_back()); });
    }
    bool Folder(FolderChanges& changes) {
        return Object([&](const std::string& key) {
            if (key == "created") return Paths(changes.created);
            if (key == "changed") return Paths(changes.changed);
            if (key == "deleted") return Paths(changes.deleted);
            return false;
        });
    }
    // A range without "start" or "end" keeps 0 for the missing bound.
    bool Range(std::vector<FlashRange>& ranges) {
        FlashRange& range = ranges.emplace_back();
        return Object([&](const std::string& key) {
            if (key == "start") return Number(range.first);
            if (key == "end") return Number(range.second);
            return false;
        });
    }

    std::string_view json_;
    size_t at_ = 0;
};

}  // namespace

// Keys are relative paths with '/' separators. Folders get a trailing '/' and an empty stamp, so
// only their presence counts. A symlink is stamped as an entry and not descended. All calls share
// one error code, and the loop checks it, so a failure ends the walk with the entries gathered so
// far.
FolderSnapshot SnapshotFolder(const std::string& folder) {
    FolderSnapshot snapshot;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string relative = fs::relative(it->path(), folder, error).generic_string();
        if (it->is_directory(error) && !it->is_symlink(error)) {
            snapshot[relative + "/"] = FileStamp{};
        } else {
            FileStamp stamp;
            stamp.size = it->is_regular_file(error) ? it->file_size(error) : 0;
            stamp.modified = Nanoseconds(it->last_write_time(error));
            // Stores all permission bits of the entry itself, so a change of mode alone counts as
            // a change.
            stamp.permissions = static_cast<unsigned>(it->symlink_status(error).permissions());
            snapshot[relative] = stamp;
        }
    }
    return snapshot;
}

namespace {

// Walks the terminal's folder through ce::FindFiles and recurses with "relative" growing, so "a/"
// and entry "b" give "a/b". A reparse-point folder is stamped like a file and not entered. The
// size comes from the find data, while the time and the executable bits come from the host file
// behind it.
void AddTerminalFolder(const ce::WString& folder, const std::string& relative, FolderSnapshot& snapshot) {
    for (const ce::FindData& entry : ce::FindFiles(folder + u"\\*")) {
        ce::WString path = folder + u"\\" + entry.name;
        std::string name = relative + ce::ToUtf8(entry.name);
        bool link = entry.attributes & ce::kAttrReparsePoint;
        if ((entry.attributes & ce::kAttrDirectory) && !link) {
            snapshot[name + "/"] = FileStamp{};
            AddTerminalFolder(path, name + "/", snapshot);
            continue;
        }
        std::error_code error;
        fs::path host = ce::HostPath(path);
        FileStamp stamp;
        stamp.size = entry.size;
        stamp.modified = Nanoseconds(fs::last_write_time(host, error));
        stamp.permissions =
            static_cast<unsigned>(fs::symlink_status(host, error).permissions() &
                                  (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
        snapshot[name] = stamp;
    }
}

}  // namespace

FolderSnapshot SnapshotTerminalFolder(const std::u16string& folder) {
    FolderSnapshot snapshot;
    AddTerminalFolder(folder, "", snapshot);
    return snapshot;
}

// A path only in `after` is created, a path in both with different stamps is changed, and a path
// only in `before` is deleted. Folders carry empty stamps, so they show only as created or
// deleted.
FolderChanges CompareSnapshots(const FolderSnapshot& before, const FolderSnapshot& after) {
    FolderChanges changes;
    for (const auto& [path, stamp] : after) {
        auto was = before.find(path);
        if (was == before.end())
            changes.created.push_back(path);
        else if (!(was->second == stamp))
            changes.changed.push_back(path);
    }
    for (const auto& [path, stamp] : before)
        if (!after.count(path)) changes.deleted.push_back(path);
    return changes;
}

// `eventsEnd` is the byte offset in events.log where the run's events begin. If the log can't be
// opened or the seek fails, the result is empty.
std::vector<FlashRange> FlashWritesSince(uint64_t eventsEnd) {
    std::vector<FlashRange> ranges;
    std::ifstream events(ce::StateFile("events.log"), std::ios::binary);
    if (!events || !events.seekg(static_cast<std::streamoff>(eventsEnd))) return ranges;
    for (std::string line; std::getline(events, line);) {
        unsigned long long address = 0, length = 0;
        // Other events and lines that lack both hex numbers are skipped. A write of length n at
        // address a becomes the range [a, a+n).
        if (line.rfind(kFlashWriteEvent, 0) != 0 ||
            std::sscanf(line.c_str() + sizeof kFlashWriteEvent - 1, "%llx %llx", &address, &length) != 2)
            continue;
        ranges.emplace_back(address, address + length);
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<FlashRange> joined;
    // Sorted ranges that overlap or touch are merged: [0x100,0x200), [0x150,0x180) and
    // [0x200,0x280) give [0x100,0x280).
    for (const FlashRange& range : ranges) {
        if (!joined.empty() && range.first <= joined.back().second)
            joined.back().second = std::max(joined.back().second, range.second);
        else
            joined.push_back(range);
    }
    return joined;
}

// Terminal paths get an empty root, so "a/b" is written as "\a\b", and stick paths are placed
// under "\" plus the stick's name. The layout matches the keys that ChangesReader accepts.
std::string ChangesJson(const FolderChanges& terminalFiles, const std::vector<FlashRange>& flash,
                        const FolderChanges& stickFiles, const std::string& stickName) {
    std::string json = "{\"terminalFiles\":" + ChangesObject(terminalFiles, "") + ",\"flashWritten\":[";
    for (size_t index = 0; index < flash.size(); ++index)
        json += std::string(index ? "," : "") + "{\"start\":" + std::to_string(flash[index].first) +
                ",\"end\":" + std::to_string(flash[index].second) + "}";
    return json + "],\"stickFiles\":" + ChangesObject(stickFiles, "\\" + stickName) + "}\n";
}

std::optional<RunChanges> ReadChangesJson(std::string_view json) { return ChangesReader(json).Changes(); }

}  // namespace kvsim
