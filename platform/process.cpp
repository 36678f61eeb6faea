// Starting programs of the terminal as host processes: the emulated system programs (cmd.exe) and host
// executables or scripts placed on the terminal's file system under a ".exe" name.
#include "platform/process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/terminal.h"
#include "platform/thread.h"
#include "platform/transcript.h"

// Turns a terminal path and command line into a running host process. PrepareLaunch maps the path
// either to an emulated system program found among host folders, or to an ELF file or "#!" script
// behind a ".exe" name. Start then appends the split command line and builds the child's
// environment. Spawn forks and execs, and a pipe carries back the errno of a failed exec. Process
// holds the child's pid and, once it has been reaped, its exit code: ExitCode reaps without
// blocking, Wait polls it against a scaled deadline, and the destructor and the move assignment
// each poll once.
extern char** environ;

namespace ce {
namespace {

// System programs of the terminal that the simulator provides as host programs.
struct EmulatedProgram {
    const char16_t* terminalName;
    const char* hostName;
};
// Looked up only when the image's folder is \Windows; the host name is searched for in
// KVRIM_BIN_DIR and the host's system folders.
constexpr EmulatedProgram kEmulatedPrograms[] = {
    {u"cmd.exe", "kvrim-cmd"},
};

// Filled by PrepareLaunch and HostProgram, then extended by Start. An executable without a slash
// is searched for on PATH by execvpe, and Spawn changes to folder only when folder is not empty.
struct Launch {
    std::string executable;
    std::vector<std::string> arguments;  // argv, the program itself first
    std::string folder;
};

// stat follows links, so a link to a regular file counts; a folder, a device or a missing path
// does not.
bool IsFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The command line split as a terminal program splits it: blanks separate, double quotes group, a backslash
// escapes a double quote.
std::vector<std::string> SplitCommandLine(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\\') {
            // A run of backslashes matters only before a double quote: 2n backslashes then a quote
            // give n backslashes and toggle quoting, while 2n+1 give n backslashes and a literal
            // quote. Here i is left on the quote, so the loop's ++i skips it. Example: a, three
            // backslashes, quote, b gives a, one backslash, quote, b.
            size_t slashes = 0;
            while (i < line.size() && line[i] == '\\') ++slashes, ++i;
            if (i < line.size() && line[i] == '"') {
                word.append(slashes / 2, '\\');
                if (slashes % 2) {
                    word += '"';
                } else {
                    quoted = !quoted;
                }
            } else {
                word.append(slashes, '\\');
                // Steps back so the loop's ++i lands on the character after the backslashes
                // instead of skipping it.
                --i;
            }
            inWord = true;
        } else if (c == '"') {
            // The quote itself is dropped, and inWord is set so that a pair of quotes yields an
            // empty argument.
            quoted = !quoted;
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            // Runs of blanks yield no empty words, since a word is pushed only after a character
            // or quote began it.
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

// A bare name is placed in \Windows (cmd.exe gives \Windows\cmd.exe), and a relative path is
// rooted (Apps\x.exe gives \Apps\x.exe). An empty image becomes \Windows\, which Start refuses
// anyway; front() is reached only when a backslash exists.
WString TerminalImagePath(WStringView image) {
    if (image.find(u'\\') == WStringView::npos) return u"\\Windows\\" + WString(image);
    if (image.front() != u'\\') return u"\\" + WString(image);
    return WString(image);
}

// Returns the part before the last backslash and keeps the root: \Windows\cmd.exe gives \Windows,
// \x.exe gives \, and a name without a backslash gives an empty string.
WString FolderOf(WStringView path) {
    size_t slash = path.rfind(u'\\');
    if (slash == WStringView::npos) return WString();
    return WString(path.substr(0, slash == 0 ? 1 : slash));
}

// KVRIM_BIN_DIR, when set and not empty, is searched before the host's system folders. The first
// folder holding a regular file of that name wins, and the result is empty when none does.
std::string FindEmulatedProgram(const char* hostName) {
    std::vector<std::string> folders = host::SystemFolders();
    if (const char* binDir = std::getenv("KVRIM_BIN_DIR"); binDir && *binDir)
        folders.insert(folders.begin(), binDir);
    for (const std::string& folder : folders) {
        if (IsFile(folder + "/" + hostName)) return folder + "/" + hostName;
    }
    return {};
}

bool EndsWithNoCase(WStringView text, WStringView end) {
    return text.size() >= end.size() && WEqualNoCase(text.substr(text.size() - end.size()), end);
}

// How to run the host file behind a terminal program: an ELF file directly, a script through its interpreter.
// The first line of a host file, enough to tell an ELF program from a script.
std::optional<std::string> FileHead(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    char buffer[512];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n < 0 ? std::nullopt : std::optional<std::string>(std::string(buffer, static_cast<size_t>(n)));
}

// The result is empty when the path can't be resolved (missing, or a dangling link); the buffer
// that realpath allocates is freed here.
std::string RealPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    std::string result = real ? real : "";
    std::free(real);
    return result;
}

// Whether a host file lies in the terminal's own folders (the stick, the state's file system) and not
// where a link of the stick leads.
bool OnTerminal(const std::string& path) {
    // Both sides are resolved, so a link inside the stick that leads elsewhere on the host is
    // judged by its target.
    std::string real = RealPath(path);
    for (const std::string& root : {Terminal().stickDir, StateFile("fs")}) {
        std::string realRoot = root.empty() ? "" : RealPath(root);
        // The root plus a slash is compared, so a sibling such as /x/fs2 does not match /x/fs and
        // the root itself does not count; an empty or unresolvable root is skipped.
        if (!realRoot.empty() && real.compare(0, realRoot.size() + 1, realRoot + "/") == 0) return true;
    }
    return false;
}

// Fills launch for an ELF file, run directly, or for a "#!" script, run through its interpreter
// words followed by the file. Anything else, an unreadable file included, returns false, which
// PrepareLaunch reports as a bad format.
bool HostProgram(const WString& image, Launch& launch) {
    std::string path = HostPath(image);
    auto content = FileHead(path);
    if (!content) return false;
    if (content->compare(0, 4,
                         "\x7f"
                         "ELF") == 0) {
        // A program copied without its execute bit gets it (on a dry-run's stick, in the stick's overlay);
        // one reached through a link is left as it is on the host.
        struct stat info {};
        if (OnTerminal(path) && ::stat(path.c_str(), &info) == 0 && !(info.st_mode & S_IXUSR)) {
            // HostPathToChange names the writable copy, and the path run switches to it only when
            // chmod succeeded; otherwise the original path is run as it is.
            std::string own = HostPathToChange(image);
            if (!own.empty() && ::stat(own.c_str(), &info) == 0 &&
                ::chmod(own.c_str(), info.st_mode | S_IXUSR) == 0)
                path = own;
        }
        launch.executable = path;
        launch.arguments = {path};
        return true;
    }
    if (content->compare(0, 2, "#!") != 0) return false;
    // The interpreter line runs from after "#!" to the first newline, or to the end of the bytes
    // read. "#!/usr/bin/env python3" gives the executable /usr/bin/env and the argv /usr/bin/env,
    // python3, then the script path.
    std::string line = content->substr(
        2, content->find('\n') == std::string::npos ? std::string::npos : content->find('\n') - 2);
    std::vector<std::string> interpreter = SplitCommandLine(line);
    if (interpreter.empty()) return false;
    launch.executable = interpreter[0];
    launch.arguments = interpreter;
    launch.arguments.push_back(path);
    return true;
}

// An emulated name counts only in \Windows. Any other path must exist as a file, end in ".exe"
// without regard to case, and be an ELF file or script. Every failure sets the last error: file
// not found for a missing emulated program, and bad format for a wrong name or content.
bool PrepareLaunch(const WString& image, WStringView workingFolder, Launch& launch) {
    // For a name without a backslash, rfind gives npos and npos + 1 wraps to 0, so the whole image
    // is the name.
    WString name = image.substr(image.rfind(u'\\') + 1);
    for (const EmulatedProgram& program : kEmulatedPrograms) {
        if (WEqualNoCase(name, program.terminalName) && WEqualNoCase(FolderOf(image), u"\\Windows")) {
            launch.executable = FindEmulatedProgram(program.hostName);
            if (launch.executable.empty()) {
                SetLastError(kErrorFileNotFound);
                return false;
            }
            launch.arguments = {launch.executable};
        }
    }
    if (launch.executable.empty()) {
        if (!FileExists(image)) {
            // A missing path keeps the error from the attribute lookup; an existing non-file such
            // as a folder is refused as access denied.
            uint32_t attributes = GetFileAttributes(image);
            SetLastError(attributes == kInvalidAttributes ? GetLastError() : kErrorAccessDenied);
            return false;
        }
        if (!EndsWithNoCase(name, u".exe") || !HostProgram(image, launch)) {
            SetLastError(kErrorBadExeFormat);
            return false;
        }
    }
    // An explicit working folder wins. One that does not exist falls back to the image's own
    // folder, mapped to the host through HostPath.
    WString folder = workingFolder.empty() ? FolderOf(image) : WString(workingFolder);
    launch.folder = DirectoryExists(folder) ? HostPath(folder) : HostPath(FolderOf(image));
    return true;
}

// Copies the parent's environment without the seven KVRIM_ variables listed here, then appends
// this terminal's values. This way a child never inherits the program name or command line of the
// program that started it, and KVRIM_STICK and KVRIM_STICK_OVERLAY appear only when the terminal
// has them.
std::vector<std::string> ChildEnvironment(const WString& image, WStringView commandLine) {
    const TerminalContext& terminal = Terminal();
    char scale[64];
    // %.17g writes enough digits for the double to be read back as the same value.
    std::snprintf(scale, sizeof scale, "%.17g", TimeScale());
    std::vector<std::string> own = {
        "KVRIM_STATE=" + terminal.stateDir,          "KVRIM_STICK_NAME=" + ToUtf8(terminal.stickName),
        std::string("KVRIM_TIME_SCALE=") + scale,    "KVRIM_PROGRAM=" + ToUtf8(image),
        "KVRIM_COMMAND_LINE=" + ToUtf8(commandLine),
    };
    if (!terminal.stickDir.empty()) own.push_back("KVRIM_STICK=" + terminal.stickDir);
    if (!terminal.stickOverlay.empty()) own.push_back("KVRIM_STICK_OVERLAY=" + terminal.stickOverlay);
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string variable = *entry;
        // A variable without "=" uses its whole text as the key.
        std::string key = variable.substr(0, variable.find('='));
        if (key != "KVRIM_STATE" && key != "KVRIM_STICK" && key != "KVRIM_STICK_OVERLAY" &&
            key != "KVRIM_STICK_NAME" && key != "KVRIM_TIME_SCALE" && key != "KVRIM_PROGRAM" &&
            key != "KVRIM_COMMAND_LINE") {
            environment.push_back(variable);
        }
    }
    environment.insert(environment.end(), own.begin(), own.end());
    return environment;
}

// The pointers point into texts, which must stay alive and unchanged until exec; the trailing null
// ends argv or envp.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Maps an exec or chdir errno: ENOENT becomes file not found, ENOEXEC becomes bad format, and any
// other becomes access denied.
uint32_t StartError(int error) {
    if (error == ENOENT) return kErrorFileNotFound;
    if (error == ENOEXEC) return kErrorBadExeFormat;
    return kErrorAccessDenied;
}

// fork and exec; the child reports a failed exec through a pipe that closes on success.
int Spawn(Launch& launch, std::vector<std::string>& environment) {
    std::vector<char*> argv = Pointers(launch.arguments);
    std::vector<char*> envp = Pointers(environment);
    int report[2];
    // The pipe is close-on-exec, so a successful exec closes the child's write end and the parent
    // reads end of file, while a failure writes errno first. Errors are returned negated and a pid
    // as a positive value.
    if (::pipe2(report, O_CLOEXEC) != 0) return -static_cast<int>(kErrorNotEnoughMemory);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        // A program of the terminal never outlives the program that started it (the kernel ends it when the
        // starting thread ends, kill -9 included); it stays in its process group, which the simulator ends
        // as a whole.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have ended before prctl took effect, in which case no death signal would
        // come, so the child leaves at once.
        if (::getppid() != parent) ::_exit(127);
        int error = 0;
        if (!launch.folder.empty() && ::chdir(launch.folder.c_str()) != 0) error = errno;
        if (error == 0) {
            if (launch.executable.find('/') == std::string::npos) {
                ::execvpe(launch.executable.c_str(), argv.data(), envp.data());
            } else {
                ::execve(launch.executable.c_str(), argv.data(), envp.data());
            }
            error = errno;
        }
        // The errno is written before _exit so the parent learns the reason; _exit skips the
        // parent's atexit handlers and stdio flushing in the child.
        ssize_t ignored = ::write(report[1], &error, sizeof error);
        (void)ignored;
        ::_exit(127);
    }
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return -static_cast<int>(kErrorNotEnoughMemory);
    }
    // Blocks until the child execs or fails: a whole int means failure, and end of file means the
    // exec went through.
    int error = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // The failed child is reaped here so it leaves no zombie behind.
    if (n == sizeof error) {
        ::waitpid(pid, nullptr, 0);
        return -static_cast<int>(StartError(error));
    }
    return pid;
}

}  // namespace

// Polls once without waiting, so a child that has already ended is reaped; a running one is left
// running.
Process::~Process() {
    if (pid_ > 0 && exitCode_ < 0) ExitCode();
}

// The moved-from object gets pid -1, so its destructor and ExitCode do nothing with the child.
Process::Process(Process&& other) noexcept : pid_(other.pid_), exitCode_(other.exitCode_) {
    other.pid_ = -1;
    other.exitCode_ = -1;
}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        if (pid_ > 0 && exitCode_ < 0) ExitCode();
        pid_ = other.pid_;
        exitCode_ = other.exitCode_;
        other.pid_ = -1;
        other.exitCode_ = -1;
    }
    return *this;
}

// Any earlier child is polled once and then forgotten. The log records the image and command line
// as given, before they are mapped.
bool Process::Start(WStringView image, WStringView commandLine, WStringView workingFolder) {
    if (pid_ > 0 && exitCode_ < 0) ExitCode();
    pid_ = -1;
    exitCode_ = -1;
    WString terminalImage = TerminalImagePath(image);
    std::string quoted = TranscriptQuote(image) + " " + TranscriptQuote(commandLine);
    Launch launch;
    if (image.empty() || !PrepareLaunch(terminalImage, workingFolder, launch)) {
        if (image.empty()) SetLastError(kErrorFileNotFound);
        LogEvent("start failed " + quoted + " error " + std::to_string(GetLastError()));
        return false;
    }
    // The split command line goes after the launch's own argv (the program, or the interpreter
    // words and the script).
    std::vector<std::string> arguments = SplitCommandLine(ToUtf8(commandLine));
    launch.arguments.insert(launch.arguments.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = ChildEnvironment(terminalImage, commandLine);
    int pid = Spawn(launch, environment);
    if (pid < 0) {
        SetLastError(static_cast<uint32_t>(-pid));
        LogEvent("start failed " + quoted + " error " + std::to_string(-pid));
        return false;
    }
    pid_ = pid;
    LogEvent("start " + quoted + " -> pid " + std::to_string(pid));
    return true;
}

// Returns the cached code once it is known, and otherwise makes one non-blocking waitpid. A death
// by signal becomes 128 plus the signal number, so SIGKILL (9) gives 137.
uint32_t Process::ExitCode() {
    if (pid_ <= 0) {
        SetLastError(kErrorInvalidHandle);
        return 0;
    }
    if (exitCode_ >= 0) return static_cast<uint32_t>(exitCode_);
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid_, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == 0) return kStillActive;
    if (done < 0) {
        exitCode_ = 0;  // reaped elsewhere: the process has ended, its code is lost
    } else {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return static_cast<uint32_t>(exitCode_);
}

// The deadline is milliseconds times the time scale in host time, so 1000 at scale 0.5 gives 500
// ms host. The check runs every host millisecond, and with no child it returns true at once
// because ExitCode then gives 0.
bool Process::Wait(uint32_t milliseconds) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double, std::milli>(milliseconds * TimeScale()));
    for (;;) {
        if (ExitCode() != kStillActive) return true;
        if (milliseconds != kInfinite && std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Starts the file with the parameters as its command line, and the caller's process object
// receives the child.
bool ShellOpen(WStringView file, WStringView parameters, WStringView folder, int showMode, Process& process) {
    return process.Start(file, parameters, folder);
}

bool ShellOpen(WStringView file, WStringView parameters, WStringView folder, int showMode) {
    // The process is local, so when ShellOpen returns it polls the child once and leaves it
    // running.
    Process process;
    return ShellOpen(file, parameters, folder, showMode, process);
}

}  // namespace ce
