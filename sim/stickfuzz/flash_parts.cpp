/*
 * Predicts which named parts of the terminal's flash a stick's running lines will write, and holds
 * that against the parts an events log says the run wrote. PredictFlashParts copies the simulated
 * terminal's flash map and turns each running line into the worker option it calls, then that
 * option into a flash region. Every part the region overlaps goes into needed and allowed, or only
 * into allowed for a line that ends the run. WrittenParts names the parts hit by each logged flash
 * write through the same map, and CompareFlashParts turns a gap between the two into one failure
 * text.
 */
#include "sim/stickfuzz/flash_parts.h"

#include <cstdlib>
#include <limits>
#include <sstream>

#include "flashworker/flash_regions.h"
#include "installer/command_tokens.h"
#include "installer/commands_firmware.h"
#include "installer/commands_logo.h"
#include "sim/terminal/flash_map.h"

namespace stickfuzz {
namespace {

// Large enough for any flash: the last part reaches to its end.
constexpr uint64_t kWholeFlash = std::numeric_limits<uint32_t>::max() + uint64_t{1};

// The worker option that the line calls the worker with; 0 when it calls none (a logo line without a file).
char WorkerOption(const std::string& text) {
    // A line the tokenizer can't split calls no worker; a firmware command's option is checked
    // before the logo rule.
    installer::CommandTokens tokens;
    if (!tokens.Split(text)) return '\0';
    char option = installer::FirmwareWorkerOption(tokens[0]);
    if (option) return option;
    std::vector<std::string> candidates;
    installer::BuildLogoFileList(tokens, true, candidates);
    // A logo command calls its worker only when the file list it builds holds at least one
    // candidate.
    return candidates.empty() ? '\0' : installer::LogoWorkerOption(tokens[0]);
}

// The parts of the map that the region overlaps.
std::set<std::string> PartsOf(const FlashPartsPrediction& prediction,
                              const flashworker::FlashRegion& region) {
    // Regions and parts are half-open: a part [0x100, 0x200) overlaps a region [0x1FF, 0x300) but
    // not one that starts at 0x200.
    std::set<std::string> parts;
    for (const FlashPartsPrediction::Part& part : prediction.map)
        if (part.start < region.end && region.start < part.end) parts.insert(part.name);
    return parts;
}

// Names come in set order, comma-separated, so {"a","b"} gives "a, b"; an empty set gives "none".
std::string Listed(const std::set<std::string>& parts) {
    if (parts.empty()) return "none";
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

}  // namespace

FlashPartsPrediction PredictFlashParts(const std::vector<JudgedLine>& lines, const std::u16string& spaced) {
    FlashPartsPrediction prediction;
    for (const kvsim::FlashPart& part : kvsim::TerminalFlashMap(kWholeFlash))
        prediction.map.push_back({part.name, part.start, part.end});
    for (const JudgedLine& line : lines) {
        if (!line.runs) continue;
        std::optional<flashworker::FlashRegion> region =
            flashworker::OperationRegion(WorkerOption(line.text), spaced, kWholeFlash);
        // An option without a region, such as the 0 of a logo line without a file, adds nothing to
        // predict.
        if (!region) continue;
        for (const std::string& part : PartsOf(prediction, *region)) {
            prediction.allowed.insert(part);
            if (!line.endsRun) prediction.needed.insert(part);
        }
    }
    return prediction;
}

std::set<std::string> WrittenParts(const FlashPartsPrediction& prediction, const std::string& eventsLog) {
    std::set<std::string> written;
    std::istringstream lines(eventsLog);
    const std::string tag = "flash write ";
    for (std::string line; std::getline(lines, line);) {
        // Only lines that start with the tag count, and both numbers are read as hex: "flash write
        // 1000 200" names [0x1000, 0x1200). An empty or wrapping range, whose end is not above its
        // start, is ignored.
        if (line.rfind(tag, 0) != 0) continue;
        std::istringstream numbers(line.substr(tag.size()));
        std::string address, length;
        numbers >> address >> length;
        uint64_t start = std::strtoull(address.c_str(), nullptr, 16);
        uint64_t end = start + std::strtoull(length.c_str(), nullptr, 16);
        if (end > start) written.merge(PartsOf(prediction, {start, end}));
    }
    return written;
}

std::optional<std::string> CompareFlashParts(const FlashPartsPrediction& prediction,
                                             const std::string& eventsLog) {
    std::set<std::string> written = WrittenParts(prediction, eventsLog);
    bool missing = false, extra = false;
    // A part is missing when the lines that go on need it and it went unwritten. A part is extra
    // when it was written but not even a run-ending line may write it.
    for (const std::string& part : prediction.needed) missing = missing || !written.count(part);
    for (const std::string& part : written) extra = extra || !prediction.allowed.count(part);
    if (!missing && !extra) return std::nullopt;
    std::string text = "checker: the lines that run write " + Listed(prediction.needed);
    if (prediction.allowed != prediction.needed)
        text += " (with those that end the run: " + Listed(prediction.allowed) + ")";
    return text + "; run wrote " + Listed(written);
}

}  // namespace stickfuzz
