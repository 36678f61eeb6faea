// The terminal this process runs on: state folder, stick, program path, profile and boot step.
#include "platform/terminal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/host.h"

namespace ce {
namespace {

// The profile name tried when KVRIM_PROFILE is unset or empty; see ProfileSourceFile.
constexpr const char* kDefaultProfile = "KV_RIM_3_VM";
// The first component of the program path when KVRIM_STICK_NAME is unset or empty.
constexpr const char* kDefaultStickName = "Harddisk";

// An unset variable and an empty one both give the fallback.
std::string Environment(const char* name, std::string_view fallback = "") {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string(fallback);
}

// ASCII letters only; other bytes, such as UTF-8, pass unchanged. Sections and keys are lowered so
// lookups ignore case.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

// Strips carriage returns along with spaces and tabs, so files with CRLF lines parse the same as
// files with LF lines.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Empty stays empty and means unset. realpath resolves only paths that exist. Any other absolute
// path is kept as given, and a relative one is joined to the working directory without resolving
// "..".
std::string AbsoluteFolder(const std::string& path) {
    if (path.empty()) return path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) return resolved;
    if (path[0] == '/') return path;
    char cwd[PATH_MAX];
    return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

bool IsFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// "section.key=" at the start of TEXT: the beginning of the next override.
bool StartsOverride(std::string_view text) {
    // "display.width=800" passes. "a=b.c" fails because its dot comes after the '='. "x.y z=1"
    // fails because of the space.
    size_t equals = text.find('=');
    size_t dot = text.find('.');
    if (equals == std::string_view::npos || dot == 0 || dot >= equals) return false;
    for (char c : text.substr(0, equals)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.') return false;
    }
    return true;
}

}  // namespace

namespace host {

// The request is first tried as a file path. Otherwise ".ini" is appended when missing, so "term"
// looks for ProfileFolder()/term.ini. The result is empty when neither exists.
std::string ProfileSourceFile(std::string_view requested) {
    std::string wanted = requested.empty() ? std::string(kDefaultProfile) : std::string(requested);
    if (IsFile(wanted)) return wanted;
    std::string name =
        wanted.size() > 4 && wanted.compare(wanted.size() - 4, 4, ".ini") == 0 ? wanted : wanted + ".ini";
    const std::string path = host::ProfileFolder() + "/" + name;
    return IsFile(path) ? path : std::string();
}

// Keys become "section.key" in lower case, while values keep their case and are trimmed. A
// repeated key takes its last value. Keys before any section header get the form ".key". Lines
// without '=' are ignored.
ProfileValues ParseProfileText(std::string_view text) {
    ProfileValues values;
    std::string section;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        // The last line is read even without a closing newline.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = Lower(Trim(line.substr(1, line.size() - 2)));
            continue;
        }
        size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        values[section + "." + Lower(Trim(line.substr(0, equals)))] =
            std::string(Trim(line.substr(equals + 1)));
    }
    return values;
}

// "a.b=c;d.e=f": a ";" followed by something other than "section.key=" belongs to the value (registry.keys
// lists its keys with ";").
ProfileValues ParseProfileOverrides(std::string_view text) {
    // "a.b=c;d;e.f=g" gives a.b="c;d" and e.f="g". Items before the first override are dropped.
    // Values are not trimmed, and "x;;y" survives intact.
    ProfileValues values;
    std::string key;
    while (!text.empty()) {
        size_t end = text.find(';');
        std::string_view item = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (StartsOverride(item)) {
            size_t equals = item.find('=');
            key = Lower(Trim(item.substr(0, equals)));
            values[key] = std::string(item.substr(equals + 1));
        } else if (!key.empty()) {
            values[key] += ";" + std::string(item);
        }
    }
    return values;
}

}  // namespace host

namespace {

using ProfileMap = host::ProfileValues;

// The mutex guards the context, the overrides and the profile cache. The atomic flag lets Terminal
// skip the lock once loading is done.
struct TerminalState {
    std::mutex mutex;
    std::atomic<bool> loaded{false};
    TerminalContext context;
    ProfileMap overrides;
    // The profile file's values, kept while the file stays unchanged.
    std::string profilePath;
    struct timespec profileStamp {};
    // The value -1 means no file was seen.
    off_t profileSize = -1;
    ProfileMap profile;
};

TerminalState& State() {
    static TerminalState state;
    return state;
}

// done starts true, so RunBoot returns at once while no step is registered. runner lets the boot
// step reenter without waiting on itself.
struct BootState {
    std::mutex mutex;
    std::condition_variable finished;
    TerminalBoot boot = nullptr;
    std::atomic<bool> done{true};
    bool running = false;
    std::thread::id runner;
};

BootState& Boot() {
    static BootState state;
    return state;
}

// The caller holds state.mutex. The file is parsed again when its path, size or modification time
// (to the nanosecond) changes. A missing file gives an empty map.
const ProfileMap& ProfileLocked(TerminalState& state) {
    std::string path = state.context.stateDir + "/profile.ini";
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        state.profile.clear();
        state.profileSize = -1;
        return state.profile;
    }
    if (path != state.profilePath || info.st_size != state.profileSize ||
        info.st_mtim.tv_sec != state.profileStamp.tv_sec ||
        info.st_mtim.tv_nsec != state.profileStamp.tv_nsec) {
        // A file that cannot be read parses as empty, and its stamp is still recorded, so it is
        // not read again until it changes.
        state.profile = host::ParseProfileText(host::ReadWholeFile(path).value_or(std::string()));
        state.profilePath = path;
        state.profileSize = info.st_size;
        state.profileStamp = info.st_mtim;
    }
    return state.profile;
}

// An override wins even when its value is empty. The fallback is used only when neither the
// overrides nor the file hold the key.
std::string ProfileValueLocked(TerminalState& state, std::string_view key, std::string_view fallback) {
    std::string lowered = Lower(key);
    auto overridden = state.overrides.find(lowered);
    if (overridden != state.overrides.end()) return overridden->second;
    const ProfileMap& profile = ProfileLocked(state);
    auto found = profile.find(lowered);
    return found != profile.end() ? found->second : std::string(fallback);
}

// Prepares the state folder: its folders, its profile and the registry keys the profile names.
void PrepareStateFolder(TerminalState& state) {
    const std::string& dir = state.context.stateDir;
    // The empty suffix creates the state folder itself.
    for (const char* folder : {"", "/fs", "/fs/NandFlash", "/fs/Windows"}) host::MakeFolders(dir + folder);
    std::string profile = dir + "/profile.ini";
    // The profile is copied only when the state folder has none, so edits made there survive a
    // reset.
    if (!IsFile(profile)) {
        std::string source = host::ProfileSourceFile(Environment("KVRIM_PROFILE"));
        if (!source.empty()) {
            if (auto text = host::ReadWholeFile(source)) host::ReplaceFile(profile, *text);
        }
    }
    // This goes through the overrides too, so KVRIM_SET can name the registry keys.
    host::AddProfileRegistryKeys(dir, ProfileValueLocked(state, "registry.keys", ""));
}

void LoadLocked(TerminalState& state) {
    TerminalContext context;
    context.stateDir = AbsoluteFolder(Environment("KVRIM_STATE", "./terminal"));
    host::MakeFolders(context.stateDir);
    // The second call resolves symlinks now that the folder exists, since realpath fails on a
    // missing path.
    context.stateDir = AbsoluteFolder(context.stateDir);
    context.stickDir = AbsoluteFolder(Environment("KVRIM_STICK"));
    context.stickOverlay = context.stickDir.empty() ? "" : AbsoluteFolder(Environment("KVRIM_STICK_OVERLAY"));
    context.stickName = FromUtf8(Environment("KVRIM_STICK_NAME", kDefaultStickName));
    std::string program = Environment("KVRIM_PROGRAM");
    if (program.empty()) {
        char buffer[PATH_MAX];
        // readlink does not end the buffer with a zero, so only n bytes are used. If no '/' is
        // found, rfind gives npos, and npos + 1 is 0, which keeps the whole name.
        ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        std::string exe = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string("program");
        // "/usr/bin/app" with the default stick name gives "\\Harddisk\\app".
        context.programPath = u"\\" + context.stickName + u"\\" + FromUtf8(exe.substr(exe.rfind('/') + 1));
    } else {
        context.programPath = FromUtf8(program);
    }
    state.context = std::move(context);
    // Overrides are parsed before PrepareStateFolder because its registry.keys lookup reads them.
    state.overrides = host::ParseProfileOverrides(Environment("KVRIM_SET"));
    // Clearing the cached path forces the next lookup to parse the profile again.
    state.profilePath.clear();
    PrepareStateFolder(state);
    // Set last, so a thread taking the unlocked path in Terminal sees a complete context.
    state.loaded = true;
}

// Runs the registered boot step once; a call from inside the boot step itself returns at once.
void RunBoot(const TerminalContext& context) {
    BootState& boot = Boot();
    // Unlocked fast path; the check is repeated under the lock because another thread may have
    // finished meanwhile.
    if (boot.done) return;
    std::unique_lock<std::mutex> lock(boot.mutex);
    if (boot.done) return;
    if (boot.running) {
        // The boot step calling Terminal on its own thread returns here; any other thread waits
        // for the step to end.
        if (boot.runner == std::this_thread::get_id()) return;
        boot.finished.wait(lock, [&] { return boot.done.load(); });
        return;
    }
    boot.running = true;
    boot.runner = std::this_thread::get_id();
    // The step is copied under the lock, so a RegisterTerminalBoot during the run does not swap it
    // mid-call.
    TerminalBoot step = boot.boot;
    // Unlocked while the step runs, because its own calls into Terminal lock boot.mutex in
    // RunBoot.
    lock.unlock();
    if (step) step(context);
    lock.lock();
    boot.running = false;
    boot.done = true;
    boot.finished.notify_all();
}

std::mutex eventMutex;

}  // namespace

// Loads once with double-checked locking, then calls RunBoot on every call, which costs one atomic
// read after booting.
const TerminalContext& Terminal() {
    TerminalState& state = State();
    if (!state.loaded) {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!state.loaded) LoadLocked(state);
    }
    RunBoot(state.context);
    return state.context;
}

// Reloads even when already loaded. The boot step is armed again only when one is registered and
// not running, so a reset from inside the step does not run it twice.
void ResetTerminal() {
    TerminalState& state = State();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        LoadLocked(state);
    }
    host::ReloadTimeScale();
    {
        std::lock_guard<std::mutex> lock(Boot().mutex);
        if (Boot().boot && !Boot().running) Boot().done = false;
    }
    RunBoot(state.context);
}

// Registering the same step again changes nothing. A new step runs on the next Terminal call, and
// null marks booting done.
void RegisterTerminalBoot(TerminalBoot boot) {
    std::lock_guard<std::mutex> lock(Boot().mutex);
    if (Boot().boot == boot) return;
    Boot().boot = boot;
    Boot().done = boot == nullptr;
}

std::string StateFile(std::string_view relative) { return Terminal().stateDir + "/" + std::string(relative); }

std::string ProfileValue(std::string_view key, std::string_view fallback) {
    // Runs before the lock is taken, because Terminal locks the same non-recursive mutex when it
    // loads.
    Terminal();
    TerminalState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return ProfileValueLocked(state, key, fallback);
}

// A "0x" prefix reads as hex, anything else as decimal. "0x1F" gives 31, while "12px", an
// out-of-range value or a bare "0x" gives the fallback. Trailing blanks are allowed.
long long ProfileNumber(std::string_view key, long long fallback) {
    std::string text = ProfileValue(key);
    if (text.empty()) return fallback;
    errno = 0;
    char* end = nullptr;
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    long long value = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || end == text.c_str() || !Trim(end).empty()) return fallback;
    return value;
}

WString ModuleFileName() { return Terminal().programPath; }

void LogEvent(std::string_view line) {
    // The path is built before locking; the mutex keeps appends from threads of this process from
    // interleaving.
    std::string path = StateFile("events.log");
    std::lock_guard<std::mutex> lock(eventMutex);
    host::AppendLine(path, line);
}

// Each falls back to its default when the key is missing or does not parse as a number.
int ScreenWidth() { return static_cast<int>(ProfileNumber("display.width", 640)); }
int ScreenHeight() { return static_cast<int>(ProfileNumber("display.height", 480)); }
int DisplayBitsPerPixel() { return static_cast<int>(ProfileNumber("display.bpp", 16)); }

}  // namespace ce
