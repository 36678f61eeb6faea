#include "sim/stickfuzz/run_check.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <sstream>

#include "installer/command_tokens.h"
#include "installer/ini_reader.h"
#include "platform/host.h"
#include "sim/kvrim-sim/waiting_state.h"
#include "sim/pkgcheck/stick_check.h"
#include "sim/pkgcheck/terminal_model.h"
#include "sim/screen/screen_model.h"
#include "sim/stickfuzz/sanitizer_reports.h"
#include "sim/terminal/flash_map.h"

namespace fs = std::filesystem;

namespace stickfuzz {
namespace {

// The word that stands for a line the installer refuses before it looks at its command word.
constexpr char kRefusedLine[] = "(line with a word of 1000 bytes)";

std::string ReadAll(const fs::path& path) { return ce::host::ReadWholeFile(path.string()).value_or(""); }

// A hash of every file's name and bytes below `root`, to tell whether anything there changed.
size_t TreeHash(const fs::path& root) {
    size_t hash = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; it != end; it.increment(error)) {
        hash = hash * 31 + std::hash<std::string>()(it->path().string());
        if (it->is_regular_file(error)) hash = hash * 31 + std::hash<std::string>()(ReadAll(it->path()));
    }
    return hash;
}

uint32_t U32(const std::string& bytes, size_t at) {
    return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
           static_cast<uint8_t>(bytes[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

// The checksum field the block held before the run's last parameter write (events.log's "parameter write
// 0xCHECKSUM"), 0 when the run wrote none: the block of a new terminal is summed with the field at 0.
uint32_t ChecksumBeforeLastWrite(const std::string& events) {
    const std::string tag = "parameter write 0x";
    size_t at = events.rfind(tag);
    return at == std::string::npos
               ? 0
               : static_cast<uint32_t>(std::strtoul(events.c_str() + at + tag.size(), nullptr, 16));
}

// The parameter block decoded here, apart from hwid: the length by version, the checksum (complement of the
// byte sum, low 16 bits; a flash operation sums the changed block while its checksum field still holds what
// it read, so the field counts as its value before the last write) and the Windows CE image it names (start,
// size, byte sum of the flash there).
void CheckParameterBlock(const fs::path& state, uint64_t flashSize, std::vector<std::string>& failures) {
    std::string block = ReadAll(state / "param.bin");
    uint32_t fieldBefore = ChecksumBeforeLastWrite(ReadAll(state / "events.log"));
    std::string flash = ReadAll(state / "nand.img");
    static const std::map<uint32_t, size_t> kLengths = {{3, 432}, {4, 444}, {7, 1104}, {8, 1256}};
    if (block.size() < 12) return failures.push_back("parameter block missing or cut");
    auto length = kLengths.find(U32(block, 8));
    if (length == kLengths.end() || block.size() < length->second)
        return failures.push_back("parameter block of unknown version " + std::to_string(U32(block, 8)));
    uint32_t sum = (fieldBefore & 0xFF) + (fieldBefore >> 8);
    for (size_t i = 0; i < length->second; ++i)
        if (i != 4 && i != 5) sum += static_cast<uint8_t>(block[i]);
    if ((~sum & 0xFFFF) != (U32(block, 4) & 0xFFFF)) failures.push_back("parameter block checksum wrong");
    uint32_t start = U32(block, 108), size = U32(block, 116), imageSum = U32(block, 120);
    if (size == 0) return;
    // The terminal's flash file ends behind its last written byte (nand.short_file): the rest reads erased.
    if (static_cast<uint64_t>(start) + size > flashSize)
        return failures.push_back("parameter block names a Windows CE image past the flash's end");
    uint32_t flashSum = 0;
    for (uint64_t i = start; i < static_cast<uint64_t>(start) + size; ++i)
        flashSum += i < flash.size() ? static_cast<uint8_t>(flash[i]) : 0xFF;
    if (flashSum != imageSum) failures.push_back("parameter block's Windows CE sum differs from the flash");
}

void CheckProtocols(const fs::path& stick, std::vector<std::string>& failures) {
    std::error_code error;
    for (const fs::directory_entry& folder : fs::directory_iterator(stick, error)) {
        if (!folder.is_directory() || folder.path().filename().string().size() != 8) continue;
        std::string name = folder.path().filename().string();
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name != "protocol") continue;
        for (const fs::directory_entry& file : fs::directory_iterator(folder.path(), error)) {
            std::string bytes = ReadAll(file.path());
            if (bytes.size() < 2 || bytes[0] != '\xFF' || bytes[1] != '\xFE' || bytes.size() % 2 != 0)
                failures.push_back("protocol " + file.path().filename().string() +
                                   " is no whole UTF-16 file with BOM");
        }
    }
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// The text a run shows when a line of the command word runs (reached, not skipped).
const std::map<std::string, std::string> kShownWhenRun = {
    {"update_wince", "{text_ce}"},  {"update_bios", "{text_bios}"}, {"update_fpga", "{text_fpga}"},
    {"update_arm7", "{text_arm7}"}, {"copy_logo", "{text_logo}"},   {"copy_winlogo", "{text_winlogo}"},
    {"callbat", "{text_batch}"},
};

// The run against the checker's prediction: each command's start text is shown once for every line that runs
// and goes on (a line that ends the run may end before its text); no line the checker thought unreached shows
// its text; the package is refused where the checker said; the run ends with its end text exactly when the
// checker has it end at an end command or at the section's end.
// The end texts, and the texts of a package refused on a model.
const std::vector<std::string> kEndTexts = {"{text_end_program}", "{text_end_program_2}", "{text_switchoff}",
                                            "{text_switchoff_2}"};
const std::vector<std::string> kRefusalTexts = {"{text_not_for_kv2}", "{text_not_for_kv1n}"};

bool AllMarked(const Prediction& prediction, const std::vector<std::string>& markers) {
    return std::none_of(markers.begin(), markers.end(),
                        [&](const std::string& marker) { return prediction.unmarked.count(marker) > 0; });
}

void CompareWithPrediction(const Prediction& prediction, const std::string& transcript,
                           std::vector<std::string>& failures) {
    if (!prediction.readable) return failures.push_back("checker could not read the stick");
    std::map<std::string, size_t> runsOn, runs;
    bool refused = false, logoCountable = true;
    std::string endedBy;
    for (size_t i = 0; i < prediction.lineStatus.size(); ++i) {
        // A program whose name holds ".bat" runs through cmd.exe as callbat does.
        bool batch =
            prediction.lineWords[i] == "call" && prediction.lineFiles[i].find(".bat") != std::string::npos;
        std::string word = batch ? "callbat" : prediction.lineWords[i];
        // A batch file that is not there makes the installer ask instead of starting it.
        if (word == "callbat" && !prediction.fileFound[i]) word = "callbat of a missing file";
        // copy_logo_all shows the logo text once for every bitmap it writes, the archive's line likewise.
        if (word == "copy_logo_all" || word == "copy_logo_zip") logoCountable = false;
        if (prediction.lineStatus[i] == "runs") ++runs[word];
        // A logo line that names no file runs without a word on the screen.
        bool namesFile = !prediction.lineFiles[i].empty();
        if (prediction.lineStatus[i] == "runs" && !prediction.endsRun[i] && namesFile) ++runsOn[word];
        if (prediction.endsRun[i]) endedBy = prediction.lineWords[i];
        if (prediction.lineStatus[i] == "refuses the package") refused = true;
    }
    for (const auto& [word, text] : kShownWhenRun) {
        if ((word == "copy_logo" && !logoCountable) || prediction.unmarked.count(text)) continue;
        size_t shown = CountOf(transcript, text + " ") + CountOf(transcript, text + "\"");
        if (shown < runsOn[word] || shown > runs[word])
            failures.push_back("checker: " + word + " runs on " + std::to_string(runsOn[word]) +
                               " line(s), " + std::to_string(runs[word]) + " with the last; run showed " +
                               text + " " + std::to_string(shown) + " time(s)");
    }
    bool shownRefusal = transcript.find("{text_not_for_kv") != std::string::npos;
    if (refused != shownRefusal && AllMarked(prediction, kRefusalTexts))
        failures.push_back(std::string("checker: package ") + (refused ? "refused" : "not refused") +
                           "; run " + (shownRefusal ? "refused it" : "did not"));
    if (refused) return;
    // A terminal that no identification file fits reaches no line: it shows the Info screen. A package
    // without lines ends with text_no_command instead of the end text.
    bool endExpected = prediction.identified && prediction.anyLine &&
                       (endedBy.empty() || endedBy == "exit" || endedBy == "quit" || endedBy == "switchoff");
    bool endShown = transcript.find("{text_end_program") != std::string::npos ||
                    transcript.find("{text_switchoff") != std::string::npos;
    if (endExpected != endShown && AllMarked(prediction, kEndTexts))
        failures.push_back(std::string("checker: the run ") +
                           (endExpected ? "ends normally" : "stops at " + endedBy) + "; run " +
                           (endShown ? "showed the end text" : "showed no end text"));
}

// The screen the checker expects the installer to stay open at, waiting for a person (kvrim-sim
// --end-when-waiting then ends the run with "waiting"): the Info screen of a terminal that no identification
// file (or more than one) fits; empty when the run should end by itself.
std::string ExpectedWaiting(const Prediction& prediction) {
    return prediction.identified ? "" : "Info screen";
}

// Runs kvrim-sim with --keys - and answers each message box the transcript shows with a choice drawn from
// `answers`: the focused button, or the focus moved one step first. The transcript goes into `transcript`;
// returns the wait status, or -1 when kvrim-sim could not be started.
int RunSimulator(const std::vector<std::string>& arguments, const std::string& runDir,
                 std::mt19937_64& answers, std::string& transcript) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0) return -1;
    if (pipe(fromChild) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return -1;
    }
    // The run makes its terminal from its command line alone: nothing of the terminal this process acted as
    // for the checker (its scratch flash, state, stick) may reach it.
    std::vector<std::string> environment = ce::host::EnvironmentWithoutTerminal();
    SendSanitizerReportsTo(environment, runDir);
    std::vector<char*> argv, envp;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        dup2(fromChild[1], 2);
        close(toChild[1]);
        close(fromChild[0]);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    if (child < 0) {
        close(toChild[1]);
        close(fromChild[0]);
        return -1;
    }
    signal(SIGPIPE, SIG_IGN);
    // The screen as the transcript shows it: boxes are answered here; once a screen waits for a person (the
    // Info screen, the package list) no key will follow, and the end of the keys lets kvrim-sim end the run.
    kvsim::ScreenModel screen{kvsim::DisplaySetup{}};
    bool keysOpen = true;
    // The checker predicts the default answer: the seeded walk of the focus comes back to the box's first
    // button (where the installer's boxes put it) before the press. The focus stops at the first and the
    // last button, so every walk goes down as far as it comes up.
    static const char* const kAnswers[] = {"knob-press\n", "knob +1\nknob -1\nknob-press\n",
                                           "knob -1\nknob +1\nknob +1\nknob -1\nknob -1\nknob-press\n"};
    std::string line;
    char buffer[4096];
    for (ssize_t got; (got = read(fromChild[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (ssize_t i = 0; i < got; ++i) {
            transcript += buffer[i];
            if (buffer[i] != '\n') {
                line += buffer[i];
                continue;
            }
            screen.Take(line);
            if (keysOpen && line.rfind("box ", 0) == 0) {
                const char* answer = kAnswers[answers() % std::size(kAnswers)];
                if (write(toChild[1], answer, std::strlen(answer)) < 0) {
                }
            }
            if (keysOpen && kvsim::WaitingState(screen.State(), kvsim::WaitContext{true, "", ""})) {
                close(toChild[1]);
                keysOpen = false;
            }
            line.clear();
        }
    }
    if (keysOpen) close(toChild[1]);
    close(fromChild[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::string LastLine(const std::string& text) {
    size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return {};
    size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// Whether the package folder holds a file of that name, compared without case as on the terminal.
bool HasFile(const fs::path& folder, const std::string& name) {
    auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
        if (!name.empty() && lower(entry.path().filename().string()) == lower(name) &&
            entry.is_regular_file())
            return true;
    return false;
}

}  // namespace

Prediction PredictRun(const std::string& stickDir, const GeneratedStick& stick,
                      const std::string& scratchDir) {
    pkgcheck::CheckOptions options;
    options.stickDir = stickDir;
    options.models = {stick.model};
    options.scratchDir = scratchDir;
    pkgcheck::StickReport report = pkgcheck::CheckStick(options);
    Prediction prediction;
    prediction.readable = report.readable;
    for (const pkgcheck::LineRow& row : report.lines) {
        if (row.package != stick.autoPackage && row.file != stick.autoPackage + "\\install.ini") continue;
        auto status = row.status.find(stick.model);
        prediction.lineStatus.push_back(status == row.status.end() ? "" : status->second);
        // The words as the installer splits them; a line with a word it can't hold is refused whole.
        installer::CommandTokens words;
        bool split = words.Split(row.text);
        std::string first = split ? std::string(words[0]) : kRefusedLine, second(words[1]);
        prediction.lineTexts.push_back(row.text);
        prediction.lineWords.push_back(first);
        prediction.lineFiles.push_back(second);
        prediction.fileFound.push_back(HasFile(fs::path(stickDir) / stick.autoPackage, second));
        prediction.endsRun.push_back(row.endsRun.count(stick.model) > 0);
    }
    // The installer's reader says which texts of the stick's language file show as their markers.
    std::vector<std::string> markers = kEndTexts;
    markers.insert(markers.end(), kRefusalTexts.begin(), kRefusalTexts.end());
    for (const auto& [word, text] : kShownWhenRun) markers.push_back(text);
    for (const std::string& marker : markers) {
        ce::WString key = ce::FromUtf8(marker.substr(1, marker.size() - 2));
        ce::WString text =
            installer::IniReadValueW(u"\\Harddisk\\Terminal\\language.ini", u"[language]", key);
        if (text.rfind(ce::FromUtf8(marker), 0) != 0) prediction.unmarked.insert(marker);
    }
    pkgcheck::TerminalModel model;
    pkgcheck::DescribeTerminal(stick.model, report.profiles[stick.model], &model);
    prediction.flashSize = kvsim::TerminalFlashSize();
    std::vector<JudgedLine> judged;
    for (size_t i = 0; i < prediction.lineWords.size(); ++i)
        judged.push_back(
            {prediction.lineTexts[i], prediction.lineStatus[i] == "runs", prediction.endsRun[i]});
    prediction.flashParts = PredictFlashParts(judged, model.spaced);
    prediction.identified = report.unidentified.count(stick.model) == 0;
    prediction.anyLine = report.withoutLines.count(stick.autoPackage) == 0;
    return prediction;
}

std::vector<std::string> RunAndCheck(const RunSettings& settings, const GeneratedStick& stick,
                                     const Prediction& prediction) {
    fs::path work(settings.workDir);
    fs::path state = work / "state", stickDir = work / "stick", sentinel = work / "sentinel";
    fs::create_directories(sentinel / "inner");
    std::ofstream(sentinel / "inner" / "keep.txt") << "the host's own file\n";
    size_t sentinelBefore = TreeHash(sentinel);
    fs::path profile = fs::path(pkgcheck::ProfileFolder()) / (stick.model + ".ini");
    // Simulated milliseconds: the platform's waits run at a thousandth of their time.
    std::string simulatedLimit =
        std::to_string(static_cast<long long>(std::min(settings.timeLimitSeconds * 1e6, 1e9)));
    std::mt19937_64 answers(stick.seed);
    std::string transcript;
    int status = RunSimulator({settings.simProgram,  "--state",         state.string(),
                               "--profile",          profile.string(),  "--stick",
                               stickDir.string(),    "--auto",          stick.autoPackage,
                               "--identify",         "--keys",          "-",
                               "--time-scale",       "0.001",           "--max-time",
                               simulatedLimit,       "--await-timeout", simulatedLimit,
                               "--end-when-waiting", "--set",           "nand.short_file=1"},
                              work.string(), answers, transcript);
    std::ofstream(work / "transcript.txt") << transcript;
    std::vector<std::string> failures;
    if (status < 0) return {"kvrim-sim could not be started"};
    if (WIFSIGNALED(status)) failures.push_back("crash: signal " + std::to_string(WTERMSIG(status)));
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::string verdict = LastLine(transcript);
    // A run ends by itself, or waits exactly where the checker has the installer stay open; one that runs
    // out of time hangs.
    std::string expectedWaiting = ExpectedWaiting(prediction);
    std::string waitingLine = "waiting \"" + expectedWaiting;
    static const std::vector<std::string> kEndedVerdicts = {"verdict: finished", "verdict: error",
                                                            "verdict: power-off"};
    bool ended = std::find(kEndedVerdicts.begin(), kEndedVerdicts.end(), verdict) != kEndedVerdicts.end();
    bool waitedThere = verdict == "verdict: waiting" && transcript.find(waitingLine) != std::string::npos;
    if (expectedWaiting.empty() ? !ended : !waitedThere)
        failures.push_back(
            "exit code " + std::to_string(code) + ", " + (verdict.empty() ? "no verdict" : verdict) +
            (expectedWaiting.empty() ? "" : "; checker: the installer waits at the " + expectedWaiting));
    if (code != 0 && code != 1) failures.push_back("kvrim-sim exit code " + std::to_string(code));
    if (ReadAll(state / "events.log").find("flash-fault") != std::string::npos)
        failures.push_back("flash fault in events.log");
    if (std::optional<std::string> report = SanitizerReportIn(work.string()))
        failures.push_back("sanitizer report " + *report);
    else if (transcript.find("runtime error") != std::string::npos ||
             transcript.find("Sanitizer") != std::string::npos)
        failures.push_back("sanitizer report in the transcript");
    if (auto parts = CompareFlashParts(prediction.flashParts, ReadAll(state / "events.log")))
        failures.push_back(*parts);
    CheckParameterBlock(state, prediction.flashSize, failures);
    CheckProtocols(state / "stick-overlay" / "files", failures);  // a dry-run writes them to the overlay
    if (TreeHash(sentinel) != sentinelBefore)
        failures.push_back("a host folder outside the terminal changed");
    CompareWithPrediction(prediction, transcript, failures);
    return failures;
}

}  // namespace stickfuzz
