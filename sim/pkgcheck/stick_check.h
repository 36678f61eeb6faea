// The stick check: every package of a stick read with the installer's own readers, each line judged for each
// terminal model as the installer and the flash worker would judge it there, the language file and the
// terminal identification files checked against what the packages and the models need.
#pragma once
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/pkgcheck/identification.h"

namespace pkgcheck {

// One thing that would go wrong; `models` is empty when it goes wrong on every model.
struct Problem {
    std::string file;  // the stick file that has it, "Install_CE\install.ini"
    int line = 0;      // 0: the file as a whole
    std::vector<std::string> models;
    std::string message;
};

// What a [command] line does on a model.
constexpr char kStatusRuns[] = "runs";
constexpr char kStatusSkipped[] = "skipped";
constexpr char kStatusIgnored[] = "ignored";
constexpr char kStatusRefuses[] = "refuses the package";
constexpr char kStatusNotReached[] = "not reached";

// What a [command] line does on each model (one of the statuses above).
struct LineRow {
    std::string file;
    std::string package;
    int line = 0;
    std::string text;
    std::map<std::string, std::string> status;  // by model name
    std::set<std::string> endsRun;              // the models where the line runs and the run ends with it
};

struct StickReport {
    bool readable = false;
    std::string error;  // why the stick could not be read
    std::vector<std::string> models;
    std::vector<Problem> problems;
    std::vector<LineRow> lines;
    std::vector<std::string> packages;   // package folders in the order of the installer's list
    std::set<std::string> withoutLines;  // package folders whose [command] section gives no line at all
    std::map<std::string, std::optional<TestKeys>> identificationKeys;  // by model name
    std::set<std::string> unidentified;  // models the installer can't identify: it shows its Info screen
    std::map<std::string, std::string> profiles;  // host path by model name
    std::string keyPrompt;  // the first line of the status text that asks for the test keys
};

struct CheckOptions {
    std::string stickDir;
    std::vector<std::string> models;  // empty: every profile
    std::string scratchDir;           // scratch terminals are made below it
};

StickReport CheckStick(const CheckOptions& options);

// Exit code of kvrim-pkgcheck: 0 clean, 1 with problems, 2 when the stick could not be read.
int ExitCodeOf(const StickReport& report);

}  // namespace pkgcheck
