// The logo slot table of the parameter block: which slot takes a logo, where a new slot lies, whether it
// stays inside the logo area, and how the slot is recorded. The worker's -l runs these steps; the stick
// checker runs them on a model's block to foresee what the worker will do.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "flashworker/flash_regions.h"
#include "hwid/parameter_block.h"
#include "platform/text.h"

namespace flashworker {

struct LogoSlot {
    uint32_t start = 0;
    uint32_t size = 0;  // 0: the slot is free
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
};

struct SlotTable {
    int32_t selected = 0;
    std::array<LogoSlot, hwid::param::kLogoSlots> slots{};
};

struct LogoDisplay {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
};

// The logo's dimensions as the caller gave them with pixels in memory; given only when all three are
// non-zero.
struct LogoRequest {
    uint32_t height = 0;
    uint32_t width = 0;
    uint32_t depth = 0;
    bool Given() const { return height != 0 && width != 0 && depth != 0; }
};

// The slot that takes the logo and the bytes the logo fills in it.
struct LogoPlacement {
    size_t index = 0;
    uint64_t bytes = 0;
    bool rebuiltForDisplay = false;  // no slot fitted: slot 0 was set up anew for the display
};

// Bytes of a logo in a slot: 2 a pixel whatever the depth.
uint64_t LogoBytes(uint32_t width, uint32_t height);

SlotTable ReadSlotTable(const hwid::ParameterBuffer& block);

// Height, width and depth from the operands of "-l", each up to the next blank; missing numbers are 0.
LogoRequest ParseLogoRequest(ce::WStringView operands);

// Where logo slot 0 begins on the terminal of this hardware identifier (spaced form): behind the FPGA on the
// terminal that has one.
uint32_t LogoAreaStart(ce::WStringView spacedIdentifier);

// Chooses the slot in `table` and sets it up when it is new (slot 0 is rebuilt for the display when no slot
// fits); the slot's size is left to the caller.
LogoPlacement PlaceLogo(SlotTable& table, const LogoDisplay& display, const LogoRequest& request,
                        uint32_t areaStart);

// The refusal of a slot that does not lie wholly between the logo area's start and kLogoAreaEnd; none when it
// does.
std::optional<ce::WString> LogoAreaRefusal(const LogoPlacement& placement, const LogoSlot& slot,
                                           uint32_t areaStart);

// Records the written slot in `block` as its version keeps it: version 8 takes the whole table and the
// selection, the older versions only the written slot.
void RecordLogoSlot(hwid::ParameterBuffer& block, int32_t version, const SlotTable& table, size_t index);

}  // namespace flashworker
