#include "sim/kvrim-sim/matrix.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/host.h"
#include "platform/text.h"
#include "platform/transcript.h"
#include "sim/kvrim-sim/key_script.h"
#include "sim/kvrim-sim/matrix_report.h"
#include "sim/kvrim-sim/matrix_run.h"
#include "sim/pkgcheck/report_output.h"
#include "sim/pkgcheck/stick_check.h"
#include "sim/pkgcheck/terminal_model.h"
#include "sim/screen/screen_model.h"
#include "sim/screen/screen_picture.h"
#include "sim/terminal/flash_map.h"

namespace kvsim {

namespace {

using pkgcheck::JsonString;

namespace fs = std::filesystem;

constexpr int kExitUsage = 2;
constexpr int kExitRunFailed = 1;
// Exit codes of kvrim-sim that say the run could not be made.
constexpr int kExitScriptFailed = 3;
constexpr int kExitFlashFault = 4;  // a run wrote outside an operation's part of the flash
constexpr int kExitNoProgram = 127;
constexpr int kFirstSignalExit = 128;  // a program ended by signal N gives 128 + N
constexpr char kVerdictLine[] = "verdict: ";
// kvrim-sim's note on its error output when --max-time ended the program: "--max-time N ms ran out".
constexpr char kMaxTimeNote[] = "--max-time ";
constexpr char kMaxTimeRanOut[] = " ms ran out";
constexpr char kUsage[] =
    "usage: kvrim-sim matrix --stick DIR (--package FOLDER | --all-packages) [--model NAME ...] [--jobs N]\n"
    "                        [--max-time MS] [--report DIR] [--answer yes|no] [--json] [--time-scale X]\n";
constexpr char kDefaultTimeScale[] = "0.01";
// Simulated milliseconds a run may take before it counts as hung.
constexpr char kDefaultMaxTime[] = "3000000";
constexpr uint8_t kErased = 0xFF;
constexpr char kShortFlashFile[] = "nand.short_file=1";
// Written bytes closer than this belong to one region (an image may hold erased-looking runs).
constexpr size_t kRegionGap = 4096;

struct MatrixOptions {
    std::string stick;
    std::string package;
    bool allPackages = false;
    std::vector<std::string> models;
    bool json = false;
    std::string timeScale = kDefaultTimeScale;
    std::string maxTime = kDefaultMaxTime;
    unsigned jobs = 0;  // 0: one per core
    std::string report;
    std::string answer;  // answers the installer's questions instead of ending the run at them
};

struct Output {
    int exitCode = -1;  // -1 when the command could not be run or was ended by a signal
    std::string text;
};

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs a shell command and collects its standard output. The pipe is not inherited by the commands that
// other threads start at the same time, so each run sees the end of its own output.
Output RunCommand(const std::string& command) {
    Output output;
    FILE* pipe = ::popen(command.c_str(), "re");
    if (!pipe) return output;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.text.append(buffer, got);
    int status = ::pclose(pipe);
    output.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

std::optional<unsigned long> Number(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9)
        return std::nullopt;
    return std::stoul(text);
}

std::string ParseOptions(int argc, char** argv, MatrixOptions& options) {
    for (int index = 1; index < argc; ++index) {
        std::string name = argv[index];
        if (name == "--json" || name == "--all-packages") {
            (name == "--json" ? options.json : options.allPackages) = true;
            continue;
        }
        if (index + 1 >= argc) return name + " needs a value";
        std::string value = argv[++index];
        if (name == "--stick") {
            options.stick = value;
        } else if (name == "--package") {
            options.package = value;
        } else if (name == "--model") {
            options.models.push_back(value);
        } else if (name == "--time-scale") {
            options.timeScale = value;
        } else if (name == "--report") {
            options.report = value;
        } else if (name == "--answer") {
            if (value != "yes" && value != "no") return "--answer needs yes or no, not " + value;
            options.answer = value;
        } else if (name == "--max-time") {
            if (!Number(value)) return "--max-time needs simulated milliseconds, not " + value;
            options.maxTime = value;
        } else if (name == "--jobs") {
            auto jobs = Number(value);
            if (!jobs || *jobs == 0) return "--jobs needs a number above 0, not " + value;
            options.jobs = static_cast<unsigned>(*jobs);
        } else {
            return "unknown option " + name;
        }
    }
    if (options.stick.empty()) return "--stick is needed";
    if (options.package.empty() == !options.allPackages)
        return "either --package or --all-packages is needed";
    return {};
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

struct PlanLine {
    std::string package;
    std::string model;
    int number = 0;
    std::string status;
};

struct Finding {
    std::string model;
    std::string file;
    std::string text;
};

// The stick checker's plan (kvrim-pkgcheck --plan): the packages, the models with their identification
// keys, what each line does on each model, and the checker's findings by model.
struct ParsedPlan {
    std::string keyPrompt;
    std::vector<std::string> packages;
    std::vector<ModelRun> models;
    std::vector<PlanLine> lines;
    std::vector<Finding> findings;
};

ParsedPlan ParsePlan(const std::string& text) {
    ParsedPlan plan;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields = Fields(line);
        const std::string kind = fields.empty() ? "" : fields[0];
        if (kind == "prompt" && fields.size() == 2) {
            plan.keyPrompt = fields[1];
        } else if (kind == "package" && fields.size() == 2) {
            plan.packages.push_back(fields[1]);
        } else if (kind == "model" && fields.size() == 4) {
            ModelRun model;
            model.model = fields[1];
            model.profile = fields[2];
            std::istringstream keys(fields[3]);
            for (int key; keys >> key;) model.keys.push_back(key);
            plan.models.push_back(model);
        } else if (kind == "line" && fields.size() == 5) {
            plan.lines.push_back({fields[1], fields[2], std::atoi(fields[3].c_str()), fields[4]});
        } else if (kind == "problem" && fields.size() == 4) {
            plan.findings.push_back({fields[1], fields[2], fields[3]});
        }
    }
    return plan;
}

// A finding belongs to a package's row when it is in that package's folder or in no package at all (the
// language file, the identification files).
bool ConcernsPackage(const Finding& finding, const std::string& package, const ParsedPlan& plan) {
    for (const std::string& other : plan.packages)
        if (finding.file.rfind(other + "\\", 0) == 0 || finding.file == other) return other == package;
    return true;
}

// A run for each package and model, in the order of the rows.
std::vector<ModelRun> PlannedRuns(const ParsedPlan& plan) {
    std::vector<ModelRun> runs;
    for (const std::string& package : plan.packages) {
        for (ModelRun run : plan.models) {
            run.package = package;
            for (const PlanLine& line : plan.lines)
                if (line.package == package && line.model == run.model) run.lines[line.number] = line.status;
            for (const Finding& finding : plan.findings)
                if (finding.model == run.model && ConcernsPackage(finding, package, plan))
                    run.findings.push_back(finding.text);
            runs.push_back(run);
        }
    }
    return runs;
}

// The first byte from `at` on that is not erased, looked for eight bytes at a time: a flash is mostly erased.
size_t NextWritten(std::string_view image, size_t at) {
    constexpr uint64_t kErasedWord = ~uint64_t{0};
    for (uint64_t word; at + sizeof word <= image.size(); at += sizeof word) {
        std::memcpy(&word, image.data() + at, sizeof word);
        if (word != kErasedWord) break;
    }
    while (at < image.size() && static_cast<uint8_t>(image[at]) == kErased) ++at;
    return at;
}

// The name of the part of the model's flash that holds `address`.
std::string PartName(size_t address, const std::vector<FlashRegion>& flashMap) {
    for (const FlashRegion& part : flashMap)
        if (address >= part.start && address < part.end) return part.name;
    return "flash";
}

// The parts of the flash that are no longer erased, one region for the written bytes of each part of the
// model's flash that lie close together. The image may end before the flash does: the rest is erased.
std::vector<FlashRegion> WrittenRegions(std::string_view image, const std::vector<FlashRegion>& flashMap) {
    std::vector<FlashRegion> regions;
    size_t at = 0;
    while (at < image.size()) {
        at = NextWritten(image, at);
        if (at >= image.size()) break;
        size_t end = at;
        while (end < image.size() && static_cast<uint8_t>(image[end]) != kErased) ++end;
        std::string part = PartName(at, flashMap);
        FlashRegion* last = regions.empty() ? nullptr : &regions.back();
        if (last && at - last->end < kRegionGap && last->name == part)
            last->end = end;
        else
            regions.push_back({at, end, part});
        at = end;
    }
    return regions;
}

std::string MaxTimeOf(const std::string& errors) {
    size_t at = errors.find(kMaxTimeNote);
    if (at == std::string::npos) return "?";
    at += sizeof kMaxTimeNote - 1;
    return errors.substr(at, errors.find(' ', at) - at);
}

std::string Unquoted(std::string_view quoted) {
    std::optional<std::string> text = TakeQuoted(quoted);
    return text ? *text : std::string(quoted);
}

// How the run ended, from kvrim-sim's exit code, the last line of its transcript and what it said on its
// error output.
void ReadOutcome(const std::vector<std::string>& transcript, const std::string& errors, ModelRun& run) {
    const std::string last = transcript.empty() ? std::string() : transcript.back();
    const int programExit = last.rfind("exit ", 0) == 0 ? std::atoi(last.c_str() + 5) : -1;
    run.failed = true;
    if (run.exitCode < 0) {
        run.outcome = "crashed: kvrim-sim itself was ended by a signal";
    } else if (last.rfind("waiting ", 0) == 0) {
        run.outcome = "waits for a person: " + Unquoted(std::string_view(last).substr(8));
        run.failed = false;
    } else if (errors.find(kMaxTimeRanOut) != std::string::npos) {
        run.outcome = "hung: ended after --max-time " + MaxTimeOf(errors) + " simulated ms";
    } else if (programExit >= kFirstSignalExit) {
        run.outcome =
            "crashed: the installer was ended by signal " + std::to_string(programExit - kFirstSignalExit);
    } else if (run.exitCode == kExitScriptFailed || run.exitCode == kExitUsage ||
               run.exitCode == kExitNoProgram) {
        std::string reason = errors.substr(0, errors.find('\n'));
        run.outcome = "not run to its end: " +
                      (reason.empty() ? "kvrim-sim exit " + std::to_string(run.exitCode) : reason);
    } else if (programExit >= 0) {
        run.outcome = "ended, exit " + std::to_string(programExit);
        run.failed = false;
    } else {
        run.outcome = "crashed: the transcript has no end";
    }
}

// The last text that the main window showed, whether the terminal switched itself off (its power-off is
// followed by the program's exit; a run ended from outside has power-off as its last line), and the pictures
// that --screenshots wrote at each box and at the end, counted with the same screen model.
void ReadTranscript(const std::vector<std::string>& transcript, const std::string& pictureDir,
                    ModelRun& run) {
    ScreenModel screen{DisplaySetup{}};
    int pictures = 0;
    std::string question;  // a box with two buttons that waits for its answer
    for (size_t index = 0; index < transcript.size(); ++index) {
        const std::string& line = transcript[index];
        if (line.rfind("text \"", 0) == 0) run.endMessage = Unquoted(std::string_view(line).substr(5));
        bool changed = screen.Take(line);
        pictures += changed ? 1 : 0;
        if (line.rfind("answer ", 0) == 0 && !question.empty()) run.answered.push_back(std::move(question));
        if (line.rfind("box ", 0) == 0 && screen.State().box) {
            run.endMessage = screen.State().box->text;
            question = screen.State().box->buttons == BoxButtons::Ok ? std::string() : run.endMessage;
            if (changed && !pictureDir.empty())
                run.pictures.push_back({pictureDir + "/" + ScreenPictureSeries::FileName(pictures),
                                        "message box \"" + screen.State().box->caption + "\""});
        }
        if (line == "power-off" && index + 1 < transcript.size()) run.switchedOff = true;
        if (line.rfind(kFlashFaultTag, 0) == 0 && line.size() > sizeof kFlashFaultTag)
            run.flashFaults.push_back(line.substr(sizeof kFlashFaultTag));
    }
    if (pictures > 0 && !pictureDir.empty())
        run.pictures.push_back({pictureDir + "/" + ScreenPictureSeries::FileName(pictures), "end"});
}

// A whole file at once (a flash image is tens of MiB); empty when it can't be read.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    std::string bytes(file ? static_cast<size_t>(std::max<std::streamoff>(file.tellg(), 0)) : 0, '\0');
    if (!file.seekg(0) || !file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) bytes.clear();
    return bytes;
}

// A file mapped for reading (a flash image is tens of MiB); no bytes when it can't be.
class MappedFile {
  public:
    explicit MappedFile(const std::string& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd >= 0 && ::fstat(fd, &info) == 0 && info.st_size > 0) {
            void* mapped = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped != MAP_FAILED)
                bytes_ = {static_cast<const char*>(mapped), static_cast<size_t>(info.st_size)};
        }
        if (fd >= 0) ::close(fd);
    }
    ~MappedFile() {
        if (!bytes_.empty()) ::munmap(const_cast<char*>(bytes_.data()), bytes_.size());
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    std::string_view Bytes() const { return bytes_; }

  private:
    std::string_view bytes_;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A run that never shows the key prompt hangs: it is ended by --max-time before the key script gives up.
std::string AwaitTimeout(const std::string& maxTime) { return std::to_string(2 * std::stoull(maxTime) + 1); }

void Run(const MatrixOptions& options, const std::string& keyPrompt, const std::string& folder,
         ModelRun& run) {
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    const std::string state = folder + "/state";
    const std::string pictures = options.report.empty() ? std::string() : folder + "/pictures";
    // The terminal is thrown away after the run: its flash file need not hold the erased flash in full.
    const char* userSettings = std::getenv("KVRIM_SET");
    const std::string settings =
        std::string(kShortFlashFile) + (userSettings && *userSettings ? std::string(";") + userSettings : "");
    std::string command =
        "KVRIM_SET=" + Quote(settings) + " " + Quote(ce::host::ExecutableDir() + "/kvrim-sim") + " --state " +
        Quote(state) + " --profile " + Quote(run.profile) + " --stick " + Quote(options.stick) + " --auto " +
        Quote(run.package) + " --time-scale " + Quote(options.timeScale) + " --max-time " + options.maxTime +
        " --await-timeout " + AwaitTimeout(options.maxTime) + " --end-when-waiting";
    if (!pictures.empty()) command += " --screenshots " + Quote(pictures);
    const std::string changes = folder + "/changes.json";
    command += " --changes " + Quote(changes);
    if (!options.answer.empty()) command += " --answer " + options.answer;
    if (run.keys.size() == 3) {
        const std::string script = folder + "/keys";
        std::ofstream(script) << TestKeyScript(keyPrompt, {run.keys[0], run.keys[1], run.keys[2]});
        command += " --keys " + Quote(script);
    }
    const std::string errors = folder + "/errors";
    Output output = RunCommand(command + " 2>" + Quote(errors) + " </dev/null");
    run.exitCode = output.exitCode;
    std::vector<std::string> transcript = Lines(output.text);
    // The verdict line that closes kvrim-sim's transcript is its own summary; the run's end is the line
    // before.
    while (!transcript.empty() && transcript.back().rfind(kVerdictLine, 0) == 0) transcript.pop_back();
    ReadOutcome(transcript, ReadFile(errors), run);
    ReadTranscript(transcript, pictures, run);
    std::string changesJson = ReadFile(changes);
    while (!changesJson.empty() && changesJson.back() == '\n') changesJson.pop_back();
    run.changes = ReadChangesJson(changesJson);
    if (run.changes) run.changesJson = changesJson;
}

std::string RunFolder(const std::string& scratch, size_t index) {
    return scratch + "/" + std::to_string(index);
}

// The parts of each model's flash as its simulated terminal lays them out (a scratch terminal of the model
// is booted for it, one after the other), and the regions that each run wrote, named by those parts.
void ReadFlash(const std::string& stick, const std::string& scratch, std::vector<ModelRun>& runs) {
    for (size_t index = 0; index < runs.size(); ++index) {
        ModelRun& run = runs[index];
        pkgcheck::TerminalModel model;
        if (pkgcheck::ActivateModel(run.model, stick, scratch + "/map_" + run.model, &model)) {
            run.flashSize = TerminalFlashSize();
            for (const FlashPart& part : TerminalFlashMap(run.flashSize))
                run.flashMap.push_back(
                    {static_cast<size_t>(part.start), static_cast<size_t>(part.end), part.name});
        }
        MappedFile image(RunFolder(scratch, index) + "/state/nand.img");
        run.flash = WrittenRegions(image.Bytes(), run.flashMap);
    }
}

// The runs on as many threads as asked (default: one per core), each on its own terminal; rows keep the
// order of the plan.
void RunAll(const MatrixOptions& options, const std::string& keyPrompt, const std::string& scratch,
            std::vector<ModelRun>& runs) {
    unsigned jobs = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned worker = 0; worker < jobs && worker < runs.size(); ++worker) {
        workers.emplace_back([&] {
            for (size_t index; (index = next++) < runs.size();)
                Run(options, keyPrompt, RunFolder(scratch, index), runs[index]);
        });
    }
    for (std::thread& worker : workers) worker.join();
}

std::string NumberList(const std::vector<int>& numbers) {
    if (numbers.empty()) return "-";
    std::string text;
    for (size_t index = 0; index < numbers.size(); ++index)
        text += (index ? "," : "") + std::to_string(numbers[index]);
    return text;
}

std::string Joined(const std::vector<std::string>& texts, const char* separator) {
    std::string joined;
    for (const std::string& text : texts) joined += (joined.empty() ? "" : separator) + text;
    return joined;
}

std::string JsonNumbers(const std::vector<int>& numbers) {
    std::string text = "[";
    for (size_t index = 0; index < numbers.size(); ++index)
        text += (index ? "," : "") + std::to_string(numbers[index]);
    return text + "]";
}

// "yes \"TEXT\", yes \"TEXT\"": the questions answered; "-" for none.
std::string Answered(const ModelRun& run, const std::string& answer) {
    std::string text;
    for (const std::string& question : run.answered)
        text += (text.empty() ? "" : ", ") + answer + " " + ce::TranscriptQuote(ce::FromUtf8(question));
    return text.empty() ? "-" : text;
}

void PrintText(const std::vector<ModelRun>& runs, bool withPackage, const std::string& answer,
               std::ostream& out) {
    for (const ModelRun& run : runs) {
        std::string flash;
        for (const FlashRegion& region : run.flash)
            flash +=
                (flash.empty() ? "" : ", ") + region.name + " " + Hex(region.start) + "-" + Hex(region.end);
        out << (withPackage ? run.package + " " : "") << run.model << ": lines run "
            << NumberList(LinesWith(run, pkgcheck::kStatusRuns)) << "; skipped "
            << NumberList(LinesWith(run, pkgcheck::kStatusSkipped)) << "; refused "
            << NumberList(LinesWith(run, pkgcheck::kStatusRefuses)) << "; flash "
            << (flash.empty() ? "-" : flash) << "; end " << ce::TranscriptQuote(ce::FromUtf8(run.endMessage))
            << "; switched off " << (run.switchedOff ? "yes" : "no") << "; flash fault "
            << (run.flashFaults.empty() ? "-" : Joined(run.flashFaults, "; "));
        if (!answer.empty()) out << "; answered " << Answered(run, answer);
        if (run.changes)
            out << "; terminal files " << ChangeCounts(run.changes->terminalFiles) << "; stick files "
                << ChangeCounts(run.changes->stickFiles);
        out << "; " << run.outcome << "\n";
    }
}

void PrintJson(const std::vector<ModelRun>& runs, const std::string& answer, std::ostream& out) {
    out << "[";
    for (size_t index = 0; index < runs.size(); ++index) {
        const ModelRun& run = runs[index];
        out << (index ? "," : "") << "{\"model\":" << JsonString(run.model)
            << ",\"package\":" << JsonString(run.package)
            << ",\"run\":" << JsonNumbers(LinesWith(run, pkgcheck::kStatusRuns))
            << ",\"skipped\":" << JsonNumbers(LinesWith(run, pkgcheck::kStatusSkipped))
            << ",\"refused\":" << JsonNumbers(LinesWith(run, pkgcheck::kStatusRefuses)) << ",\"flash\":[";
        for (size_t region = 0; region < run.flash.size(); ++region)
            out << (region ? "," : "") << "{\"name\":" << JsonString(run.flash[region].name)
                << ",\"start\":" << run.flash[region].start << ",\"end\":" << run.flash[region].end << "}";
        out << "],\"end\":" << JsonString(run.endMessage)
            << ",\"switchedOff\":" << (run.switchedOff ? "true" : "false") << ",\"flashFaults\":[";
        for (size_t fault = 0; fault < run.flashFaults.size(); ++fault)
            out << (fault ? "," : "") << JsonString(run.flashFaults[fault]);
        out << "],\"answered\":[";
        for (size_t question = 0; !answer.empty() && question < run.answered.size(); ++question)
            out << (question ? "," : "") << "{\"answer\":" << JsonString(answer)
                << ",\"question\":" << JsonString(run.answered[question]) << "}";
        out << "],\"changes\":" << (run.changesJson.empty() ? "null" : run.changesJson)
            << ",\"outcome\":" << JsonString(run.outcome) << ",\"exitCode\":" << run.exitCode << "}";
    }
    out << "]\n";
}

// A scratch folder for the terminals of one matrix (and the stick checker's), removed at the end.
class Scratch {
  public:
    Scratch() {
        std::string pattern = (fs::path(ce::host::ThrowawayFolderBase()) / "kvrim_matrix_XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

int Refuse(const std::string& complaint, int exitCode) {
    std::cerr << "kvrim-sim matrix: " << complaint << "\n";
    return exitCode;
}

}  // namespace

std::vector<int> LinesWith(const ModelRun& run, const std::string& status) {
    std::vector<int> lines;
    for (const auto& [number, lineStatus] : run.lines)
        if (lineStatus == status) lines.push_back(number);
    return lines;
}

std::string ChangeCounts(const FolderChanges& changes) {
    return "created " + std::to_string(changes.created.size()) + ", changed " +
           std::to_string(changes.changed.size()) + ", deleted " + std::to_string(changes.deleted.size());
}

std::string Hex(size_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%zx", value);
    return text;
}

int RunMatrix(int argc, char** argv) {
    MatrixOptions options;
    std::string complaint = ParseOptions(argc, argv, options);
    if (!complaint.empty()) {
        std::cerr << "kvrim-sim matrix: " << complaint << "\n" << kUsage;
        return kExitUsage;
    }
    std::error_code error;
    options.stick = fs::absolute(options.stick, error).string();
    std::string planCommand = Quote(ce::host::ExecutableDir() + "/kvrim-pkgcheck") + " " +
                              Quote(options.stick) + " --plan " +
                              Quote(options.allPackages ? pkgcheck::kAllPackages : options.package);
    for (const std::string& model : options.models) planCommand += " --model " + Quote(model);
    Scratch scratch;
    if (scratch.Path().empty()) return Refuse("no scratch folder for the terminals", kExitRunFailed);
    Output planOutput = RunCommand("TMPDIR=" + Quote(scratch.Path()) + " " + planCommand + " 2>&1");
    if (planOutput.exitCode == kExitUsage || planOutput.exitCode < 0) {
        // The checker refuses a package the installer would not start, and a stick or model it can't read.
        std::cerr << "kvrim-sim matrix: "
                  << (planOutput.text.empty() ? "the stick can't be checked\n" : planOutput.text);
        return kExitUsage;
    }
    ParsedPlan plan = ParsePlan(planOutput.text);
    if (plan.packages.empty())
        return Refuse(options.allPackages
                          ? "the stick " + options.stick +
                                " holds no package (no Install* folder with install.ini or "
                                "install_backup_restore.ini)"
                          : "the stick " + options.stick + " holds no package " + options.package,
                      kExitUsage);
    if (!options.report.empty()) {
        complaint = PrepareReportFolder(options.report);
        if (!complaint.empty()) return Refuse(complaint, kExitUsage);
    }
    std::vector<ModelRun> runs = PlannedRuns(plan);
    RunAll(options, plan.keyPrompt, scratch.Path(), runs);
    ReadFlash(options.stick, scratch.Path(), runs);
    if (options.json)
        PrintJson(runs, options.answer, std::cout);
    else
        PrintText(runs, options.allPackages, options.answer, std::cout);
    if (!options.report.empty()) {
        complaint = WriteReport(options.report, options.stick, runs);
        if (!complaint.empty()) return Refuse(complaint, kExitRunFailed);
    }
    if (std::any_of(runs.begin(), runs.end(), [](const ModelRun& run) { return run.failed; }))
        return kExitRunFailed;
    bool faults =
        std::any_of(runs.begin(), runs.end(), [](const ModelRun& run) { return !run.flashFaults.empty(); });
    return faults ? kExitFlashFault : 0;
}

}  // namespace kvsim
