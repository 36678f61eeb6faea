// Helpers of the operations that write an image file into a fixed flash region (BIOS, FPGA).
#pragma once
#include <cstdint>
#include <vector>

#include "platform/fs.h"

namespace flashworker {

// True when the flash reaches the address `address + length - 1`; a length of 0 always fits.
bool FlashHolds(uint32_t address, uint64_t length);

// Reads the open file from its start, as many bytes as its size, into `content`, which is cut to the bytes
// actually read; the caller compares them with the size.
void ReadWholeFile(ce::File& file, std::vector<uint8_t>& content);

}  // namespace flashworker
