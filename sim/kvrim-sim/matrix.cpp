#include "sim/kvrim-sim/matrix.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host.h"
#include "sim/kvrim-sim/key_script.h"

namespace kvsim {

namespace {

namespace fs = std::filesystem;

constexpr int kExitUsage = 2;
constexpr int kExitRunFailed = 1;
constexpr int kExitScriptFailed = 3;  // of kvrim-sim: the key script failed
constexpr int kExitFlashFault = 4;    // a run wrote outside an operation's part of the flash
constexpr char kFlashFaultLine[] = "flash-fault ";
constexpr int kExitNoProgram = 127;
constexpr char kUsage[] =
    "usage: kvrim-sim matrix --stick DIR --package FOLDER [--model NAME ...] [--json] [--time-scale X]\n"
    "                        [--answer yes|no]\n";
constexpr char kDefaultTimeScale[] = "0.01";
// Simulated milliseconds a run may take before it counts as hung.
constexpr char kMaxTime[] = "3000000";
constexpr uint8_t kErased = 0xFF;
// Written bytes closer than this belong to one region (an image may hold erased-looking runs).
constexpr size_t kRegionGap = 4096;

struct MatrixOptions {
    std::string stick;
    std::string package;
    std::vector<std::string> models;
    bool json = false;
    std::string timeScale = kDefaultTimeScale;
    std::string answer;  // answers the installer's questions instead of leaving them to the time limit
};

// What the stick checker says a model does with the package.
struct ModelPlan {
    std::string name;
    std::string profile;
    std::optional<std::vector<int>> keys;
    std::map<int, std::string> lines;  // line number -> "runs", "skipped", ...
};

struct FlashRegion {
    size_t start = 0;
    size_t end = 0;  // past the last byte
    std::string name;
};

struct ModelRow {
    ModelPlan plan;
    int exitCode = -1;
    std::vector<FlashRegion> flash;
    std::string endMessage;
    bool switchedOff = false;
    std::vector<std::string> flashFaults;  // kvrim-sim's flash-fault lines, without the tag
    std::vector<std::string> answered;     // the questions (box texts) that --answer answered
};

struct Output {
    int exitCode = -1;
    std::string text;
};

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

Output RunCommand(const std::string& command) {
    Output output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.text.append(buffer, got);
    int status = ::pclose(pipe);
    output.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

std::string ParseOptions(int argc, char** argv, MatrixOptions& options) {
    for (int index = 1; index < argc; ++index) {
        std::string name = argv[index];
        if (name == "--json") {
            options.json = true;
            continue;
        }
        if (index + 1 >= argc) return name + " needs a value";
        std::string value = argv[++index];
        if (name == "--stick")
            options.stick = value;
        else if (name == "--package")
            options.package = value;
        else if (name == "--model")
            options.models.push_back(value);
        else if (name == "--time-scale")
            options.timeScale = value;
        else if (name == "--answer" && (value == "yes" || value == "no"))
            options.answer = value;
        else
            return "unknown option " + name;
    }
    if (options.stick.empty() || options.package.empty()) return "--stick and --package are needed";
    return {};
}

// The plan lines of kvrim-pkgcheck: "prompt TEXT" (what the installer shows when it asks for the test keys;
// the key script waits for it), "model NAME PROFILE keys K1 K2 K3" and "line NAME NUMBER STATUS".
struct Plan {
    std::string keyPrompt = "Installer";
    std::vector<ModelPlan> models;
};

Plan ParsePlan(const std::string& text) {
    Plan result;
    std::vector<ModelPlan>& plans = result.models;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind, name;
        words >> kind >> name;
        if (kind == "prompt" && line.size() > 7) {
            result.keyPrompt = line.substr(7);
        } else if (kind == "model") {
            size_t keysAt = line.rfind(" keys");
            ModelPlan plan;
            plan.name = name;
            size_t profileAt = line.find(' ', line.find(' ') + 1) + 1;
            plan.profile = line.substr(profileAt, keysAt - profileAt);
            std::istringstream keys(line.substr(keysAt + 5));
            std::vector<int> numbers;
            for (int key; keys >> key;) numbers.push_back(key);
            if (numbers.size() == 3) plan.keys = numbers;
            plans.push_back(plan);
        } else if (kind == "line") {
            int number = 0;
            words >> number;
            std::string status;
            std::getline(words >> std::ws, status);
            for (ModelPlan& plan : plans)
                if (plan.name == name) plan.lines[number] = status;
        }
    }
    return result;
}

std::string RegionName(size_t start, const std::string& model) {
    switch (start) {
        case 0x0:
            return "BIOS image 1";
        case 0x8000:
        case 0x10000:
            return "BIOS image 2";
        case 0x40000:
            return model.rfind("KV_RIM_3_VM", 0) == 0 ? "FPGA" : "logo";
        case 0x150000:
            return "logo";
        case 0x340000:
            return "Windows CE image";
        default:
            return "flash";
    }
}

bool IsRegionStart(size_t at) {
    return at == 0x8000 || at == 0x10000 || at == 0x40000 || at == 0x150000 || at == 0x340000;
}

// The parts of the flash that are no longer erased.
std::vector<FlashRegion> WrittenRegions(const std::string& image, const std::string& model) {
    std::vector<FlashRegion> regions;
    size_t at = 0;
    while (at < image.size()) {
        while (at < image.size() && static_cast<uint8_t>(image[at]) == kErased) ++at;
        if (at >= image.size()) break;
        size_t end = at;
        while (end < image.size() && static_cast<uint8_t>(image[end]) != kErased) ++end;
        FlashRegion* last = regions.empty() ? nullptr : &regions.back();
        if (last && at - last->end < kRegionGap && !IsRegionStart(at))
            last->end = end;
        else
            regions.push_back({at, end, {}});
        at = end;
    }
    for (FlashRegion& region : regions) region.name = RegionName(region.start, model);
    return regions;
}

// The last text that the main window showed, and whether the terminal lost its power at the end.
void ReadTranscript(const std::string& transcript, ModelRow& row) {
    std::istringstream lines(transcript);
    std::string question;  // a box with two buttons that waits for its answer
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("text \"", 0) == 0 && line.size() > 7)
            row.endMessage = line.substr(6, line.size() - 7);
        size_t boxText = line.find(" text=\"");
        if (line.rfind("box ", 0) == 0 && boxText != std::string::npos) {
            row.endMessage = line.substr(boxText + 7, line.size() - boxText - 8);
            question = line.find(" buttons=ok ") == std::string::npos ? row.endMessage : std::string();
        } else if (line.rfind("answer ", 0) == 0 && !question.empty()) {
            row.answered.push_back(question);
            question.clear();
        }
        if (line == "power-off") row.switchedOff = true;
        if (line.rfind(kFlashFaultLine, 0) == 0)
            row.flashFaults.push_back(line.substr(sizeof kFlashFaultLine - 1));
    }
}

ModelRow RunModel(const MatrixOptions& options, const std::string& keyPrompt, const ModelPlan& plan,
                  const std::string& scratch) {
    ModelRow row;
    row.plan = plan;
    std::string state = scratch + "/" + plan.name;
    std::string command = Quote(ce::host::ExecutableDir() + "/kvrim-sim") + " --state " + Quote(state) +
                          " --profile " + Quote(plan.profile) + " --stick " + Quote(options.stick) +
                          " --auto " + Quote(options.package) + " --time-scale " + Quote(options.timeScale) +
                          " --max-time " + kMaxTime + " --await-timeout " + kMaxTime;
    if (!options.answer.empty()) command += " --answer " + options.answer;
    if (plan.keys) {
        std::string script = scratch + "/" + plan.name + ".keys";
        std::ofstream(script) << TestKeyScript(keyPrompt,
                                               {(*plan.keys)[0], (*plan.keys)[1], (*plan.keys)[2]});
        command += " --keys " + Quote(script);
    }
    Output run = RunCommand(command + " 2>/dev/null </dev/null");
    row.exitCode = run.exitCode;
    ReadTranscript(run.text, row);
    std::ifstream flash(state + "/nand.img", std::ios::binary);
    row.flash = WrittenRegions(std::string(std::istreambuf_iterator<char>(flash), {}), plan.name);
    return row;
}

std::vector<int> LinesWith(const ModelPlan& plan, const std::string& status) {
    std::vector<int> lines;
    for (const auto& [number, lineStatus] : plan.lines)
        if (lineStatus == status) lines.push_back(number);
    return lines;
}

std::string Hex(size_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%zx", value);
    return text;
}

std::string NumberList(const std::vector<int>& numbers, const char* separator) {
    std::string text;
    for (size_t index = 0; index < numbers.size(); ++index)
        text += (index ? separator : "") + std::to_string(numbers[index]);
    return text;
}

std::string Joined(const std::vector<std::string>& texts, const char* separator) {
    std::string joined;
    for (const std::string& text : texts) joined += (joined.empty() ? "" : separator) + text;
    return joined;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// "yes \"TEXT\", yes \"TEXT\"": the questions answered; "-" for none.
std::string Answered(const ModelRow& row, const std::string& answer) {
    std::string text;
    for (const std::string& question : row.answered)
        text += (text.empty() ? "" : ", ") + answer + " \"" + question + "\"";
    return text.empty() ? "-" : text;
}

void PrintText(const std::vector<ModelRow>& rows, const std::string& answer, std::ostream& out) {
    for (const ModelRow& row : rows) {
        std::vector<int> run = LinesWith(row.plan, "runs");
        std::vector<int> skipped = LinesWith(row.plan, "skipped");
        std::string flash;
        for (const FlashRegion& region : row.flash)
            flash +=
                (flash.empty() ? "" : ", ") + region.name + " " + Hex(region.start) + "-" + Hex(region.end);
        out << row.plan.name << ": lines run " << (run.empty() ? "-" : NumberList(run, ",")) << "; skipped "
            << (skipped.empty() ? "-" : NumberList(skipped, ",")) << "; flash "
            << (flash.empty() ? "-" : flash) << "; end \"" << row.endMessage << "\"; switched off "
            << (row.switchedOff ? "yes" : "no") << "; flash fault "
            << (row.flashFaults.empty() ? "-" : Joined(row.flashFaults, "; "));
        if (!answer.empty()) out << "; answered " << Answered(row, answer);
        out << "\n";
    }
}

void PrintJson(const std::vector<ModelRow>& rows, const std::string& answer, std::ostream& out) {
    out << "[";
    for (size_t index = 0; index < rows.size(); ++index) {
        const ModelRow& row = rows[index];
        out << (index ? "," : "") << "{\"model\":" << JsonString(row.plan.name) << ",\"run\":["
            << NumberList(LinesWith(row.plan, "runs"), ",") << "],\"skipped\":["
            << NumberList(LinesWith(row.plan, "skipped"), ",") << "],\"flash\":[";
        for (size_t region = 0; region < row.flash.size(); ++region)
            out << (region ? "," : "") << "{\"name\":" << JsonString(row.flash[region].name)
                << ",\"start\":" << row.flash[region].start << ",\"end\":" << row.flash[region].end << "}";
        out << "],\"end\":" << JsonString(row.endMessage)
            << ",\"switchedOff\":" << (row.switchedOff ? "true" : "false") << ",\"flashFaults\":[";
        for (size_t fault = 0; fault < row.flashFaults.size(); ++fault)
            out << (fault ? "," : "") << JsonString(row.flashFaults[fault]);
        out << "],\"answered\":[";
        for (size_t question = 0; !answer.empty() && question < row.answered.size(); ++question)
            out << (question ? "," : "") << "{\"answer\":" << JsonString(answer)
                << ",\"question\":" << JsonString(row.answered[question]) << "}";
        out << "],\"exitCode\":" << row.exitCode << "}";
    }
    out << "]\n";
}

// A scratch folder for the terminals of one matrix, removed at the end.
class Scratch {
  public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "kvrim_matrix_XXXXXX").string();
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

}  // namespace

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
                              Quote(options.stick) + " --plan " + Quote(options.package);
    for (const std::string& model : options.models) planCommand += " --model " + Quote(model);
    Output plan = RunCommand(planCommand + " 2>&1");
    if (plan.exitCode == kExitUsage || plan.exitCode < 0) {
        // The checker refuses a package the installer would not start, and a stick or model it can't read.
        std::cerr << "kvrim-sim matrix: " << (plan.text.empty() ? "the stick can't be checked\n" : plan.text);
        return kExitUsage;
    }
    Scratch scratch;
    if (scratch.Path().empty()) return kExitRunFailed;
    std::vector<ModelRow> rows;
    Plan parsed = ParsePlan(plan.text);
    for (const ModelPlan& model : parsed.models)
        rows.push_back(RunModel(options, parsed.keyPrompt, model, scratch.Path()));
    if (options.json)
        PrintJson(rows, options.answer, std::cout);
    else
        PrintText(rows, options.answer, std::cout);
    for (const ModelRow& row : rows)
        if (row.exitCode < 0 || row.exitCode == kExitUsage || row.exitCode == kExitScriptFailed ||
            row.exitCode == kExitNoProgram)
            return kExitRunFailed;
    for (const ModelRow& row : rows)
        if (!row.flashFaults.empty()) return kExitFlashFault;
    return 0;
}

}  // namespace kvsim
