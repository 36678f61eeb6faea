// Flash writes: every write is read back and compared.
#pragma once
#include <cstdint>

namespace flashworker {

constexpr int kNandWriteAttempts = 6;

// Writes `length` bytes at the flash address and reads them back into `scratch` (at least `length` bytes);
// 1 when a read-back matched within six attempts, -1 otherwise.
int WriteNandVerified(uint32_t address, uint32_t length, const uint8_t* data, uint8_t* scratch);

}  // namespace flashworker
