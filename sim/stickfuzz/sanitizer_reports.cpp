/*
 * Sends each sanitizer's log into the run's folder and reads back the first line of a report found
 * there. Call SendSanitizerReportsTo before the run starts: it deletes earlier reports first, so a
 * later SanitizerReportIn sees only files written by this run.
 */
#include "sim/stickfuzz/sanitizer_reports.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace stickfuzz {
namespace {

// The sanitizers add ".<pid>" to this name.
constexpr char kReportName[] = "sanitizer-report";

// A report file in the folder; none when there is none.
std::optional<fs::path> ReportFileIn(const std::string& runDir) {
    // With the error_code form, a folder that is missing or unreadable gives no entries instead of
    // throwing.
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(runDir, error))
        if (entry.path().filename().string().rfind(kReportName, 0) == 0) return entry.path();
    return std::nullopt;
}

}  // namespace

void SendSanitizerReportsTo(std::vector<std::string>& environment, const std::string& runDir) {
    std::error_code error;
    // Removes one report at a time and scans again after each. The loop stops when no report is
    // left or a removal fails.
    for (std::optional<fs::path> earlier; (earlier = ReportFileIn(runDir)) && fs::remove(*earlier, error);) {
    }
    const std::string logPath = "log_path=" + (fs::path(runDir) / kReportName).string();
    // With no entry, "ASAN_OPTIONS=log_path=..." is appended. "ASAN_OPTIONS=halt_on_error=1"
    // becomes "ASAN_OPTIONS=halt_on_error=1:log_path=...". An empty "ASAN_OPTIONS=" gets no colon.
    for (const std::string variable : {"ASAN_OPTIONS=", "UBSAN_OPTIONS=", "LSAN_OPTIONS=", "TSAN_OPTIONS="}) {
        auto set = std::find_if(environment.begin(), environment.end(),
                                [&](const std::string& entry) { return entry.rfind(variable, 0) == 0; });
        if (set == environment.end())
            environment.push_back(variable + logPath);
        else
            *set += (set->size() > variable.size() ? ":" : "") + logPath;
    }
}

std::optional<std::string> SanitizerReportIn(const std::string& runDir) {
    std::optional<fs::path> report = ReportFileIn(runDir);
    if (!report) return std::nullopt;
    std::ifstream in(*report);
    std::string line;
    // Skips lines made only of '=' and spaces, so the returned text is the first line with words.
    // If every line is skipped, the last line read is used.
    while (std::getline(in, line) && line.find_first_not_of("= ") == std::string::npos) {
    }
    return report->filename().string() + ": " + line;
}

}  // namespace stickfuzz
