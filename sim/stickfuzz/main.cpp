// kvrim-stickfuzz: generated sticks run on fresh simulated terminals, each run checked against the
// invariants every run must meet and against what kvrim-pkgcheck predicted for it.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "platform/host.h"
#include "sim/help/program_help.h"
#include "sim/pkgcheck/terminal_model.h"
#include "sim/stickfuzz/run_check.h"
#include "sim/stickfuzz/shrink.h"
#include "sim/stickfuzz/stick_generator.h"

namespace fs = std::filesystem;

namespace {

constexpr char kUsage[] =
    "usage: kvrim-stickfuzz [--count N] [--seed S] [--model NAME ...] [--keep DIR] [--time-limit SECONDS] "
    "[--jobs N]\n"
    "       kvrim-stickfuzz --replay DIR [--time-limit SECONDS]\n";
constexpr char kHelp[] =
    "Generates install sticks from seeds, runs one package of each in automatic mode on a fresh simulated\n"
    "terminal (kvrim-sim) and checks the run: no crash, no flash fault, a sound parameter block, whole\n"
    "protocol files, nothing changed outside the terminal and the stick, and what kvrim-pkgcheck predicted.\n"
    "  --count N             number of sticks (default 100)\n"
    "  --seed S              seed of the first stick; stick i has seed S + i (default 1)\n"
    "  --model NAME ...      models to pick from (default: every terminal profile)\n"
    "  --keep DIR            copy each failing run (stick, terminal, transcript) to DIR/seedS\n"
    "  --time-limit SECONDS  real time a run may take (default 60); a run that takes it fails\n"
    "  --jobs N              runs at once (default 2)\n"
    "  --replay DIR          run the regression stick kept in DIR instead of generated ones\n"
    "  -h, --help            this text\n"
    "  --version             the program's version\n"
    "Prints one line per broken check, `seed S model M package P: ...`, and last `N sticks, F failures`.\n"
    "Exit code: 0 when every run was sound, 1 with failures, 2 when the command line is wrong.\n";

// These defaults match the help text; ParseOptions bounds count to 1..1e9 and jobs to 1..64.
struct Options {
    uint64_t count = 100;
    uint64_t seed = 1;
    std::vector<std::string> models;
    std::string keepDir;
    std::string replayDir;  // a regression stick to replay instead of generated ones
    double timeLimit = 60;
    unsigned jobs = 2;
};

// Accepts only text that strtod consumes whole and that lies within [low, high]: "5x" and "" fail,
// while "1e3" gives 1000.
bool ParseNumber(const char* text, double low, double high, double* value) {
    char* end = nullptr;
    *value = std::strtod(text, &end);
    return end != text && *end == '\0' && *value >= low && *value <= high;
}

// Every option takes a value, so an option given as the last argument fails the whole line.
// --model also takes the following arguments up to one that starts with '-', as in --model A B
// --jobs 4. An unknown option or an out-of-range number fails too.
bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        double number = 0;
        // Numbers are range-checked as doubles. The seed is then reread with strtoull, so a seed
        // above 2^53 keeps every digit.
        if (option == "--count" && ParseNumber(value, 1, 1e9, &number))
            options->count = static_cast<uint64_t>(number);
        else if (option == "--seed" && ParseNumber(value, 0, 1.8e19, &number))
            options->seed = std::strtoull(value, nullptr, 10);
        else if (option == "--time-limit" && ParseNumber(value, 1, 86400, &number))
            options->timeLimit = number;
        else if (option == "--jobs" && ParseNumber(value, 1, 64, &number))
            options->jobs = static_cast<unsigned>(number);
        else if (option == "--keep")
            options->keepDir = value;
        else if (option == "--replay")
            options->replayDir = value;
        else if (option == "--model") {
            options->models.push_back(value);
            while (i + 1 < argc && argv[i + 1][0] != '-') options->models.push_back(argv[++i]);
        } else
            return false;
    }
    return true;
}

// kvrim-sim is taken from the folder of this executable, found through the Linux /proc/self/exe
// link.
std::string SimulatorPath() {
    return (fs::read_symlink("/proc/self/exe").parent_path() / "kvrim-sim").string();
}

}  // namespace

int main(int argc, char** argv) {
    // When the help or version was asked for, its exit code is returned at once.
    if (auto answered =
            kvsim::AnswerHelpOrVersion(argc, argv, "kvrim-stickfuzz", std::string(kUsage) + kHelp))
        return *answered;
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::cerr << kUsage;
        return 2;
    }
    // Every --model name must be a known profile. Giving none means all of them, and an unknown
    // one is a command-line error (exit 2).
    std::vector<std::string> known = pkgcheck::AllModelNames();
    if (options.models.empty()) options.models = known;
    for (const std::string& model : options.models) {
        if (std::find(known.begin(), known.end(), model) == known.end()) {
            std::cerr << "kvrim-stickfuzz: no terminal profile named " << model << "\n";
            return 2;
        }
    }
    // The runs' terminals are thrown away: where their files never wait for a disk.
    std::string pattern = ce::host::ThrowawayFolderBase() + "/kvrim-stickfuzz-XXXXXX";
    // mkdtemp replaces the XXXXXX in the string's own buffer, so pattern then holds the folder's
    // real name.
    if (!mkdtemp(pattern.data())) {
        std::cerr << "kvrim-stickfuzz: can't make a scratch folder in " << ce::host::ThrowawayFolderBase()
                  << "\n";
        return 2;
    }
    fs::path scratch = pattern;
    // A replay runs one kept stick in the scratch folder's replay subfolder and reports it as one
    // stick, whether it fails or not.
    if (!options.replayDir.empty()) {
        stickfuzz::RunSettings settings{SimulatorPath(), (scratch / "replay").string(), options.timeLimit};
        std::vector<std::string> found = stickfuzz::ReplayRegressionStick(options.replayDir, settings);
        for (const std::string& failure : found)
            std::cout << options.replayDir << ": " << failure << std::endl;
        std::error_code error;
        fs::remove_all(scratch, error);
        std::cout << "1 sticks, " << (found.empty() ? 0 : 1) << " failures" << std::endl;
        return found.empty() ? 0 : 1;
    }
    std::mutex checkerLock, outputLock;
    // next hands each index from 0 to count - 1 to exactly one job, and all jobs share failures.
    std::atomic<uint64_t> next{0}, failures{0};
    auto worker = [&](unsigned job) {
        // Each job reuses its own run<job> folder, cleared before every stick. With --seed 10 and
        // --count 3, the jobs run seeds 10, 11 and 12 between them.
        for (uint64_t index = next++; index < options.count; index = next++) {
            uint64_t seed = options.seed + index;
            fs::path work = scratch / ("run" + std::to_string(job));
            fs::remove_all(work);
            stickfuzz::GeneratedStick stick;
            stickfuzz::Prediction prediction;
            {
                // The checker makes this process a terminal of the model: one check at a time.
                std::lock_guard<std::mutex> hold(checkerLock);
                stick = stickfuzz::GenerateStick(seed, (work / "stick").string(), options.models);
                prediction =
                    stickfuzz::PredictRun((work / "stick").string(), stick, (work / "check").string());
            }
            // The run itself happens outside the checker lock, so this is where the jobs overlap.
            stickfuzz::RunSettings settings{SimulatorPath(), work.string(), options.timeLimit};
            std::vector<std::string> found = stickfuzz::RunAndCheck(settings, stick, prediction);
            // A sound run leaves its folder behind for the next stick to clear.
            if (found.empty()) continue;
            failures++;
            // The output lock keeps one failing stick's lines together, and with --keep it covers
            // the copy as well.
            std::unique_lock<std::mutex> hold(outputLock);
            for (const std::string& failure : found)
                std::cout << "seed " << seed << " model " << stick.model << " package " << stick.autoPackage
                          << ": " << failure << std::endl;
            if (!options.keepDir.empty()) {
                fs::path kept = fs::path(options.keepDir) / ("seed" + std::to_string(seed));
                fs::create_directories(kept);
                std::error_code error;
                fs::copy(work, kept, fs::copy_options::recursive | fs::copy_options::overwrite_existing,
                         error);
                // The checker's scratch folder is left out of the kept copy, and copy errors only
                // go to the error code.
                fs::remove_all(kept / "check", error);
                // Output is released before shrinking, so other jobs can print while this one
                // shrinks.
                hold.unlock();
                // The failure shrunk into a regression stick beside the run.
                std::string shrunk = (work / "shrunk").string();
                {
                    // The shrunk copy starts as the same seed's stick, regenerated into
                    // work/shrunk under the checker lock like any generation. ShrinkStick is
                    // handed that same lock.
                    std::lock_guard<std::mutex> generating(checkerLock);
                    stickfuzz::GenerateStick(seed, shrunk, options.models);
                }
                stickfuzz::ShrinkStick(shrunk, stick, found[0], settings, checkerLock);
                // The regression stick goes to DIR/seedS/regression, together with the first
                // failure found.
                stickfuzz::WriteRegressionStick((kept / "regression").string(), shrunk, stick, found[0]);
            }
        }
    };
    std::vector<std::thread> jobs;
    // Exactly --jobs threads run the worker, and all of them are joined before the scratch folder
    // is removed.
    for (unsigned job = 0; job < options.jobs; ++job) jobs.emplace_back(worker, job);
    for (std::thread& job : jobs) job.join();
    std::error_code error;
    fs::remove_all(scratch, error);
    // Exit 1 when any stick failed, otherwise 0.
    std::cout << options.count << " sticks, " << failures << " failures" << std::endl;
    return failures > 0 ? 1 : 0;
}
