/*
 * Lays out the simulated terminal's flash for the profile's model and checks a worker's writes
 * against that layout. TerminalFlashMap takes the model identifier from the profile; it chooses
 * where the second BIOS image starts and whether an FPGA part lies between the BIOS and the logo
 * area. FlashFault builds that map for the given flash size and uses the option letter of the
 * operation's command line to name each part that a write reaches but may not touch. EventsEnd and
 * FlashFaultsSince bracket one call: the size of events.log taken before the call is where the
 * scan for tagged lines starts afterwards.
 */
#include "sim/terminal/flash_map.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "platform/terminal.h"
#include "platform/transcript.h"
#include "sim/terminal/profile_text.h"

namespace kvsim {

namespace {

constexpr char kBios1Part[] = "BIOS image 1";
constexpr char kBios2Part[] = "BIOS image 2";
constexpr char kFpgaPart[] = "FPGA";
constexpr char kLogoAreaPart[] = "logo area";
constexpr char kWincePart[] = "Windows CE image";

constexpr uint64_t kBios2OfOldest = 0x8000;
constexpr uint64_t kBios2 = 0x10000;
constexpr uint64_t kBehindBios = 0x40000;
constexpr uint64_t kLogoAreaBehindFpga = 0x150000;
constexpr uint64_t kWinceStart = 0x340000;

// rfind with position 0 can only match at the very start, so this is a prefix test; an empty
// prefix always matches.
bool StartsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// The model as the BIOS knows itself; a BIOS without GetInfo is the oldest family member.
std::string ModelIdentifier() {
    // An empty identifier fails every model prefix in TerminalFlashMap, so a profile without a
    // BIOS or without GetInfo gets the oldest layout.
    if (!ProfileFlag("bios.present", true) || !ProfileFlag("bios.get_info", true)) return "";
    return DecodeEscapes(ce::ProfileValue("bios.text_identifier"));
}

// The parts that each option of the worker may write; every other option writes no flash.
struct OperationParts {
    // Compared with the character after the leading dash of the command line, e.g. 'l' in "-l 480
    // 800 24".
    char16_t option;
    std::vector<std::string_view> parts;
};

const std::vector<OperationParts>& OperationTable() {
    static const std::vector<OperationParts> table = {
        {u'b', {kBios1Part, kBios2Part}},
        {u'f', {kFpgaPart}},
        {u'l', {kLogoAreaPart}},
        {u'w', {kWincePart}},
    };
    return table;
}

bool MayWrite(ce::WStringView operation, std::string_view part) {
    // Fewer than two characters leave no option letter, so nothing may be written.
    if (operation.size() < 2) return false;
    for (const OperationParts& row : OperationTable())
        if (row.option == operation[1])
            return std::find(row.parts.begin(), row.parts.end(), part) != row.parts.end();
    return false;
}

std::string Hex(uint64_t value) {
    char text[24];
    // 24 bytes hold "0x", up to 16 hex digits of a 64-bit value and the terminating NUL.
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

uint64_t TerminalFlashSize() {
    long long size = ProfileInteger("nand.size", static_cast<long long>(kDefaultFlashSize));
    // ProfileInteger falls back to the default for a malformed value; zero or negative sizes
    // become 0.
    return size > 0 ? static_cast<uint64_t>(size) : 0;
}

std::vector<FlashPart> TerminalFlashMap(uint64_t flashSize) {
    const std::string model = ModelIdentifier();
    const bool fpga = StartsWith(model, "KV_RIM_3 VM");
    const bool newer = StartsWith(model, "KV_RIM_3") || StartsWith(model, "KV_RIM_1N");
    const uint64_t bios2 = newer ? kBios2 : kBios2OfOldest;
    const uint64_t logoArea = fpga ? kLogoAreaBehindFpga : kBehindBios;
    // For a "KV_RIM_3 VM" model: BIOS 1 0-0x10000, BIOS 2 0x10000-0x40000, FPGA 0x40000-0x150000,
    // logo 0x150000-0x340000. The oldest model has BIOS 1 0-0x8000, BIOS 2 0x8000-0x40000 and logo
    // 0x40000-0x340000.
    std::vector<FlashPart> parts = {{kBios1Part, 0, bios2}, {kBios2Part, bios2, kBehindBios}};
    if (fpga) parts.push_back({kFpgaPart, kBehindBios, logoArea});
    parts.push_back({kLogoAreaPart, logoArea, kWinceStart});
    // The max keeps the end from lying before the start: a flash smaller than 0x340000 gets an
    // empty Windows CE part.
    parts.push_back({kWincePart, kWinceStart, std::max(flashSize, kWinceStart)});
    return parts;
}

std::optional<std::string> FlashFault(ce::WStringView operation, uint32_t address, uint32_t length,
                                      uint64_t flashSize) {
    if (operation.empty() || length == 0) return std::nullopt;
    const uint64_t start = address;
    // Computed in 64 bits, so address plus length cannot wrap around.
    const uint64_t end = start + length;
    const std::vector<FlashPart> parts = TerminalFlashMap(flashSize);
    // The operation's part in which the write begins is its own; a write that begins elsewhere hits the
    // parts that the operation may not write, one that begins in its own part hits every other part it
    // reaches.
    const FlashPart* own = nullptr;
    for (const FlashPart& part : parts)
        if (start >= part.start && start < part.end && MayWrite(operation, part.name)) own = &part;
    std::string hit;
    for (const FlashPart& part : parts) {
        if (&part == own || part.end <= start || part.start >= end) continue;
        // A write that begins outside its own part is reported only for the parts it may not
        // write. Example from the header on the FPGA model: "-l" writing 0x2c7000-0x347000 begins
        // in the logo area, which becomes its own part, and reaches past 0x340000 into the Windows
        // CE image, so that image is named.
        if (!own && MayWrite(operation, part.name)) continue;
        hit += (hit.empty() ? "" : ", ") + std::string(part.name);
    }
    if (hit.empty()) return std::nullopt;
    return std::string(kFlashFaultTag) + " operation=" + ce::TranscriptQuote(operation) +
           " written=" + Hex(start) + "-" + Hex(end) + " part=" + ce::TranscriptQuote(ce::FromUtf8(hit));
}

uint64_t EventsEnd() {
    // Opening with ate places the stream at the end, so tellg gives the file size; a missing log
    // gives 0.
    std::ifstream events(ce::StateFile("events.log"), std::ios::binary | std::ios::ate);
    return events ? static_cast<uint64_t>(events.tellg()) : 0;
}

std::vector<std::string> FlashFaultsSince(uint64_t eventsEnd) {
    std::vector<std::string> faults;
    std::ifstream events(ce::StateFile("events.log"), std::ios::binary);
    // A missing log or a failed seek yields no faults.
    if (!events || !events.seekg(static_cast<std::streamoff>(eventsEnd))) return faults;
    // The trailing space keeps a line that only begins with the tag's letters from matching.
    const std::string prefix = std::string(kFlashFaultTag) + " ";
    for (std::string line; std::getline(events, line);)
        if (StartsWith(line, prefix)) faults.push_back(line);
    return faults;
}

}  // namespace kvsim
