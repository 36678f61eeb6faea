// Shrinking a failing stick and replaying a regression stick. A failure found once is shrunk (other packages,
// lines, files and bytes left out) while its run still fails the same way, and kept as a regression stick: a
// folder holding the stick and a small text naming the model, the package, the seed whose answers the run
// draws, and the failure it showed. A replay runs such a stick through the same invariants.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/stickfuzz/run_check.h"
#include "sim/stickfuzz/stick_generator.h"

namespace stickfuzz {

// The file beside the stick folder of a regression stick.
constexpr char kAboutFile[] = "about.txt";

// The failure as it reads without its numbers: a run of the shrunk stick counts other lines and sizes.
std::string FailureKind(const std::string& failure);

// Shrinks `stickDir` (the stick as generated) in place while a run of it still shows a failure of the kind of
// `failure`; `checkerLock` guards the checker as for any run. Returns the number of runs it took.
size_t ShrinkStick(const std::string& stickDir, const GeneratedStick& stick, const std::string& failure,
                   const RunSettings& settings, std::mutex& checkerLock);

// Writes the regression stick into `dir`: the stick folder `stickDir` as "stick" and the about text.
void WriteRegressionStick(const std::string& dir, const std::string& stickDir, const GeneratedStick& stick,
                          const std::string& failure);

// Replays the regression stick in `dir` with kvrim-sim in `settings`; the broken invariants, one text each.
std::vector<std::string> ReplayRegressionStick(const std::string& dir, const RunSettings& settings);

}  // namespace stickfuzz
