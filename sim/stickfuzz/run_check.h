// One run of a generated stick on a fresh simulated terminal, and the invariants every run must meet.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "sim/stickfuzz/flash_parts.h"
#include "sim/stickfuzz/stick_generator.h"

namespace stickfuzz {

struct RunSettings {
    std::string simProgram;  // the kvrim-sim to run
    std::string workDir;     // the run's own folder: stick, state, sentinel
    double timeLimitSeconds = 60;
};

// What the stick checker predicts for the run's package on its model, read before the run.
struct Prediction {
    bool readable = false;
    std::vector<std::string> lineStatus;  // per [command] line of the package, "runs", "skipped", ...
    std::vector<std::string> lineTexts;   // each line as the section reader gives it
    std::vector<std::string> lineWords;   // the first word of each line
    std::vector<std::string> lineFiles;   // the second word of each line
    std::vector<bool> fileFound;          // the second word names a file of the package
    std::vector<bool> endsRun;            // the line runs and the run ends with it
    FlashPartsPrediction flashParts;      // the parts of the flash the lines that run write
    uint64_t flashSize = 0;               // the model's flash in bytes
    bool anyLine = true;                  // the package's [command] section gives a line, an empty one too
    bool identified = true;               // false: the installer shows its Info screen instead of the package
    std::set<std::string> unmarked;       // markers "{text_x}" that the stick's language file does not give
};

Prediction PredictRun(const std::string& stickDir, const GeneratedStick& stick,
                      const std::string& scratchDir);

// Runs the stick and returns the broken invariants, one text each (empty: the run was sound).
std::vector<std::string> RunAndCheck(const RunSettings& settings, const GeneratedStick& stick,
                                     const Prediction& prediction);

}  // namespace stickfuzz
