/*
 * Shrinks a failing stick by trying smaller copies of it and keeping each copy whose run still
 * shows the same failure kind; it also writes and replays regression sticks. Shrinker works in
 * four phases: it drops top-level entries other than Terminal and the auto package, then drops
 * [command] lines, then drops the other files of the package and of Terminal, then halves package
 * files. Each attempt copies the best stick into a candidate, changes it, and runs it through
 * StillFails; a candidate that still fails is renamed over the best stick. Every phase starts from
 * what the phases before it kept, and all phases share one budget of kMostRuns runs.
 */
#include "sim/stickfuzz/shrink.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/host.h"

namespace fs = std::filesystem;

namespace stickfuzz {
namespace {

// Enough runs to take a stick of three packages down to its failing line and files.
constexpr size_t kMostRuns = 80;
// Files are halved while the failure stays, down to this size.
constexpr uintmax_t kSmallFile = 512;

// An unreadable or missing file reads as empty text.
std::string ReadAll(const fs::path& path) { return ce::host::ReadWholeFile(path.string()).value_or(""); }

// The description file of the package: install.ini, or install_backup_restore.ini of a backup package.
fs::path DescriptionFile(const fs::path& package) {
    fs::path install = package / "install.ini";
    // Falls back to the backup name without checking that this file exists.
    return fs::exists(install) ? install : package / "install_backup_restore.ini";
}

// The lines of a description file; the [command] lines are those behind its header.
struct Description {
    std::vector<std::string> lines;
    // The index just past the last line that starts with "[command]", compared without regard to
    // case. It stays 0 when no header exists, and then every line counts as a command line.
    size_t firstCommand = 0;
};

Description ReadDescription(const fs::path& file) {
    Description description;
    std::istringstream in(ReadAll(file));
    for (std::string line; std::getline(in, line);) {
        description.lines.push_back(line);
        std::string lower = line;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.rfind("[command]", 0) == 0) description.firstCommand = description.lines.size();
    }
    return description;
}

void WriteDescription(const fs::path& file, const Description& description) {
    std::ofstream out(file, std::ios::binary);
    // getline keeps a trailing '\r', so lines written back with "\n" keep their CR LF ends.
    for (const std::string& line : description.lines) out << line << "\n";
}

// Holds the best stick so far (the caller's stickDir, changed in place) and the failure kind that
// a candidate must reproduce.
class Shrinker {
  public:
    Shrinker(const fs::path& stickDir, const GeneratedStick& stick, const std::string& failure,
             const RunSettings& settings, std::mutex& checkerLock)
        : best_(stickDir),
          stick_(stick),
          kind_(FailureKind(failure)),
          settings_(settings),
          checkerLock_(checkerLock),
          candidate_(fs::path(settings.workDir) / "candidate") {}

    // Each entry list is taken before the removals of its phase. A path removed by an earlier kept
    // try is simply absent in the copy, so remove_all on it removes nothing.
    size_t Run() {
        fs::path package = best_ / stick_.autoPackage;
        for (const fs::directory_entry& entry : Entries(best_))
            if (entry.path().filename() != "Terminal" && entry.path() != package)
                Try([&](const fs::path& stick) { fs::remove_all(stick / entry.path().filename()); });
        ShrinkLines();
        for (const fs::path& folder : {package, best_ / "Terminal"})
            for (const fs::directory_entry& entry : Entries(folder))
                if (entry.path() != DescriptionFile(package) && entry.path().filename() != "language.ini")
                    Try([&](const fs::path& stick) { fs::remove_all(Relocated(entry.path(), stick)); });
        for (const fs::directory_entry& entry : Entries(package)) {
            if (!entry.is_regular_file()) continue;
            // For example, a 10000-byte file tries 5000, 2500, 1250 and 625 bytes; 312 is below
            // kSmallFile, so the loop stops there. The first size that loses the failure, or an
            // exhausted budget, also ends the halving.
            for (uintmax_t size = entry.file_size() / 2; size >= kSmallFile; size /= 2)
                if (!Try([&](const fs::path& stick) {
                        fs::resize_file(Relocated(entry.path(), stick), size);
                    }))
                    break;
        }
        std::error_code error;
        // Leaves only the best stick behind.
        fs::remove_all(candidate_, error);
        return runs_;
    }

  private:
    // The [command] lines, each left out in turn from the last to the first.
    void ShrinkLines() {
        const fs::path file = DescriptionFile(best_ / stick_.autoPackage);
        // The file is read again on every step because a kept removal shortens it. Working from
        // the last line down means that erasing a line shifts only lines that were already tried.
        // For example, with firstCommand 3 and 5 lines, index 4 is tried first, then index 3.
        for (size_t index = ReadDescription(file).lines.size();
             index-- > ReadDescription(file).firstCommand;) {
            Try([&](const fs::path& stick) {
                fs::path copy = Relocated(file, stick);
                Description description = ReadDescription(copy);
                description.lines.erase(description.lines.begin() + static_cast<std::ptrdiff_t>(index));
                WriteDescription(copy, description);
            });
        }
    }

    static std::vector<fs::directory_entry> Entries(const fs::path& folder) {
        std::vector<fs::directory_entry> entries;
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
            entries.push_back(entry);
        // The directory listing order is unspecified; sorting makes the order of attempts the same
        // from run to run.
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    // The path in `stick` of a path in the best stick so far.
    fs::path Relocated(const fs::path& path, const fs::path& stick) const {
        // Maps a path under best_ to the same place under `stick`, e.g. best_/Install_P0/a.bin
        // becomes stick/Install_P0/a.bin.
        return stick / fs::relative(path, best_);
    }

    // Applies `change` to a copy of the best stick; keeps the copy when its run still fails the same way.
    bool Try(const std::function<void(const fs::path&)>& change) {
        // Once the budget is spent, every try fails without a run; this also ends the halving
        // loops.
        if (runs_ >= kMostRuns) return false;
        std::error_code error;
        fs::remove_all(candidate_, error);
        fs::copy(best_, candidate_, fs::copy_options::recursive, error);
        change(candidate_);
        // A candidate that no longer fails is left in place; the next Try removes it first.
        if (!StillFails()) return false;
        fs::remove_all(best_, error);
        fs::rename(candidate_, best_, error);
        // Reports success only when the rename succeeded.
        return !error;
    }

    bool StillFails() {
        ++runs_;
        fs::path work(settings_.workDir);
        std::error_code error;
        // Clears the previous run's stick, state, checker scratch and sentinel, so nothing of the
        // last run leaks into this one.
        for (const char* part : {"stick", "state", "check", "sentinel"}) fs::remove_all(work / part, error);
        fs::copy(candidate_, work / "stick", fs::copy_options::recursive, error);
        Prediction prediction;
        {
            // The lock serializes only the prediction across threads that share it; the run itself
            // goes on without the lock.
            std::lock_guard<std::mutex> hold(checkerLock_);
            prediction = PredictRun((work / "stick").string(), stick_, (work / "check").string());
        }
        std::vector<std::string> failures = RunAndCheck(settings_, stick_, prediction);
        // Compares kinds, not texts: a smaller stick changes the line counts and sizes in the
        // message.
        return std::any_of(failures.begin(), failures.end(),
                           [&](const std::string& found) { return FailureKind(found) == kind_; });
    }

    // Starts as the caller's stickDir, so the shrunk result ends up in that same folder.
    fs::path best_;
    const GeneratedStick& stick_;
    std::string kind_;
    const RunSettings& settings_;
    std::mutex& checkerLock_;
    fs::path candidate_;
    // Counts StillFails calls; Run returns it.
    size_t runs_ = 0;
};

// Returns the rest of the first line that starts with `key` and a space, e.g. "seed 42" gives
// "42"; returns empty when no line matches.
std::string Value(const std::string& about, const std::string& key) {
    std::istringstream in(about);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

}  // namespace

std::string FailureKind(const std::string& failure) {
    std::string kind;
    for (char c : failure)
        if (!std::isdigit(static_cast<unsigned char>(c))) kind += c;
    return kind;
}

size_t ShrinkStick(const std::string& stickDir, const GeneratedStick& stick, const std::string& failure,
                   const RunSettings& settings, std::mutex& checkerLock) {
    return Shrinker(stickDir, stick, failure, settings, checkerLock).Run();
}

void WriteRegressionStick(const std::string& dir, const std::string& stickDir, const GeneratedStick& stick,
                          const std::string& failure) {
    fs::create_directories(dir);
    std::error_code error;
    // The old stick is removed first, since a recursive copy without overwrite options fails on
    // files that already exist. The copy below throws on error.
    fs::remove_all(fs::path(dir) / "stick", error);
    fs::copy(stickDir, fs::path(dir) / "stick", fs::copy_options::recursive);
    std::ofstream about(fs::path(dir) / kAboutFile);
    // One "key value" line each, in the form that Value reads back. The variant lines are written
    // for people reading the file; the replay does not read them.
    about << "model " << stick.model << "\npackage " << stick.autoPackage << "\nseed " << stick.seed
          << "\nfailure " << failure << "\n";
    for (const std::string& variant : stick.variants) about << "variant " << variant << "\n";
}

std::vector<std::string> ReplayRegressionStick(const std::string& dir, const RunSettings& settings) {
    std::string about = ReadAll(fs::path(dir) / kAboutFile);
    GeneratedStick stick;
    stick.model = Value(about, "model");
    stick.autoPackage = Value(about, "package");
    // A missing or non-numeric seed gives 0.
    stick.seed = std::strtoull(Value(about, "seed").c_str(), nullptr, 10);
    if (stick.model.empty() || stick.autoPackage.empty() || !fs::is_directory(fs::path(dir) / "stick"))
        return {"no regression stick in " + dir + " (a stick folder and " + kAboutFile +
                " naming model, package and seed)"};
    // Only the auto package is named, since the about text records no other.
    stick.packages = {stick.autoPackage};
    fs::path work(settings.workDir);
    std::error_code error;
    // The whole work folder is cleared, not just the parts that StillFails clears.
    fs::remove_all(work, error);
    fs::create_directories(work);
    // The run writes its protocol onto the stick: it runs on a copy.
    fs::copy(fs::path(dir) / "stick", work / "stick", fs::copy_options::recursive);
    // Called without a checker lock, unlike the runs during shrinking.
    Prediction prediction = PredictRun((work / "stick").string(), stick, (work / "check").string());
    return RunAndCheck(settings, stick, prediction);
}

}  // namespace stickfuzz
