// The parts of the terminal's flash that a run wrote, held against the parts that the lines the stick checker
// has run must write: the worker's option of each line (the installer's rule) and the region that option
// writes (the worker's rule), named by the simulated terminal's own flash map.
#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace stickfuzz {

struct FlashPartsPrediction {
    struct Part {
        std::string name;
        uint64_t start = 0;
        uint64_t end = 0;
    };
    std::vector<Part> map;          // the model's flash map
    std::set<std::string> needed;   // written by the lines that run and go on
    std::set<std::string> allowed;  // also those of a line that ends the run (it may stop before or after)
};

// A line as the checker judged it on the run's model.
struct JudgedLine {
    std::string text;
    bool runs = false;
    bool endsRun = false;
};

// Works the prediction out for the terminal this process runs as (the checker's model, with this spaced
// hardware identifier).
FlashPartsPrediction PredictFlashParts(const std::vector<JudgedLine>& lines, const std::u16string& spaced);

// The parts written by the "flash write ADDRESS LENGTH" lines of an events.log.
std::set<std::string> WrittenParts(const FlashPartsPrediction& prediction, const std::string& eventsLog);

// The failure text when the written parts are not what the prediction needs and allows; none when they are.
std::optional<std::string> CompareFlashParts(const FlashPartsPrediction& prediction,
                                             const std::string& eventsLog);

}  // namespace stickfuzz
