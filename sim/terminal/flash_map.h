// The flash map of the simulated terminal as its BIOS lays it out for the profile's model, and the guard that
// reports a write of a flash operation outside its own part as a flash fault. The map is the terminal's own
// knowledge, kept apart from the worker on purpose: a dry-run must catch a worker that writes to the wrong
// place.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"

namespace kvsim {

// The tag of a flash fault line, in events.log as in the screen transcript.
constexpr char kFlashFaultTag[] = "flash-fault";

// The flash size of a profile without nand.size.
constexpr uint64_t kDefaultFlashSize = uint64_t{64} * 1024 * 1024;

// The size of the profile's flash in bytes (nand.size).
uint64_t TerminalFlashSize();

struct FlashPart {
    const char* name;
    uint64_t start;
    uint64_t end;  // past the last byte
};

// The parts of a flash of `flashSize` bytes on the profile's model, in address order.
std::vector<FlashPart> TerminalFlashMap(uint64_t flashSize);

// The flash fault line of a write of `length` bytes at `address` by `operation` (the worker's option and its
// operands), when the write does not lie wholly in one part that the operation may write; none when it does
// or when no operation runs. The line names the operation, the bytes written and the parts they hit:
// flash-fault operation="-l 480 800 24" written=0x2c7000-0x347000 part="Windows CE image"
std::optional<std::string> FlashFault(ce::WStringView operation, uint32_t address, uint32_t length,
                                      uint64_t flashSize);

// Where events.log ends now; FlashFaultsSince gives the flash fault lines written behind this place.
uint64_t EventsEnd();
std::vector<std::string> FlashFaultsSince(uint64_t eventsEnd);

}  // namespace kvsim
