// Host file helpers of the platform layer.
#include "platform/host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace ce::host {
namespace {

// Loops because write may accept only part of the data. A call interrupted by a signal (EINTR) is
// retried. An error or a zero-byte write returns false, and the amount already written is not
// reported.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

std::string ExecutableDir() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink adds no terminating zero, so the string is built from the returned length. On
    // failure the current folder "." is used.
    if (n <= 0) return ".";
    std::string path(buffer, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    // A program directly under the root, such as "/kvrim", yields "/" and not an empty string.
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string TreeRoot() {
    const std::string exeDir = ExecutableDir();
    constexpr std::string_view kSystemFolder = "/lib/kvrim";
    // The strict ">" keeps a folder that is exactly "/lib/kvrim" out of this case. For example,
    // "/usr/lib/kvrim" gives "/usr", while "/home/a/build/bin" gives "/home/a/build/bin/..".
    const bool inSystemFolder =
        exeDir.size() > kSystemFolder.size() &&
        exeDir.compare(exeDir.size() - kSystemFolder.size(), std::string::npos, kSystemFolder) == 0;
    return inSystemFolder ? exeDir.substr(0, exeDir.size() - kSystemFolder.size()) : exeDir + "/..";
}

std::vector<std::string> SystemFolders() {
    const std::string root = TreeRoot();
    return {ExecutableDir(), root + "/lib/kvrim", root + "/bin", root + "/lib"};
}

std::string ProfileFolder() { return TreeRoot() + "/share/kvrim/terminals"; }

std::string SampleStickFolder() { return TreeRoot() + "/share/kvrim/stick"; }

std::string ThrowawayFolderBase() {
    constexpr char kSharedMemory[] = "/dev/shm";
    const char* named = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. /dev/shm is chosen only if this process may create entries
    // in it.
    if ((!named || !*named) && ::access(kSharedMemory, W_OK | X_OK) == 0) return kSharedMemory;
    return named && *named ? named : "/tmp";
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A read error closes the descriptor and yields nullopt. An empty file yields an empty
        // string.
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return content;
}

bool ReplaceFile(const std::string& path, std::string_view content) {
    // The process id keeps two processes from sharing one temporary file. Keeping it in the
    // target's own folder lets rename replace the file in one step.
    std::string temporary = path + ".new" + std::to_string(::getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool written = WriteAll(fd, content);
    ::close(fd);
    // On any failure the temporary file is removed and the old file is left as it was.
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool AppendLine(const std::string& path, std::string_view line) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::string text(line);
    text += '\n';
    bool written = WriteAll(fd, text);  // one write per line: O_APPEND keeps lines of several writers whole
    ::close(fd);
    return written;
}

const std::vector<std::string_view>& TerminalVariables() {
    static const std::vector<std::string_view> kVariables = {
        "KVRIM_STATE",      "KVRIM_PROFILE", "KVRIM_SET",          "KVRIM_STICK",      "KVRIM_STICK_OVERLAY",
        "KVRIM_STICK_NAME", "KVRIM_PROGRAM", "KVRIM_COMMAND_LINE", "KVRIM_TIME_SCALE", "KVRIM_KEYBOARD_FDS",
    };
    return kVariables;
}

void ClearTerminalVariables() {
    for (std::string_view name : TerminalVariables()) ::unsetenv(std::string(name).c_str());
}

std::vector<std::string> EnvironmentWithoutTerminal() {
    const std::vector<std::string_view>& terminal = TerminalVariables();
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view variable = *entry;
        // An entry without "=" makes find return npos, so the whole entry is taken as the name.
        std::string_view name = variable.substr(0, variable.find('='));
        if (std::find(terminal.begin(), terminal.end(), name) == terminal.end())
            environment.emplace_back(variable);
    }
    return environment;
}

bool MakeFolders(const std::string& path) {
    if (path.empty()) return false;
    // The search starts at index 1 so that a leading "/" is not tried as an empty folder name. For
    // "/a/b", it creates "/a" and then "/a/b" before stopping at npos.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        // EEXIST is accepted even when the existing entry is a plain file.
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    struct stat info {};
    // This final check catches that case by requiring that the full path is a directory.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace ce::host
