// One run of the model matrix: a package on a fresh simulated terminal of one model, what the stick checker
// expected of it, and what the run showed and left in the terminal's flash.
#pragma once
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/kvrim-sim/run_changes.h"

namespace kvsim {

struct FlashRegion {
    size_t start = 0;
    size_t end = 0;  // past the last byte
    std::string name;
};

// A picture of the screen that kvrim-sim --screenshots wrote for the run.
struct ScreenPicture {
    std::string file;     // host path
    std::string caption;  // "end", "message box "Hinweis": …"
};

struct ModelRun {
    std::string package;
    std::string model;
    std::string profile;
    std::vector<int> keys;              // the identification keys pressed, none when not asked
    std::map<int, std::string> lines;   // line number -> "runs", "skipped", ... (stick checker)
    std::vector<std::string> findings;  // the stick checker's findings for this model and package
    int exitCode = -1;                  // of kvrim-sim; -1 when it could not be run or died itself
    std::string outcome;                // how the run ended, in words
    bool failed = false;                // crashed, hung or not run
    std::vector<FlashRegion> flash;     // parts of the flash no longer erased
    size_t flashSize = 0;               // bytes of the model's flash
    std::vector<FlashRegion> flashMap;  // the parts of the model's flash, when known
    std::string endMessage;
    bool switchedOff = false;
    std::vector<std::string> flashFaults;  // kvrim-sim's flash-fault lines, without the tag
    std::vector<std::string> answered;     // the questions (box texts) that --answer answered
    std::vector<ScreenPicture> pictures;   // at each box, then at the end
    std::string changesJson;               // what kvrim-sim --changes wrote for the run; empty when nothing
    std::optional<RunChanges> changes;     // the same, read
};

// "created 2, changed 1, deleted 0".
std::string ChangeCounts(const FolderChanges& changes);

// The numbers of the lines whose status (stick checker) is `status`.
std::vector<int> LinesWith(const ModelRun& run, const std::string& status);
std::string Hex(size_t value);

}  // namespace kvsim
