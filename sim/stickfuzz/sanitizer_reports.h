// Sanitizer reports of a run: every program of the run (kvrim-sim and the terminal's programs it starts) that
// was built with a sanitizer writes its report into a file of the run's folder instead of its error output,
// so that a report is found even when the transcript does not show it.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace stickfuzz {

// Points the sanitizers' reports of a run started with `environment` ("NAME=value" entries) into `runDir`,
// keeping the options already set there; the reports of an earlier run in `runDir` are removed.
void SendSanitizerReportsTo(std::vector<std::string>& environment, const std::string& runDir);

// The first line of a sanitizer report that a run wrote into `runDir`; none when it wrote none.
std::optional<std::string> SanitizerReportIn(const std::string& runDir);

}  // namespace stickfuzz
