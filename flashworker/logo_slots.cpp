/*
 * Keeps the table of logo slots held in the parameter block. A caller reads the table, parses the
 * requested width, height and depth, and lets PlaceLogo choose, set up or rebuild a slot. It then
 * checks the slot against the logo area and writes it back with RecordLogoSlot. The table's
 * selected index is the shared state: placement may change it, and only version 8 stores it.
 */
#include "flashworker/logo_slots.h"

#include <algorithm>

#include "platform/format.h"

namespace flashworker {

namespace {

// A logo of 320 by 240 pixels therefore needs 153600 bytes.
constexpr uint32_t kBytesPerPixel = 2;
// Depths of fewer bits are palette modes; the slot then keeps the requested depth.
constexpr int32_t kLowestDirectColourDepth = 8;
constexpr char16_t kBlank = u' ';

constexpr char16_t kOutsideAreaText[] =
    u"ERROR! The logo slot %u at 0x%08x lies outside the logo area 0x%08x to 0x%08x!";
constexpr char16_t kNoRoomText[] =
    u"ERROR! The logo slot %u needs %llu bytes at 0x%08x, the logo area has %u bytes left!";

// Each field table holds consecutive 4-byte entries, one per slot, so index 3 lies at table + 12.
size_t SlotField(size_t table, size_t index) { return table + 4 * index; }

void StoreSlot(hwid::ParameterBuffer& block, size_t index, const LogoSlot& slot) {
    hwid::SetU32(block, SlotField(hwid::param::kLogoStart, index), slot.start);
    hwid::SetU32(block, SlotField(hwid::param::kLogoSize, index), slot.size);
    hwid::SetU32(block, SlotField(hwid::param::kLogoWidth, index), slot.width);
    hwid::SetU32(block, SlotField(hwid::param::kLogoHeight, index), slot.height);
    hwid::SetU32(block, SlotField(hwid::param::kLogoDepth, index), slot.depth);
}

// A decimal number as the terminal's C library reads it: an optional sign, then digits up to the first other
// character; it saturates instead of overflowing.
int32_t ParseDecimal(ce::WStringView text) {
    size_t at = 0;
    bool negative = false;
    // Only one sign is taken; a second sign stops the digits at once, so +-5 gives 0.
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) negative = text[at++] == u'-';
    int64_t value = 0;
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at)
        value = std::min<int64_t>(value * 10 + (text[at] - u'0'), int64_t{INT32_MAX} + 1);
    value = negative ? -value : std::min<int64_t>(value, INT32_MAX);
    return static_cast<int32_t>(value);
}

bool SameSize(const LogoSlot& slot, uint32_t width, uint32_t height, uint32_t depth) {
    return slot.width == width && slot.height == height && slot.depth == depth;
}

// The first slot that fits the display (and the request, if any), holds a logo of the requested size, or is
// free for the requested logo. A slot that fits the display becomes the selected one.
std::optional<size_t> ChooseSlot(SlotTable& table, const LogoDisplay& display, const LogoRequest& request) {
    for (size_t i = 0; i < table.slots.size(); ++i) {
        const LogoSlot& slot = table.slots[i];
        bool asRequested = request.Given() && SameSize(slot, request.width, request.height, request.depth);
        // An empty slot is taken only for a request; without one the search passes over it.
        if (slot.size == 0) {
            if (request.Given()) return i;
        } else if (SameSize(slot, display.width, display.height, display.depth)) {
            // With a request, a display-sized slot is chosen only if the request names that same
            // width, height and depth.
            if (!request.Given() || asRequested) {
                table.selected = static_cast<int32_t>(i);
                return i;
            }
        } else if (asRequested) {
            return i;
        }
    }
    return std::nullopt;
}

// A new slot lies behind the slot before it and takes the requested size; it is selected when it covers the
// display in a direct colour mode.
void SetUpNewSlot(SlotTable& table, size_t index, const LogoDisplay& display, const LogoRequest& request,
                  uint32_t areaStart) {
    LogoSlot& slot = table.slots[index];
    const LogoSlot* previous = index == 0 ? nullptr : &table.slots[index - 1];
    // This relies on the previous slot's size: a previous slot at 0x100000 of 0x25800 bytes puts
    // this one at 0x125800.
    slot.start = previous ? previous->start + previous->size : areaStart;
    slot.width = request.width;
    slot.height = request.height;
    slot.depth = request.depth;
    // Both depths must be direct colour, and the slot then takes the display's depth, so a 16-bit
    // request on a 24-bit display of that size stores 24.
    if (slot.width == display.width && slot.height == display.height &&
        static_cast<int32_t>(request.depth) >= kLowestDirectColourDepth &&
        static_cast<int32_t>(display.depth) >= kLowestDirectColourDepth) {
        table.selected = static_cast<int32_t>(index);
        slot.depth = display.depth;
    }
}

}  // namespace

// The product is taken in 64 bits, since 65535 by 65535 at two bytes per pixel exceeds 32 bits.
uint64_t LogoBytes(uint32_t width, uint32_t height) { return uint64_t{width} * kBytesPerPixel * height; }

SlotTable ReadSlotTable(const hwid::ParameterBuffer& block) {
    SlotTable table;
    table.selected = hwid::GetI32(block, hwid::param::kLogoSelected);
    for (size_t i = 0; i < table.slots.size(); ++i) {
        LogoSlot& slot = table.slots[i];
        slot.start = hwid::GetU32(block, SlotField(hwid::param::kLogoStart, i));
        slot.size = hwid::GetU32(block, SlotField(hwid::param::kLogoSize, i));
        slot.width = hwid::GetU32(block, SlotField(hwid::param::kLogoWidth, i));
        slot.height = hwid::GetU32(block, SlotField(hwid::param::kLogoHeight, i));
        slot.depth = hwid::GetU32(block, SlotField(hwid::param::kLogoDepth, i));
    }
    return table;
}

LogoRequest ParseLogoRequest(ce::WStringView operands) {
    std::array<uint32_t, 3> numbers{};
    for (uint32_t& number : numbers) {
        size_t blank = operands.find(kBlank);
        // A negative number wraps on this cast, so -1 becomes 4294967295.
        number = static_cast<uint32_t>(ParseDecimal(operands.substr(0, blank)));
        // After the last blank the rest is empty, so missing numbers become 0: 320 240 gives depth
        // 0.
        operands = blank == ce::WStringView::npos ? ce::WStringView() : operands.substr(blank + 1);
    }
    return {numbers[0], numbers[1], numbers[2]};
}

uint32_t LogoAreaStart(ce::WStringView spacedIdentifier) {
    bool behindFpga = spacedIdentifier.substr(0, ce::WStringView(kFpgaTerminal).size()) == kFpgaTerminal;
    // The terminal with the FPGA keeps it where the other terminals have logo slot 0.
    return behindFpga ? kFpgaRegionEnd : kFpgaAddress;
}

LogoPlacement PlaceLogo(SlotTable& table, const LogoDisplay& display, const LogoRequest& request,
                        uint32_t areaStart) {
    std::optional<size_t> chosen = ChooseSlot(table, display, request);
    const bool rebuilt = !chosen;
    // When no slot suits, slot 0 is reset to the display's size at the area start with size 0 and
    // becomes selected; the other slots keep their values.
    if (rebuilt) {
        table.slots[0] = {areaStart, 0, display.width, display.height, display.depth};
        table.selected = 0;
        chosen = 0;
    } else if (table.slots[*chosen].width == 0 && request.Given()) {
        SetUpNewSlot(table, *chosen, display, request, areaStart);
    }
    const LogoSlot& slot = table.slots[*chosen];
    return {*chosen, LogoBytes(slot.width, slot.height), rebuilt};
}

std::optional<ce::WString> LogoAreaRefusal(const LogoPlacement& placement, const LogoSlot& slot,
                                           uint32_t areaStart) {
    const auto index = static_cast<uint32_t>(placement.index);
    if (slot.start < areaStart || slot.start >= kLogoAreaEnd)
        return ce::Format(kOutsideAreaText, index, slot.start, areaStart, kLogoAreaEnd - 1);
    // This is computed only once start is known to lie below kLogoAreaEnd, so it cannot wrap. A
    // slot 0x1000 bytes before the end has 4096 bytes of room.
    const uint32_t room = kLogoAreaEnd - slot.start;
    if (placement.bytes > room)
        return ce::Format(kNoRoomText, index, static_cast<unsigned long long>(placement.bytes), slot.start,
                          room);
    return std::nullopt;
}

void RecordLogoSlot(hwid::ParameterBuffer& block, int32_t version, const SlotTable& table, size_t index) {
    // For other versions only the chosen slot's five fields are written; version 8 writes every
    // slot and the selection.
    if (version != hwid::kVersion8) {
        StoreSlot(block, index, table.slots[index]);
        return;
    }
    for (size_t i = 0; i < table.slots.size(); ++i) StoreSlot(block, i, table.slots[i]);
    hwid::SetU32(block, hwid::param::kLogoSelected, static_cast<uint32_t>(table.selected));
}

}  // namespace flashworker
