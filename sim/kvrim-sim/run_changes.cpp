#include "sim/kvrim-sim/run_changes.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/terminal.h"
#include "sim/pkgcheck/report_output.h"

namespace kvsim {
namespace {

using pkgcheck::JsonString;

namespace fs = std::filesystem;

constexpr char kFlashWriteEvent[] = "flash write ";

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

}  // namespace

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
            stamp.permissions = static_cast<unsigned>(it->symlink_status(error).permissions());
            snapshot[relative] = stamp;
        }
    }
    return snapshot;
}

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

std::string SyncStickCopy(const std::string& stick, const std::string& copy) {
    std::error_code error;
    fs::create_directories(copy, error);
    if (error) return "can't make the stick's copy " + copy + ": " + error.message();
    FolderSnapshot onStick = SnapshotFolder(stick);
    FolderSnapshot inCopy = SnapshotFolder(copy);
    for (const auto& [path, stamp] : inCopy) {
        auto wanted = onStick.find(path);
        if (wanted == onStick.end() || !(wanted->second == stamp))
            fs::remove_all(fs::path(copy) / path, error);
    }
    for (const auto& [path, stamp] : onStick) {
        fs::path from = fs::path(stick) / path;
        fs::path to = fs::path(copy) / path;
        if (fs::exists(fs::symlink_status(to, error))) continue;
        if (path.back() == '/') {
            fs::create_directories(to, error);
        } else if (fs::is_symlink(fs::symlink_status(from, error))) {
            fs::copy_symlink(from, to, error);
        } else {
            fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
            if (!error) fs::last_write_time(to, fs::last_write_time(from, error), error);
        }
        if (error) return "can't copy " + from.string() + " into the stick's copy: " + error.message();
    }
    return {};
}

std::vector<FlashRange> FlashWritesSince(uint64_t eventsEnd) {
    std::vector<FlashRange> ranges;
    std::ifstream events(ce::StateFile("events.log"), std::ios::binary);
    if (!events || !events.seekg(static_cast<std::streamoff>(eventsEnd))) return ranges;
    for (std::string line; std::getline(events, line);) {
        unsigned long long address = 0, length = 0;
        if (line.rfind(kFlashWriteEvent, 0) != 0 ||
            std::sscanf(line.c_str() + sizeof kFlashWriteEvent - 1, "%llx %llx", &address, &length) != 2)
            continue;
        ranges.emplace_back(address, address + length);
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<FlashRange> joined;
    for (const FlashRange& range : ranges) {
        if (!joined.empty() && range.first <= joined.back().second)
            joined.back().second = std::max(joined.back().second, range.second);
        else
            joined.push_back(range);
    }
    return joined;
}

std::string ChangesJson(const FolderChanges& terminalFiles, const std::vector<FlashRange>& flash,
                        const FolderChanges& stickFiles, const std::string& stickName) {
    std::string json = "{\"terminalFiles\":" + ChangesObject(terminalFiles, "") + ",\"flashWritten\":[";
    for (size_t index = 0; index < flash.size(); ++index)
        json += std::string(index ? "," : "") + "{\"start\":" + std::to_string(flash[index].first) +
                ",\"end\":" + std::to_string(flash[index].second) + "}";
    return json + "],\"stickFiles\":" + ChangesObject(stickFiles, "\\" + stickName) + "}\n";
}

}  // namespace kvsim
