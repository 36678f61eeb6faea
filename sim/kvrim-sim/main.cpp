// kvrim-sim: boots a simulated terminal, starts a program from the stick, plays a key script into the
// keyboard driver and passes the program's screen transcript through to standard output.
//
// The program runs as a child process with the KVRIM_* environment of its terminal. Its standard output is
// the screen transcript, read here line by line (for `await`). Key states reach its keyboard driver through
// the channel of sim/keyboard/key_channel.h. A script from standard input (`--keys -`) is played line by line
// as it comes, so keys can be typed while the program runs. With --end-when-waiting the program is ended as
// soon as its screen waits for a person (sim/kvrim-sim/waiting_state.h) once the key script has been played.
// Exit code: the program's; 2 for a bad command line or key script, 3 when the key script fails while
// running, 4 when a flash operation wrote outside its part of the flash, 127 when the program is not found.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/host.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "platform/transcript.h"
#include "sim/frontend/option_values.h"
#include "sim/frontend/terminal_start.h"
#include "sim/help/program_help.h"
#include "sim/keyboard/key_channel.h"
#include "sim/kvrim-sim/key_script.h"
#include "sim/kvrim-sim/matrix.h"
#include "sim/kvrim-sim/run_changes.h"
#include "sim/kvrim-sim/verdict.h"
#include "sim/kvrim-sim/waiting_state.h"
#include "sim/pkgcheck/auto_folder.h"
#include "sim/pkgcheck/identification.h"
#include "sim/screen/console_screen.h"
#include "sim/screen/screen_picture.h"
#include "sim/screen/terminal_display.h"
#include "sim/terminal/flash_map.h"

namespace {

namespace fs = std::filesystem;
using kvsim::ScriptAction;
using kvsim::ScriptStep;

constexpr int kExitUsage = 2;
constexpr int kExitScriptFailed = 3;
constexpr int kExitFlashFault = 4;
constexpr int kExitNoProgram = 127;
constexpr char kInstallerProgram[] = "KVRIMInstaller.exe";
// The dry-run's overlay of the stick, in the state folder: what the run writes to the stick goes there.
constexpr char kStickOverlay[] = "stick-overlay";

const char* const kUsage =
    "usage: kvrim-sim [--state DIR] [--profile FILE] [--stick DIR] [--stick-name NAME] [--set "
    "section.key=value]...\n"
    "                 [--time-scale X] [--program NAME] [--auto FOLDER] [--keys FILE|-] [--max-time MS]\n"
    "                 [--await-timeout MS] [--screenshots DIR] [--identify] [--answer yes|no] [--strict]\n"
    "                 [--end-when-waiting] [--write-stick] [--changes FILE]\n"
    "       kvrim-sim matrix --stick DIR (--package FOLDER | --all-packages) [--model NAME ...] [--jobs N]\n"
    "                        [--max-time MS] [--report DIR] [--answer yes|no] [--json]\n"
    "Boots a simulated KV-RIM terminal, starts a program from the stick on it (the installer by default), "
    "plays\n"
    "a key script into its keyboard and prints the program's screen transcript.\n"
    "  --state DIR          the terminal's state folder (default ./terminal), made from the profile when "
    "new\n"
    "  --profile FILE       the profile a new state folder is made from (default: the KV_RIM_3_VM profile)\n"
    "  --stick DIR          the host folder mounted as the stick\n"
    "  --stick-name NAME    the stick's name on the terminal (default Harddisk)\n"
    "  --set SECTION.KEY=VALUE  overrides a value of the profile (repeatable)\n"
    "  --time-scale X       platform waits and timers run X times as long (1e-07 to 1000)\n"
    "  --program NAME       the program's file name on the stick (default KVRIMInstaller.exe)\n"
    "  --auto FOLDER        passes -auto:FOLDER: the installer runs that package by itself\n"
    "  --keys FILE|-        plays the key script FILE (- for standard input)\n"
    "  --max-time MS        ends the program after MS simulated milliseconds, as a power loss\n"
    "  --await-timeout MS   how long an await of the key script waits (default 60000 simulated ms)\n"
    "  --screenshots DIR    writes a PNG picture of the display into DIR for every change of the screen\n"
    "  --identify           presses the test keys that the stick's identification file names for this "
    "terminal\n"
    "  --answer yes|no      answers every message box shown after the key script: yes (Return) or no\n"
    "  --end-when-waiting   ends the program at a screen that waits for a person (a box, the list, Info)\n"
    "  --write-stick        writes to the stick itself, as a real run does; without it the run's writes to "
    "the\n"
    "                       stick go to an overlay in the state folder and the stick stays as it was\n"
    "  --changes FILE       writes JSON of the terminal files, flash ranges and stick files the run changed\n"
    "  --strict             exits with the code of the verdict (finished 0, error 1, ...) instead of the "
    "program's\n"
    "  -h, --help           prints this text\n"
    "  --version            prints the program's version\n"
    "matrix runs packages in automatic mode on a fresh terminal of each model, a row per package and model:\n"
    "  --package FOLDER     the package folder on the stick\n"
    "  --all-packages       every package of the stick\n"
    "  --model NAME         a model to run on, by profile name (repeatable; default every profile)\n"
    "  --jobs N             runs N models at a time (default: one per core)\n"
    "  --max-time MS        a run still going after MS simulated ms counts as hung (default 3000000)\n"
    "  --report DIR         writes the rows as a page DIR/index.html with the screens' pictures\n"
    "  --answer yes|no      answers the installer's questions instead of ending the run at them\n"
    "  --json               prints the rows as JSON\n"
    "Exit codes: the program's exit code; 2 a wrong command line, settings or key script, or a terminal in "
    "use;\n"
    "3 the key script failed; 4 a flash write outside its part of the flash; 127 no such program.\n";

struct Options {
    std::string state = "./terminal";
    std::string profile;
    std::string stick;
    std::string stickName = "Harddisk";
    std::vector<std::string> sets;
    std::string timeScale;
    std::string program = "KVRIMInstaller.exe";
    std::optional<std::string> autoFolder;
    std::string keys;
    long long maxTime = -1;
    long long awaitTimeout = 60000;
    std::string screenshots;
    bool identify = false;
    std::string answer;   // "yes" or "no": every message box is answered so, after the key script
    bool strict = false;  // the exit code follows the verdict
    bool endWhenWaiting = false;
    bool writeStick = false;  // the run writes to the stick itself, not to the state folder's copy of it
    std::string changes;      // where the JSON of what the run changed goes
};

// Reads the command line; returns the complaint when it can't be used.
std::string ParseOptions(int argc, char** argv, Options& options) {
    std::string complaint;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        if (name == "--identify") {
            options.identify = true;
            continue;
        }
        if (name == "--strict" || name == "--write-stick") {
            (name == "--strict" ? options.strict : options.writeStick) = true;
            continue;
        }
        if (name == "--end-when-waiting") {
            options.endWhenWaiting = true;
            continue;
        }
        size_t equals = name.find('=');
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            return "missing value after " + name;
        }
        if (name == "--state")
            options.state = value;
        else if (name == "--profile")
            options.profile = value;
        else if (name == "--stick")
            options.stick = value;
        else if (name == "--stick-name")
            options.stickName = value;
        else if (name == "--time-scale") {
            if (!kvsim::ReadTimeScale(name, value, complaint)) return complaint;
            options.timeScale = value;
        } else if (name == "--program")
            options.program = value;
        else if (name == "--auto")
            options.autoFolder = value;
        else if (name == "--keys")
            options.keys = value;
        else if (name == "--screenshots")
            options.screenshots = value;
        else if (name == "--changes")
            options.changes = value;
        else if (name == "--answer") {
            if (value != "yes" && value != "no") return "--answer needs yes or no, not " + value;
            options.answer = value;
        } else if (name == "--set") {
            size_t dot = value.find('.');
            size_t assign = value.find('=');
            if (dot == std::string::npos || assign == std::string::npos || dot > assign) {
                return "--set needs section.key=value, not " + value;
            }
            options.sets.push_back(value);
        } else if (name == "--max-time" || name == "--await-timeout") {
            auto ms = kvsim::ReadMilliseconds(name, value, complaint);
            if (!ms) return complaint;
            (name == "--max-time" ? options.maxTime : options.awaitTimeout) = *ms;
        } else {
            return "unknown option " + name;
        }
    }
    if (options.stickName.empty() || options.stickName.find_first_of("\\/") != std::string::npos) {
        return "--stick-name needs a plain folder name";
    }
    return "";
}

std::string Absolute(const std::string& path) { return path.empty() ? path : fs::absolute(path).string(); }

void SetTerminalEnvironment(const Options& options) {
    setenv("KVRIM_STATE", Absolute(options.state).c_str(), 1);
    if (!options.profile.empty()) setenv("KVRIM_PROFILE", Absolute(options.profile).c_str(), 1);
    if (!options.stick.empty()) setenv("KVRIM_STICK", Absolute(options.stick).c_str(), 1);
    if (!options.stick.empty() && !options.writeStick)
        setenv("KVRIM_STICK_OVERLAY", (fs::absolute(options.state) / kStickOverlay).c_str(), 1);
    else
        unsetenv("KVRIM_STICK_OVERLAY");
    setenv("KVRIM_STICK_NAME", options.stickName.c_str(), 1);
    setenv("KVRIM_PROGRAM", ("\\" + options.stickName + "\\" + options.program).c_str(), 1);
    if (!options.timeScale.empty()) setenv("KVRIM_TIME_SCALE", options.timeScale.c_str(), 1);
    std::string sets;
    for (const auto& set : options.sets) sets += (sets.empty() ? "" : ";") + set;
    if (!sets.empty()) setenv("KVRIM_SET", sets.c_str(), 1);
}

bool IsExecutableFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
}

bool SameNameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The host executable of the program: the file of that name on the stick when it is a host executable,
// else the host build of the same name without ".exe" among the system's programs of kvrim-sim's tree.
std::optional<fs::path> FindProgram(const Options& options) {
    std::error_code error;
    if (!options.stick.empty()) {
        for (const auto& entry : fs::directory_iterator(options.stick, error)) {
            if (SameNameNoCase(entry.path().filename().string(), options.program) &&
                IsExecutableFile(entry.path())) {
                return entry.path();
            }
        }
    }
    std::string stem = options.program;
    if (stem.size() > 4 && SameNameNoCase(stem.substr(stem.size() - 4), ".exe")) stem.resize(stem.size() - 4);
    for (const std::string& folder : ce::host::SystemFolders()) {
        if (IsExecutableFile(fs::path(folder) / stem)) return fs::path(folder) / stem;
    }
    return std::nullopt;
}

// What the program has shown so far, and whether it is still running. Each line goes to standard output and
// to the display (pictures, the interactive screen) when there is one.
struct Screen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    bool closed = false;
    bool programEnded = false;
    int waitStatus = 0;
    bool echo = true;
    std::function<void(const std::string&)> display;
    // Watching for a screen that waits for a person, from the transcript byte that the program wrote after
    // the key script's last key action began; begun when the script has been played.
    std::optional<kvsim::ScreenModel> watched;
    std::optional<uint64_t> watchFrom;
    std::optional<uint64_t> lastKeyFrom;  // where the transcript stood when the last key action began
    uint64_t shownUpTo = 0;               // transcript offset behind the last line of the program shown
    std::optional<std::string> waiting;
    kvsim::WaitContext waitContext;
    // The transcript bytes read so far; the reader holds `reading` while it reads and counts.
    std::mutex reading;
    uint64_t bytesRead = 0;

    // `endOffset`: for a line of the program, the transcript offset behind its line end.
    void Show(const std::string& line, bool fromProgram, uint64_t endOffset = 0) {
        std::lock_guard<std::mutex> lock(mutex);
        if (echo) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
        if (display) display(line);
        if (fromProgram) {
            lines.push_back(line);
            shownUpTo = std::max(shownUpTo, endOffset);
        }
        if (fromProgram && watched && watched->Take(line) && watchFrom && endOffset > *watchFrom && !waiting)
            waiting = kvsim::WaitingState(watched->State(), waitContext);
        changed.notify_all();
    }
    // Where the transcript stands now: the bytes read and those waiting in the pipe `fd`. The program wrote
    // them all before it read a key that is sent after this.
    void MarkKeyAction(int fd) {
        std::lock_guard<std::mutex> readLock(reading);
        int inPipe = 0;
        if (ioctl(fd, FIONREAD, &inPipe) != 0) inPipe = 0;
        std::lock_guard<std::mutex> lock(mutex);
        lastKeyFrom = bytesRead + static_cast<uint64_t>(inPipe);
    }
    // Starts watching, once the key script has been played, with what the program wrote after the script's
    // last key action began (a screen shown before it may be the one that key leaves), or from the start when
    // no key was sent.
    void Watch() {
        std::lock_guard<std::mutex> lock(mutex);
        if (!watched) return;
        watchFrom = lastKeyFrom.value_or(0);
        // Lines written after that byte may have been shown already: the screen they left counts.
        if (shownUpTo > *watchFrom && !waiting) waiting = kvsim::WaitingState(watched->State(), waitContext);
        changed.notify_all();
    }
    bool Ended() {
        std::lock_guard<std::mutex> lock(mutex);
        return programEnded;
    }
};

// Passes the program's transcript through. Programs that it started may keep the pipe open after it ended,
// so reading stops once the program has ended and nothing more is waiting.
void PumpTranscript(int fd, Screen& screen) {
    std::string pending;
    uint64_t pendingStart = 0;  // transcript offset of the first byte of `pending`
    char buffer[4096];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        int polled = poll(&ready, 1, 50);
        if (polled == 0) {
            if (screen.Ended()) break;
            continue;
        }
        if (polled < 0 && errno == EINTR) continue;
        ssize_t got = -1;
        if (polled > 0) {
            std::lock_guard<std::mutex> lock(screen.reading);
            got = read(fd, buffer, sizeof buffer);
            if (got > 0) screen.bytesRead += static_cast<uint64_t>(got);
        }
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(buffer, static_cast<size_t>(got));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            pendingStart += end + 1;
            screen.Show(pending.substr(0, end), true, pendingStart);
        }
    }
    if (!pending.empty()) screen.Show(pending, true, pendingStart + pending.size());
    std::lock_guard<std::mutex> lock(screen.mutex);
    screen.closed = true;
    screen.changed.notify_all();
}

std::chrono::duration<double, std::milli> RealTime(long long simulatedMs) {
    return std::chrono::duration<double, std::milli>(static_cast<double>(simulatedMs) * ce::TimeScale());
}

// The process group of the running program (its process id), for the signal handlers.
volatile sig_atomic_t programGroup = 0;

struct Program {
    pid_t pid = -1;
    int transcriptFd = -1;
    int keysFd = -1;
    int acksFd = -1;
};

// With `closeInput` the program does not share kvrim-sim's standard input; with `quiet` its error output does
// not reach the console that kvrim-sim draws on.
std::optional<Program> StartProgram(const fs::path& executable, const Options& options, bool closeInput,
                                    bool quiet) {
    int keys[2], acks[2], out[2];
    if (pipe2(keys, O_CLOEXEC) != 0 || pipe2(acks, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    std::string channel = std::to_string(keys[0]) + "," + std::to_string(acks[1]);
    setenv(kvsim::kKeyboardFdsVariable, channel.c_str(), 1);
    std::string name = options.program;
    std::string autoArgument = options.autoFolder ? "-auto:" + *options.autoFolder : "";
    std::vector<char*> argv{name.data()};
    if (options.autoFolder) argv.push_back(autoArgument.data());
    argv.push_back(nullptr);
    pid_t self = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // The program and everything it starts form one process group that ends with this run; the kernel
        // ends the program should this run be killed outright.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != self) _exit(kExitNoProgram);
        dup2(out[1], STDOUT_FILENO);
        fcntl(keys[0], F_SETFD, 0);
        fcntl(acks[1], F_SETFD, 0);
        if (closeInput) {
            int none = open("/dev/null", O_RDONLY);
            if (none >= 0) dup2(none, STDIN_FILENO);
        }
        if (quiet) {
            int none = open("/dev/null", O_WRONLY);
            if (none >= 0) dup2(none, STDERR_FILENO);
        }
        execv(executable.c_str(), argv.data());
        _exit(kExitNoProgram);
    }
    close(keys[0]);
    close(acks[1]);
    close(out[1]);
    if (pid < 0) return std::nullopt;
    setpgid(pid, pid);  // also here, so that no signal finds the group missing
    programGroup = pid;
    return Program{pid, out[0], keys[1], acks[0]};
}

class ScriptPlayer {
  public:
    ScriptPlayer(Program& program, Screen& screen, long long awaitTimeout)
        : program_(program), screen_(screen), awaitTimeout_(awaitTimeout) {}

    // Plays the steps; returns the complaint when the script fails.
    std::string Play(const std::vector<ScriptStep>& steps) {
        for (const auto& step : steps) {
            std::string complaint = PlayStep(step);
            if (!complaint.empty()) return "line " + std::to_string(step.line) + ": " + complaint;
            if (poweredOff_) break;
        }
        return "";
    }
    // Plays a script that comes line by line from `fd` (a keyboard, a pipe) until its end or the program's.
    // A line that can't be used is reported and skipped, so that a typing mistake does not end the terminal.
    std::string PlayLive(int fd) {
        std::string pending;
        for (int lineNumber = 1;; ++lineNumber) {
            auto line = NextLine(fd, pending);
            if (!line) return "";
            kvsim::KeyScript parsed = kvsim::ParseKeyScriptLine(*line, lineNumber);
            if (!parsed.error.empty()) std::cerr << "kvrim-sim: " << parsed.error << " (skipped)\n";
            std::string complaint = Play(parsed.steps);
            if (!complaint.empty() || poweredOff_) return complaint;
        }
    }
    // Answers every message box that the program shows from now on until it ends: Return on the focused
    // (first) button for yes, Down then Return for no (a box with one button takes Return either way).
    std::string AnswerBoxes(bool yes) {
        std::set<std::string> answered;
        for (;;) {
            std::string box;
            {
                std::unique_lock<std::mutex> lock(screen_.mutex);
                screen_.changed.wait(lock, [&] {
                    for (; boxCursor_ < screen_.lines.size(); ++boxCursor_) {
                        if (screen_.lines[boxCursor_].rfind("box ", 0) == 0) {
                            box = screen_.lines[boxCursor_++];
                            return true;
                        }
                    }
                    return screen_.closed || screen_.programEnded;
                });
            }
            if (box.empty()) return "";
            // The same question again means the run started over (a "no" that shows the list, which the
            // automatic start chooses again): it is left to the time limit.
            if (!answered.insert(box).second) {
                std::cerr << "kvrim-sim: --answer: the same question came again, the run started over; it is "
                             "not answered\n";
                return "";
            }
            std::vector<ScriptStep> steps(1);
            steps[0].action = ScriptAction::KnobPress;
            if (!yes && box.find(" buttons=ok ") == std::string::npos) {
                ScriptStep down;
                down.action = ScriptAction::Knob;
                down.number = 1;
                steps.insert(steps.begin(), down);
            }
            std::string complaint = Play(steps);
            if (!complaint.empty()) return complaint;
        }
    }
    bool PoweredOff() const { return poweredOff_; }
    bool TimedOut() const { return timedOut_; }

  private:
    std::string PlayStep(const ScriptStep& step) {
        switch (step.action) {
            case ScriptAction::Wait: {
                std::unique_lock<std::mutex> lock(screen_.mutex);
                screen_.changed.wait_for(lock, RealTime(step.number), [&] { return screen_.programEnded; });
                return "";
            }
            case ScriptAction::Await:
                return Await(step.text);
            case ScriptAction::PowerOff:
                poweredOff_ = true;
                return "";
            default:
                screen_.MarkKeyAction(program_.transcriptFd);
                for (const auto& state : keyboard_.StatesFor(step)) {
                    if (screen_.Ended()) return "";
                    std::string complaint = Send(state);
                    if (!complaint.empty()) return complaint;
                }
                return "";
        }
    }

    // The next line of `fd`, waiting while the program runs; nothing at the end of the input or of the
    // program.
    std::optional<std::string> NextLine(int fd, std::string& pending) {
        for (;;) {
            size_t end = pending.find('\n');
            if (end != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                return line;
            }
            if (screen_.Ended()) return std::nullopt;
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0) continue;
            char buffer[512];
            ssize_t got = read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                if (pending.empty()) return std::nullopt;
                return std::exchange(pending, std::string());
            }
            pending.append(buffer, static_cast<size_t>(got));
        }
    }

    // Sends one key state and waits until the program has read it (or has ended).
    std::string Send(const kvsim::KeyRecord& state) {
        if (write(program_.keysFd, &state, sizeof state) != static_cast<ssize_t>(sizeof state)) return "";
        auto deadline = std::chrono::steady_clock::now() + RealTime(awaitTimeout_);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{program_.acksFd, POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0) continue;
            uint8_t done = 0;
            ssize_t got = read(program_.acksFd, &done, 1);
            if (got < 0 && errno == EINTR) continue;
            return "";  // read by the program, or the program has ended
        }
        timedOut_ = true;
        return "the program did not read the keyboard within " + std::to_string(awaitTimeout_) + " ms";
    }

    // Waits for a line after the one that the previous await matched.
    std::string Await(const std::string& text) {
        std::unique_lock<std::mutex> lock(screen_.mutex);
        bool matched = false;
        auto seen = [&] {
            for (; cursor_ < screen_.lines.size(); ++cursor_) {
                if (screen_.lines[cursor_].find(text) != std::string::npos) {
                    ++cursor_;
                    matched = true;
                    return true;
                }
            }
            return screen_.closed;
        };
        screen_.changed.wait_for(lock, RealTime(awaitTimeout_), seen);
        if (matched) return "";
        timedOut_ = !screen_.closed;
        return "await \"" + text + "\": not shown " +
               (screen_.closed ? std::string("before the program ended")
                               : "within " + std::to_string(awaitTimeout_) + " ms");
    }

    Program& program_;
    Screen& screen_;
    long long awaitTimeout_;
    kvsim::ScriptKeyboard keyboard_;
    size_t cursor_ = 0;
    size_t boxCursor_ = 0;
    bool poweredOff_ = false;
    bool timedOut_ = false;
};

// Key steps from the console, waiting for the player.
class StepQueue {
  public:
    void Push(std::vector<ScriptStep> steps) {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(steps));
        ready_.notify_one();
    }
    void Close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        ready_.notify_one();
    }
    // The next steps; nothing once closed.
    std::optional<std::vector<ScriptStep>> Pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        if (closed_) return std::nullopt;
        auto steps = std::move(queue_.front());
        queue_.pop_front();
        return steps;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::vector<ScriptStep>> queue_;
    bool closed_ = false;
};

// The interactive screen: the display drawn on the console and the console's keys played to the terminal's
// keyboard while the program runs.
class ConsoleSession {
  public:
    ConsoleSession(kvsim::ConsoleScreen& console, Screen& screen, const kvsim::ScreenModel& display,
                   kvsim::KeyLayout layout, std::string help)
        : console_(console),
          screen_(screen),
          display_(display),
          layout_(std::move(layout)),
          help_(std::move(help)) {}

    ~ConsoleSession() {
        queue_.Close();
        Finish();
    }
    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;

    // Called with each change of the display (under the screen's lock).
    void Changed() { dirty_ = true; }

    // Runs until the program ends or the user takes the power away (then true). Keys go through the
    // player on a thread of their own, so that the screen stays drawn while a key waits to be read.
    bool Run(ScriptPlayer& player) {
        keysThread_ = std::thread([&] {
            while (auto steps = queue_.Pop()) {
                std::string complaint = player.Play(*steps);
                if (!complaint.empty()) {
                    std::lock_guard<std::mutex> lock(noteMutex_);
                    note_ = complaint;
                    dirty_ = true;
                }
            }
        });
        bool powerOff = false;
        dirty_ = true;
        while (!powerOff && !screen_.Ended()) {
            if (dirty_.exchange(false)) Draw(help_);
            kvsim::ConsoleKey key = console_.ReadKey(kPollMs);
            if (key.kind == kvsim::ConsoleKeyKind::Resize) dirty_ = true;
            powerOff = key.kind == kvsim::ConsoleKeyKind::PowerOff;
            auto steps = kvsim::StepsForConsoleKey(key, layout_);
            if (!steps.empty() && !powerOff) queue_.Push(std::move(steps));
        }
        queue_.Close();
        return powerOff;
    }
    // Waits for the key thread (after the program was ended: its last key then returns at once).
    void Finish() {
        if (keysThread_.joinable()) keysThread_.join();
    }
    // Shows the end and waits for a key before the console is given back.
    void ShowEnd(const std::string& end) {
        for (;;) {
            Draw("the program ended: " + end + " | any key leaves");
            kvsim::ConsoleKey key = console_.ReadKey(kPollMs * 10);
            if (key.kind != kvsim::ConsoleKeyKind::None && key.kind != kvsim::ConsoleKeyKind::Resize) return;
        }
    }

  private:
    static constexpr int kPollMs = 50;

    void Draw(const std::string& status) {
        std::optional<kvsim::ScreenModel> shown;
        {
            std::lock_guard<std::mutex> lock(screen_.mutex);
            shown.emplace(display_);
        }
        std::string line = status;
        {
            std::lock_guard<std::mutex> lock(noteMutex_);
            if (!note_.empty()) line = note_ + " | " + line;
        }
        console_.Draw(*shown, line);
    }

    kvsim::ConsoleScreen& console_;
    Screen& screen_;
    const kvsim::ScreenModel& display_;
    kvsim::KeyLayout layout_;
    std::string help_;
    std::atomic<bool> dirty_{false};
    std::mutex noteMutex_;
    std::string note_;
    StepQueue queue_;
    std::thread keysThread_;  // plays the queue; joined by Finish, after the program was ended
};

// Ends a program that still runs, at once (the terminal loses power); true when it did. A program whose
// transcript has closed is ending by itself and is left to do so.
bool EndProgram(pid_t pid, Screen& screen) {
    std::lock_guard<std::mutex> lock(screen.mutex);
    if (screen.programEnded || screen.closed) return false;
    kill(pid, SIGKILL);
    return true;
}

bool RunsTheInstaller(const Options& options) {
    return SameNameNoCase(options.program, kInstallerProgram) && !options.stick.empty();
}

// The identification of the booted terminal by the stick's identification files.
pkgcheck::Identification IdentifyTerminal(const Options& options) {
    pkgcheck::TerminalModel model;
    pkgcheck::DescribeTerminal(ce::ProfileValue("bios.text_identifier"), options.profile, &model);
    return pkgcheck::IdentifyModel(model, ce::FromUtf8(options.stickName));
}

// The steps that press the test keys the installer asks this terminal's user for, before the script's own;
// the complaint when they can't be pressed.
std::string AddIdentification(const Options& options, const pkgcheck::Identification& identification,
                              kvsim::KeyScript& script) {
    if (!identification.needed) return {};
    if (identification.asked) {
        std::string prompt = pkgcheck::TestKeyPrompt(ce::FromUtf8(options.stickName));
        if (prompt.empty())
            return "the stick's language file has no text_press_key: nothing shows when the keys are asked "
                   "for";
        kvsim::KeyScript keys = kvsim::ParseKeyScript(kvsim::TestKeyScript(prompt, *identification.asked));
        script.steps.insert(script.steps.begin(), keys.steps.begin(), keys.steps.end());
    }
    if (identification.matching.empty())
        return "no identification file in Terminal on the stick fits this terminal: the installer shows its "
               "Info screen";
    return {};
}

// Every program that the run started, the program's own programs included, ends with the run.
void EndProgramGroup() {
    if (programGroup > 0) kill(-programGroup, SIGKILL);
}

void EndWithSignal(int signalNumber) {
    EndProgramGroup();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// A run stopped by a signal ends its programs first; a run whose starter (the matrix) is killed is stopped.
void EndProgramsWithTheRun() {
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) std::signal(signalNumber, EndWithSignal);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
}

// What keeps the terminal from starting as asked, checked before anything is created; then the state
// folder is held for this run and the programs it starts.
std::string StartProblem(const Options& options) {
    auto given = [](const std::string& value) {
        return value.empty() ? std::nullopt : std::optional<std::string>(value);
    };
    std::string problem = kvsim::TerminalStartProblem(
        {options.state, given(options.profile), given(options.stick), options.sets});
    return problem.empty() ? kvsim::HoldStateFolder(options.state) : problem;
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    if (auto answered = kvsim::AnswerHelpOrVersion(argc, argv, "kvrim-sim", kUsage)) return *answered;
    if (argc > 1 && std::string(argv[1]) == "matrix") return kvsim::RunMatrix(argc - 1, argv + 1);
    Options options;
    std::string complaint = ParseOptions(argc, argv, options);
    if (!complaint.empty()) {
        std::cerr << "kvrim-sim: " << complaint << "\n" << kUsage;
        return kExitUsage;
    }
    // Started by hand in a terminal without a script: the display is drawn there and the keyboard plays the
    // terminal's keys; with only the input a terminal, the keyboard types the script as the program runs.
    bool interactive = options.keys.empty() && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    if (options.keys.empty() && isatty(STDIN_FILENO) && !interactive) options.keys = "-";
    kvsim::KeyScript script;
    if (!options.keys.empty() && options.keys != "-") {
        auto text = kvsim::ReadInputFile("--keys", options.keys, complaint);
        if (!text) {
            std::cerr << "kvrim-sim: " << complaint << "\n";
            return kExitUsage;
        }
        script = kvsim::ParseKeyScript(*text);
        if (!script.error.empty()) {
            std::cerr << "kvrim-sim: key script " << options.keys << ", " << script.error << "\n";
            return kExitUsage;
        }
    }
    EndProgramsWithTheRun();
    complaint = StartProblem(options);
    if (!complaint.empty()) {
        std::cerr << "kvrim-sim: " << complaint << "\n";
        return kExitUsage;
    }
    // A dry-run leaves the stick as it was: its writes go to an overlay, which each run starts empty.
    if (!options.stick.empty() && !options.writeStick) {
        std::error_code error;
        const fs::path overlay = fs::absolute(options.state) / kStickOverlay;
        fs::remove_all(overlay, error);
        if (error) {
            std::cerr << "kvrim-sim: can't empty the stick's overlay " << overlay.string() << ": "
                      << error.message() << "\n";
            return kExitUsage;
        }
    }
    SetTerminalEnvironment(options);
    ce::ResetTerminal();
    ce::Terminal();  // boots the terminal: the state folder and the simulated devices
    const std::string terminalRoot = ce::StateFile("fs");
    const kvsim::FolderSnapshot terminalBefore = kvsim::SnapshotFolder(terminalRoot);
    const ce::WString stickFolder = u"\\" + ce::FromUtf8(options.stickName);
    const kvsim::FolderSnapshot stickBefore =
        options.stick.empty() ? kvsim::FolderSnapshot() : kvsim::SnapshotTerminalFolder(stickFolder);
    if (options.autoFolder && RunsTheInstaller(options)) {
        // The installer leaves its list open for a folder it does not start, and waits for a key for ever.
        std::string refusal = pkgcheck::AutoFolderRefusal(options.stickName, *options.autoFolder);
        if (!refusal.empty()) {
            std::cerr << "kvrim-sim: --auto " << *options.autoFolder << ": " << refusal << "\n";
            return kExitUsage;
        }
    }
    std::optional<pkgcheck::Identification> identification;
    if (RunsTheInstaller(options)) identification = IdentifyTerminal(options);
    if (options.identify && identification) {
        std::string complaint = AddIdentification(options, *identification, script);
        if (!complaint.empty()) std::cerr << "kvrim-sim: --identify: " << complaint << "\n";
    } else if (options.keys.empty() && !interactive && identification && identification->asked) {
        std::cerr << "kvrim-sim: the installer waits for this terminal's test keys ("
                  << pkgcheck::TestKeysText(identification->asked)
                  << "); no key script presses them: give --identify or --keys\n";
    }
    Screen screen;
    std::optional<kvsim::ScreenModel> display;
    std::optional<kvsim::ScreenPictureSeries> pictures;
    std::optional<ConsoleSession> session;
    kvsim::ConsoleScreen console;
    if (!options.screenshots.empty() || interactive) display.emplace(kvsim::TerminalDisplay(options.program));
    if (!options.screenshots.empty()) {
        pictures.emplace(options.screenshots);
        std::string error;
        if (!pictures->Open(&error)) {
            std::cerr << "kvrim-sim: " << error << "\n";
            return kExitUsage;
        }
    }
    if (interactive) {
        kvsim::KeyLayout layout = kvsim::TerminalKeyLayout(options.stick);
        if (identification && identification->asked)
            layout.testKeys.assign(identification->asked->begin(), identification->asked->end());
        std::string help = kvsim::ConsoleKeyHelp(layout, display->Setup());
        session.emplace(console, screen, *display, std::move(layout), std::move(help));
    }
    if (display) {
        screen.display = [&](const std::string& line) {
            if (!display->Take(line)) return;
            std::string failed;
            if (pictures && !pictures->Write(*display, &failed)) std::cerr << "kvrim-sim: " << failed << "\n";
            if (session) session->Changed();
        };
    }
    auto executable = FindProgram(options);
    if (!executable) {
        std::cerr << "kvrim-sim: no program " << options.program
                  << ": neither a host executable of that name on the stick nor a host build among the "
                     "system's programs\n";
        return kExitNoProgram;
    }
    if (interactive && !console.Open()) {
        std::cerr << "kvrim-sim: can't draw on this terminal\n";
        return kExitUsage;
    }
    screen.echo = !interactive;
    if (options.endWhenWaiting) screen.watched.emplace(kvsim::TerminalDisplay(options.program));
    screen.waitContext.boxesAnswered = !options.answer.empty();
    if (identification) {
        screen.waitContext.keyPrompt = pkgcheck::TestKeyPrompt(ce::FromUtf8(options.stickName));
        screen.waitContext.keysAsked = identification->asked ? pkgcheck::TestKeysText(identification->asked)
                                                             : "no identification file fits this terminal";
    }
    auto program = StartProgram(*executable, options, options.keys == "-" || interactive, interactive);
    if (!program) {
        std::cerr << "kvrim-sim: can't start " << executable->string() << "\n";
        return kExitNoProgram;
    }
    ce::LogEvent("program started: " + options.program);
    const uint64_t eventsBefore = kvsim::EventsEnd();

    std::thread pump(PumpTranscript, program->transcriptFd, std::ref(screen));
    std::atomic<bool> timedOut{false};
    std::thread watcher([&] {
        // Seen ended first and reaped only under the lock, so that no kill ever reaches a reused process id.
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(program->pid), &info, WEXITED | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
        std::lock_guard<std::mutex> lock(screen.mutex);
        int status = 0;
        while (waitpid(program->pid, &status, 0) < 0 && errno == EINTR) {
        }
        screen.programEnded = true;
        screen.waitStatus = status;
        screen.changed.notify_all();
    });
    std::atomic<bool> endedWaiting{false};
    std::thread clock([&] {
        if (options.maxTime < 0 && !options.endWhenWaiting) return;
        std::unique_lock<std::mutex> lock(screen.mutex);
        auto over = [&] { return screen.programEnded || screen.waiting.has_value(); };
        if (options.maxTime < 0)
            screen.changed.wait(lock, over);
        else
            screen.changed.wait_for(lock, RealTime(options.maxTime), over);
        if (screen.programEnded) return;
        (screen.waiting ? endedWaiting : timedOut) = true;
        kill(program->pid, SIGKILL);
    });

    // An automatic start whose package the installer does not find leaves its list open for good; the run
    // ends when nothing follows the list within the await time.
    std::atomic<bool> notStarted{false};
    std::thread starter([&] {
        if (!options.autoFolder) return;
        std::unique_lock<std::mutex> lock(screen.mutex);
        screen.changed.wait(lock, [&] {
            return screen.programEnded ||
                   (!screen.lines.empty() && screen.lines.back().rfind("list ", 0) == 0);
        });
        size_t shown = screen.lines.size();
        if (!screen.changed.wait_for(lock, RealTime(options.awaitTimeout),
                                     [&] { return screen.programEnded || screen.lines.size() != shown; })) {
            notStarted = true;
            kill(program->pid, SIGKILL);
        }
    });

    ScriptPlayer player(*program, screen, options.awaitTimeout);
    std::string failure;
    bool poweredOff = false;
    if (interactive) {
        poweredOff = session->Run(player);
    } else {
        failure = player.Play(script.steps);  // with --identify, the test keys first
        if (failure.empty() && !player.PoweredOff() && options.keys == "-")
            failure = player.PlayLive(STDIN_FILENO);
        if (failure.empty() && !player.PoweredOff()) screen.Watch();
        if (failure.empty() && !player.PoweredOff() && !options.answer.empty())
            failure = player.AnswerBoxes(options.answer == "yes");
        poweredOff = player.PoweredOff();
    }
    bool sentKill = (!failure.empty() || poweredOff) && EndProgram(program->pid, screen);
    if (session) session->Finish();
    watcher.join();
    clock.join();
    starter.join();
    pump.join();
    EndProgramGroup();
    if (notStarted && failure.empty()) {
        failure = "the package " + *options.autoFolder + " did not start within " +
                  std::to_string(options.awaitTimeout) + " ms: the installer's list stayed open";
    }

    // A program that ended by itself just before it was switched off keeps its own end.
    bool killed = (sentKill || timedOut || notStarted || endedWaiting) && WIFSIGNALED(screen.waitStatus) &&
                  WTERMSIG(screen.waitStatus) == SIGKILL;
    std::string end = killed ? "power-off" : "exit " + std::to_string(ExitCodeOf(screen.waitStatus));
    // A program ended at a screen that waits for a person says so instead of losing its power.
    const bool waited = killed && endedWaiting && !timedOut;
    if (waited) end = "waiting " + ce::TranscriptQuote(ce::FromUtf8(*screen.waiting));
    if (killed && failure.empty() && !waited) ce::LogEvent("power off");
    // Tells a run that hung apart from one that the script switched off.
    if (killed && timedOut)
        std::cerr << "kvrim-sim: --max-time " << options.maxTime << " ms ran out: the program was ended\n";
    if (interactive) {
        screen.Show(end, false);
        if (!poweredOff) session->ShowEnd(end);
        console.Close();
        screen.echo = true;
        screen.display = nullptr;
    }
    // The flash faults of the run, as the terminal's flash recorded them, come before the end.
    const std::vector<std::string> faults = kvsim::FlashFaultsSince(eventsBefore);
    for (const std::string& fault : faults) screen.Show(fault, false);
    if (!killed || failure.empty()) screen.Show(end, false);
    kvsim::RunEnd runEnd{killed ? 0 : ExitCodeOf(screen.waitStatus),
                         timedOut || notStarted || player.TimedOut(),
                         killed && !timedOut && !notStarted && !waited,
                         !failure.empty(),
                         !faults.empty(),
                         waited};
    kvsim::Verdict verdict;
    {
        std::lock_guard<std::mutex> lock(screen.mutex);
        verdict = kvsim::VerdictOf(screen.lines, runEnd);
    }
    screen.Show(std::string("verdict: ") + kvsim::VerdictName(verdict), false);
    if (!options.changes.empty()) {
        std::ofstream out(options.changes, std::ios::binary);
        out << kvsim::ChangesJson(
            kvsim::CompareSnapshots(terminalBefore, kvsim::SnapshotFolder(terminalRoot)),
            kvsim::FlashWritesSince(eventsBefore),
            kvsim::CompareSnapshots(stickBefore, options.stick.empty()
                                                     ? kvsim::FolderSnapshot()
                                                     : kvsim::SnapshotTerminalFolder(stickFolder)),
            options.stickName);
        if (!out) std::cerr << "kvrim-sim: can't write the changes to " << options.changes << "\n";
    }
    if (!failure.empty()) {
        std::cerr << "kvrim-sim: " << (notStarted ? "" : "key script " + options.keys + ", ") << failure
                  << "\n";
    }
    if (options.strict) return kvsim::StrictExitCode(verdict);
    if (!failure.empty()) return kExitScriptFailed;
    if (!faults.empty()) return kExitFlashFault;
    return runEnd.exitCode;
}
