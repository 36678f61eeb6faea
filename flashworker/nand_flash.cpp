/*
 * Writes flash ranges and confirms each by reading it back. A mismatch repeats the whole write, up
 * to kNandWriteAttempts times, before the write is given up.
 */
#include "flashworker/nand_flash.h"

#include <cstring>

#include "platform/devices.h"

namespace flashworker {

namespace {
constexpr uint32_t kNandFlags = 0;
}

int WriteNandVerified(uint32_t address, uint32_t length, const uint8_t* data, uint8_t* scratch) {
    // An empty range counts as verified without touching the flash.
    if (length == 0) return 1;
    for (int attempt = 0; attempt < kNandWriteAttempts; ++attempt) {
        nand_write_range(address, kNandFlags, length, data);
        nand_read_range(address, kNandFlags, length, scratch);
        if (std::memcmp(scratch, data, length) == 0) return 1;
    }
    return -1;
}

}  // namespace flashworker
