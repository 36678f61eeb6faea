// The process snapshot of the simulated terminal: the host processes that run a program of this terminal.
// A terminal program carries its terminal's state folder and its module path in its environment (the
// simulator and the process start pass them); a host process that such a program forks off behind it
// inherits both and is no program of its own.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/host.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace ce {
namespace {

namespace fs = std::filesystem;

struct HostProcess {
    uint32_t id = 0;
    uint32_t parentId = 0;
    std::string stateDir;
    std::string program;      // KVRIM_PROGRAM
    std::string commandLine;  // KVRIM_COMMAND_LINE
};

// A file of the process's /proc folder, empty when it can't be read whole (a process that ends while it is
// read makes the read fail).
std::string ReadProcFile(uint32_t id, const char* name) {
    return host::ReadWholeFile("/proc/" + std::to_string(id) + "/" + name).value_or("");
}

std::string SameFolder(const std::string& folder) {
    std::error_code ignored;
    fs::path canonical = fs::weakly_canonical(folder, ignored);
    return canonical.empty() ? folder : canonical.string();
}

// The parent's id from /proc/ID/stat, whose second field (the command name in parentheses) may hold blanks.
uint32_t ParentId(uint32_t id) {
    std::string stat = ReadProcFile(id, "stat");
    size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos || nameEnd + 4 >= stat.size()) return 0;
    return static_cast<uint32_t>(std::strtoul(stat.c_str() + nameEnd + 4, nullptr, 10));
}

std::optional<HostProcess> ReadHostProcess(uint32_t id) {
    HostProcess process;
    process.id = id;
    const std::string environment = ReadProcFile(id, "environ");
    for (size_t start = 0; start < environment.size();) {
        size_t end = environment.find('\0', start);
        if (end == std::string::npos) end = environment.size();
        const std::string_view variable(environment.data() + start, end - start);
        const std::pair<std::string_view, std::string*> wanted[] = {
            {"KVRIM_STATE=", &process.stateDir},
            {"KVRIM_PROGRAM=", &process.program},
            {"KVRIM_COMMAND_LINE=", &process.commandLine}};
        for (const auto& [prefix, field] : wanted)
            if (variable.substr(0, prefix.size()) == prefix)
                *field = std::string(variable.substr(prefix.size()));
        start = end + 1;
    }
    if (process.stateDir.empty() || process.program.empty()) return std::nullopt;
    process.parentId = ParentId(id);
    return process;
}

WString ProgramFileName(WStringView modulePath) {
    return WString(modulePath.substr(modulePath.rfind(u'\\') + 1));
}

}  // namespace

std::vector<ProcessEntry> ProcessSnapshot() {
    const std::string ownState = SameFolder(Terminal().stateDir);
    const uint32_t ownId = static_cast<uint32_t>(::getpid());
    std::vector<HostProcess> candidates;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const uint32_t id = static_cast<uint32_t>(std::strtoul(name.c_str(), nullptr, 10));
        if (id == ownId) continue;
        std::optional<HostProcess> process = ReadHostProcess(id);
        if (process && SameFolder(process->stateDir) == ownState) candidates.push_back(*process);
    }
    // The running program is in its own snapshot, whatever its environment said when it started.
    std::vector<ProcessEntry> snapshot = {{ProgramFileName(Terminal().programPath), ownId}};
    for (const HostProcess& process : candidates) {
        const bool forkedBehindItsParent =
            std::any_of(candidates.begin(), candidates.end(), [&](const HostProcess& parent) {
                return parent.id == process.parentId && parent.program == process.program &&
                       parent.commandLine == process.commandLine;
            });
        if (!forkedBehindItsParent)
            snapshot.push_back({ProgramFileName(FromUtf8(process.program)), process.id});
    }
    std::sort(snapshot.begin(), snapshot.end(),
              [](const ProcessEntry& a, const ProcessEntry& b) { return a.processId < b.processId; });
    return snapshot;
}

}  // namespace ce
