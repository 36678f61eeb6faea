// kvrim-pkgcheck STICK [--model NAME ...] [--json]: checks an install stick before it goes out, reading every
// package with the installer's own readers and judging each line on each terminal model. Exit code 0 when
// clean, 1 with problems, 2 when the stick can't be read or the command line is wrong.
// kvrim-pkgcheck STICK --plan FOLDER [--model NAME ...]: the run plan that kvrim-sim matrix reads ("*" for
// every package).
// kvrim-pkgcheck --commands: the reference of the command words (Markdown). Errors go to standard error only.
#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "sim/help/program_help.h"
#include "sim/pkgcheck/auto_folder.h"
#include "sim/pkgcheck/command_help.h"
#include "sim/pkgcheck/report_output.h"
#include "sim/pkgcheck/stick_check.h"

namespace {

constexpr char kUsage[] =
    "usage: kvrim-pkgcheck STICK [--model NAME ...] [--json]\n"
    "       kvrim-pkgcheck STICK --plan FOLDER [--model NAME ...]\n"
    "       kvrim-pkgcheck --commands\n";
constexpr char kHelp[] =
    "Checks an install stick before it goes out: every package read with the installer's own readers, every\n"
    "line judged on each terminal model (default: every profile), files, logos, language texts, encodings,\n"
    "batch files and identification files checked.\n"
    "  --model NAME     check for this model only (repeatable)\n"
    "  --json           the report as JSON\n"
    "  --plan FOLDER    the run plan of one package folder, for kvrim-sim matrix\n"
    "  --commands       print the reference of the command words (Markdown) and exit\n"
    "  -h, --help       this text\n"
    "  --version        the program's version\n"
    "Exit code: 0 clean, 1 with problems, 2 when the stick can't be read or the command line is wrong.\n"
    "The stick format: docs/sticks.md.\n";
constexpr int kExitUnreadable = 2;

// A scratch folder for the simulated terminals, removed when the check is done.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvrim_pkgcheck_XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
    if (auto answered = kvsim::AnswerHelpOrVersion(argc, argv, "kvrim-pkgcheck", std::string(kUsage) + kHelp))
        return *answered;
    pkgcheck::CheckOptions options;
    bool json = false;
    std::string plan;
    for (int index = 1; index < argc; ++index) {
        std::string argument = argv[index];
        if (argument == "--commands") {
            return pkgcheck::PrintCommandReference(std::cout) ? 0 : 1;
        } else if (argument == "--json") {
            json = true;
        } else if ((argument == "--model" || argument == "--plan") && index + 1 < argc) {
            (argument == "--model" ? options.models.emplace_back() : plan) = argv[++index];
        } else if (options.stickDir.empty() && argument.rfind("--", 0) != 0) {
            options.stickDir = argument;
        } else {
            std::cerr << "kvrim-pkgcheck: bad argument " << argument << "\n" << kUsage;
            return kExitUnreadable;
        }
    }
    if (options.stickDir.empty()) {
        std::cerr << kUsage;
        return kExitUnreadable;
    }
    ScratchFolder scratch;
    if (scratch.Path().empty()) {
        std::cerr << "kvrim-pkgcheck: no scratch folder\n";
        return kExitUnreadable;
    }
    options.scratchDir = scratch.Path();
    pkgcheck::StickReport report = pkgcheck::CheckStick(options);
    if (!report.readable) {
        std::cerr << "kvrim-pkgcheck: " << report.error << "\n";
        return pkgcheck::ExitCodeOf(report);
    }
    if (!plan.empty() && plan != pkgcheck::kAllPackages) {
        // The matrix starts the package with "-auto:": a folder the installer would not start is refused.
        std::string refusal = pkgcheck::AutoFolderRefusal("Harddisk", plan);
        if (!refusal.empty()) {
            std::cerr << "kvrim-pkgcheck: --plan " << plan << ": " << refusal << "\n";
            return kExitUnreadable;
        }
    }
    if (!plan.empty())
        pkgcheck::PrintPlan(report, plan, std::cout);
    else if (json)
        pkgcheck::PrintJson(report, std::cout);
    else
        pkgcheck::PrintText(report, std::cout);
    return pkgcheck::ExitCodeOf(report);
}
