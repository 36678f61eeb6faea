// kvrim-worker: one call of the flash worker library KVinstaller.dll on a simulated terminal.
//   kvrim-worker [options] -- COMMANDLINE     runs the worker; prints its text and exits 1, or exits 0;
//                                             4 (with the flash-fault lines on standard error) when the
//                                             operation wrote outside its part of the flash
//   kvrim-worker [options] --info [TEXT]      prints the information report
//   kvrim-worker [options] --usage            prints the worker's command-line help
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "flashworker/kvinstaller_api.h"
#include "platform/library.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "sim/frontend/option_values.h"
#include "sim/frontend/terminal_start.h"
#include "sim/help/program_help.h"
#include "sim/terminal/flash_map.h"

namespace {

// Printed after every complaint of Fail, as well as by the help answer.
constexpr char kUsage[] =
    "usage: kvrim-worker [--state DIR] [--profile FILE] [--stick DIR] [--set section.key=value]...\n"
    "                    [--time-scale X] [--mode N] [--name TEXT] [--answer yes|no] [--pixels FILE]\n"
    "                    (-- COMMANDLINE | --info [TEXT] | --usage)\n"
    "Calls the flash worker library KVinstaller.dll once on a simulated KV-RIM terminal, as the installer "
    "does.\n"
    "  -- COMMANDLINE     the worker's command line (-f, -a, -w, -b, -l with their operands, -e before "
    "them)\n"
    "  --info [TEXT]      prints the information report, TEXT as the caller's extra text\n"
    "  --usage            prints the worker library's own command-line help\n"
    "  --state DIR        the terminal's state folder (default ./terminal), made from the profile when new\n"
    "  --profile FILE     the profile a new state folder is made from (default: the KV_RIM_3_VM profile)\n"
    "  --stick DIR        the host folder mounted as the stick\n"
    "  --set SECTION.KEY=VALUE  overrides a value of the profile (repeatable)\n"
    "  --time-scale X     platform waits and timers run X times as long (1e-07 to 1000)\n"
    "  --mode N           the terminal variant that the installer passes, 0 to 4 (default 1)\n"
    "  --name TEXT        the terminal serial identifier passed to the worker (default: none)\n"
    "  --answer yes|no    the answer to a question box of the worker (default no)\n"
    "  --pixels FILE      bytes passed as the logo pixels\n"
    "  -h, --help         prints this text\n"
    "  --version          prints the program's version\n"
    "Exit codes: 0 the worker returned no text; 1 it returned one (printed); 2 a wrong command line or "
    "settings,\n"
    "or the library could not be loaded; 4 the operation wrote outside its part of the flash.\n";

// The terminal variants that the installer tells the worker (0 to 4).
constexpr long long kLastTerminalVariant = 4;

enum class Action { Worker, Info, Usage };

// The worker wrote outside the part of the flash that its operation may write.
constexpr int kExitFlashFault = 4;

// The parsed command line; the defaults here apply when an option is absent.
struct Options {
    std::string state = "./terminal";
    std::optional<std::string> profile;
    std::optional<std::string> stick;
    std::vector<std::string> overrides;
    std::optional<std::string> timeScale;
    // Kept within 0 to kLastTerminalVariant by ReadInteger.
    int mode = 1;
    std::optional<std::string> name;
    std::string answer = "no";
    // Its presence, not the size of pixels, decides whether the worker receives a pixel pointer at
    // all.
    std::optional<std::string> pixelsFile;
    std::vector<uint8_t> pixels;
    Action action = Action::Worker;
    std::optional<std::string> text;  // the worker command line, or the report's extra text
};

// Returns false so that the parser can end with "return Fail(...)".
bool Fail(const std::string& message) {
    std::fprintf(stderr, "kvrim-worker: %s\n%s", message.c_str(), kUsage);
    return false;
}

bool ParseArguments(int argc, char** argv, Options& options) {
    bool haveAction = false;
    std::string complaint;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Consumes the next argument as the operand; with none left it returns false, and the
        // option falls through to the "unknown or incomplete" branch.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        // Every argument after "--" is joined with single spaces into the worker's command line,
        // and parsing stops here. Later "--info" or "--usage" words therefore belong to that line,
        // and a bare "--" gives an empty command line.
        if (arg == "--") {
            std::string line;
            for (int j = i + 1; j < argc; ++j) line += (j > i + 1 ? " " : "") + std::string(argv[j]);
            options.action = Action::Worker;
            options.text = line;
            return true;
        } else if (arg == "--info") {
            options.action = Action::Info;
            haveAction = true;
            // The next argument becomes TEXT unless it starts with "--", so a TEXT beginning with
            // "--" cannot be passed.
            if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) options.text = argv[++i];
        } else if (arg == "--usage") {
            options.action = Action::Usage;
            haveAction = true;
        } else if (arg == "--state" && value(v)) {
            options.state = v;
        } else if (arg == "--profile" && value(v)) {
            options.profile = v;
        } else if (arg == "--stick" && value(v)) {
            options.stick = v;
        } else if (arg == "--set" && value(v)) {
            options.overrides.push_back(v);
        } else if (arg == "--time-scale" && value(v)) {
            if (!kvsim::ReadTimeScale(arg, v, complaint)) return Fail(complaint);
            options.timeScale = v;
        } else if (arg == "--mode" && value(v)) {
            auto mode = kvsim::ReadInteger(arg, v, 0, kLastTerminalVariant, complaint);
            if (!mode) return Fail(complaint);
            options.mode = static_cast<int>(*mode);
        } else if (arg == "--name" && value(v)) {
            options.name = v;
        } else if (arg == "--answer" && value(v)) {
            if (v != "yes" && v != "no") return Fail("--answer takes yes or no");
            options.answer = v;
        } else if (arg == "--pixels" && value(v)) {
            auto pixels = kvsim::ReadInputFile(arg, v, complaint);
            if (!pixels) return Fail(complaint);
            options.pixelsFile = v;
            options.pixels.assign(pixels->begin(), pixels->end());
        } else {
            return Fail("unknown or incomplete option " + arg);
        }
    }
    // Reached only when no "--" was seen; "--info" or "--usage" alone are enough.
    if (!haveAction) return Fail("no command line after --");
    return true;
}

void SetEnvironment(const Options& options) {
    setenv("KVRIM_STATE", options.state.c_str(), 1);
    if (options.profile) setenv("KVRIM_PROFILE", options.profile->c_str(), 1);
    if (options.stick) setenv("KVRIM_STICK", options.stick->c_str(), 1);
    if (!options.overrides.empty()) {
        std::string joined;
        // The overrides are joined with ';' in the order the --set options were given.
        for (const std::string& setting : options.overrides) joined += (joined.empty() ? "" : ";") + setting;
        setenv("KVRIM_SET", joined.c_str(), 1);
    }
    if (options.timeScale) setenv("KVRIM_TIME_SCALE", options.timeScale->c_str(), 1);
    setenv("KVRIM_BOX_ANSWER", options.answer.c_str(), 1);
    ce::ResetTerminal();
}

void PrintUtf8(FILE* out, const char16_t* text) {
    std::string bytes = ce::ToUtf8(text);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    // A newline is added only when the text lacks one, so an empty result prints a lone newline.
    if (bytes.empty() || bytes.back() != '\n') std::fputc('\n', out);
}

// The worker reads logo pixels in memory up to the size of the logo it writes: the display's (a rebuilt slot)
// or the one that the three numbers after "-l" ask for. A shorter pixels file is padded with zero bytes so
// that the worker never reads past what this program holds, as the installer's logo commands guarantee.
size_t LogoPixelBound(const std::string& commandLine) {
    // The display's logo size at 2 bytes per pixel, e.g. 800 x 480 gives 768000 bytes.
    size_t bound = static_cast<size_t>(ce::ScreenWidth()) * ce::ScreenHeight() * 2;
    size_t at = commandLine.find("-l");
    if (at == std::string::npos) return bound;
    unsigned long long height = 0, width = 0, depth = 0;
    // The numbers are read as height, width, depth; "-l 480 800 24" gives 480 * 800 * 2 = 768000.
    // The limits below 65536 keep the product within range, and the bound only ever grows.
    if (std::sscanf(commandLine.c_str() + at + 2, "%llu %llu %llu", &height, &width, &depth) == 3 &&
        height < (1u << 16) && width < (1u << 16))
        bound = std::max<size_t>(bound, static_cast<size_t>(height * width * 2));
    return bound;
}

int RunWorker(const ce::Library& library, const Options& options) {
    auto worker = library.Function<KVRIMInstDllWorkerFn>(kWorkerExportName);
    if (!worker) return std::fprintf(stderr, "kvrim-worker: %s missing\n", kWorkerExportName), 2;
    std::vector<uint8_t> pixels = options.pixels;
    // Padding applies only when a pixels file was given; without one the worker gets a null
    // pointer.
    if (options.pixelsFile)
        pixels.resize(std::max(pixels.size(), LogoPixelBound(options.text.value_or(""))), 0);
    ce::WString commandLine = ce::FromUtf8(options.text.value_or(""));
    std::optional<ce::WString> name;
    if (options.name) name = ce::FromUtf8(*options.name);
    int32_t registryBackupDone = 0;
    // Taken before the call, so only fault lines written during this call are reported.
    const uint64_t eventsBefore = kvsim::EventsEnd();
    const char16_t* result = worker(options.pixelsFile ? pixels.data() : nullptr, commandLine.c_str(),
                                    options.mode, name ? name->c_str() : nullptr, &registryBackupDone);
    // Goes to standard error, so standard output carries only the worker's text.
    if (registryBackupDone) std::fputs("registry backup stored\n", stderr);
    if (result) PrintUtf8(stdout, result);
    const std::vector<std::string> faults = kvsim::FlashFaultsSince(eventsBefore);
    for (const std::string& fault : faults) std::fprintf(stderr, "%s\n", fault.c_str());
    // A flash fault outranks the text result: exit 4 even when the worker also returned text.
    if (!faults.empty()) return kExitFlashFault;
    return result ? 1 : 0;
}

int RunInfo(const ce::Library& library, const Options& options) {
    auto info = library.Function<KVRIMInstDllInfoFn>(kInfoExportName);
    auto release = library.Function<KVRIMInstDllFreeInfoFn>(kFreeInfoExportName);
    // Either export missing ends with exit 2.
    if (!info || !release) return std::fprintf(stderr, "kvrim-worker: %s missing\n", kInfoExportName), 2;
    std::optional<ce::WString> extra;
    if (options.text) extra = ce::FromUtf8(*options.text);
    char16_t* report = info(extra ? extra->c_str() : nullptr);
    if (!report) return std::fputs("kvrim-worker: no report\n", stderr), 2;
    std::string bytes = ce::ToUtf8(report);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    // The report came from the library, so its own free export releases it, after it has been
    // copied out as UTF-8.
    release(report);
    return 0;
}

// The terminal as the options ask for it, checked before anything is created, and held for this call.
bool StartTerminal(const Options& options) {
    // The state folder is held only after the options have passed the check, and no problem text
    // means success.
    std::string problem =
        kvsim::TerminalStartProblem({options.state, options.profile, options.stick, options.overrides});
    if (problem.empty()) problem = kvsim::HoldStateFolder(options.state);
    if (problem.empty()) return true;
    std::fprintf(stderr, "kvrim-worker: %s\n", problem.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Help and version are answered before any parsing or terminal start.
    if (auto answered = kvsim::AnswerHelpOrVersion(argc, argv, "kvrim-worker", kUsage)) return *answered;
    Options options;
    // Both failures exit 2, before the environment is set or the library is loaded.
    if (!ParseArguments(argc, argv, options) || !StartTerminal(options)) return 2;
    SetEnvironment(options);
    // Loaded only after the environment variables are set.
    ce::Library library(kWorkerLibraryName);
    if (!library.IsLoaded()) {
        std::fprintf(stderr, "kvrim-worker: cannot load %s\n", ce::ToUtf8(kWorkerLibraryName).c_str());
        return 2;
    }
    // The terminal is switched on before the call: its devices are prepared as the profile says.
    ce::Terminal();
    switch (options.action) {
        case Action::Info:
            return RunInfo(library, options);
        case Action::Usage: {
            auto help = library.Function<KVRIMInstDllHelpFn>(kHelpExportName);
            // A missing help export exits 2 without a message.
            if (!help) return 2;
            help();
            return 0;
        }
        case Action::Worker:
            break;
    }
    // Only Action::Worker leaves the switch, so every other action has returned by now.
    return RunWorker(library, options);
}
