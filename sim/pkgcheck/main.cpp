// kvrim-pkgcheck STICK [--model NAME ...] [--json]: checks an install stick before it goes out, reading every
// package with the installer's own readers and judging each line on each terminal model. Exit code 0 when
// clean, 1 with problems, 2 when the stick can't be read or the command line is wrong.
// kvrim-pkgcheck STICK --plan FOLDER [--model NAME ...]: the run plan that kvrim-sim matrix reads.
#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "sim/pkgcheck/report_output.h"
#include "sim/pkgcheck/stick_check.h"

namespace {

constexpr char kUsage[] =
    "usage: kvrim-pkgcheck STICK [--model NAME ...] [--json]\n"
    "       kvrim-pkgcheck STICK --plan FOLDER [--model NAME ...]\n";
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
    pkgcheck::CheckOptions options;
    bool json = false;
    std::string plan;
    for (int index = 1; index < argc; ++index) {
        std::string argument = argv[index];
        if (argument == "--json") {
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
    if (!plan.empty() && report.readable)
        pkgcheck::PrintPlan(report, plan, std::cout);
    else if (json)
        pkgcheck::PrintJson(report, std::cout);
    else
        pkgcheck::PrintText(report, std::cout);
    if (!report.readable) std::cerr << "kvrim-pkgcheck: " << report.error << "\n";
    return pkgcheck::ExitCodeOf(report);
}
