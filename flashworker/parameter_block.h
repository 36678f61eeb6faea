// The rule by which the flash operations record what they wrote in the BIOS parameter block.
#pragma once
#include <functional>

#include "hwid/parameter_block.h"

namespace flashworker {

using ParameterChange = std::function<void(hwid::ParameterBuffer& block)>;

// Stores the low 16 bits of the checksum over the first `length` bytes at offset 4. The checksum field keeps
// the value that was read while it is summed.
void SealParameterBlock(hwid::ParameterBuffer& block, size_t length);

enum class ParameterUpdate {
    Written,
    OtherVersion,  // the stored version is not one the operations write (3, 4, 7, 8): nothing written
    WriteFailed,   // the terminal refused the write: the block still holds what it held before
};

// Reads the block, applies the change, seals it over its version's length and writes it.
ParameterUpdate UpdateParameterBlock(const ParameterChange& change);
// Writes the whole block; false (and a debug line that says so) when the terminal refuses it.
bool WriteParameterBlock(const hwid::ParameterBuffer& block);

}  // namespace flashworker
