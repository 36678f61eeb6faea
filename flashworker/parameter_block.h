// The rule by which the flash operations record what they wrote in the BIOS parameter block.
#pragma once
#include <functional>

#include "hwid/parameter_block.h"

namespace flashworker {

using ParameterChange = std::function<void(hwid::ParameterBuffer& block)>;

// Stores the low 16 bits of the checksum over the first `length` bytes at offset 4. The checksum field keeps
// the value that was read while it is summed.
void SealParameterBlock(hwid::ParameterBuffer& block, size_t length);

// Reads the block, applies the change, seals it over its version's length and writes it. False (and nothing
// written) when the stored version is not one the operations write (3, 4, 7, 8).
bool UpdateParameterBlock(const ParameterChange& change);

}  // namespace flashworker
