// The simulated terminal's devices behind the state folder: the NAND flash (nand.img), the stored BIOS
// parameter block (param.bin) and the platform libraries placed in \Windows. The boot step prepares them;
// nand.dll and parameter.dll (platform/devices.h) work on them.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/terminal.h"

namespace kvsim {

constexpr size_t kParameterBufferSize = 1256;
using ParameterImage = std::array<uint8_t, kParameterBufferSize>;

// Everything the profile asks for, once per process: flash and parameter block are created when missing
// and kept otherwise; the libraries in \Windows follow the profile of this run.
void BootTerminal(const ce::TerminalContext& terminal);

// Creates or extends <state>/nand.img to the profile's flash size, erased bytes 0xFF.
bool PrepareFlash(const std::string& stateDir);

// Length of a parameter block of this version as the BIOS stores it (3: 432, 4: 444, 7: 1104, else 1256).
size_t ParameterLength(int32_t version);
// Low 16 bits of the complement of the byte sum over `length` bytes, the checksum field counted as 0.
uint16_t ParameterChecksumOf(const uint8_t* block, size_t length);
// A new parameter block from the profile's parameter.* values, checksum set.
ParameterImage NewParameterBlock();
// Creates <state>/param.bin from the profile when it is missing.
bool PrepareParameterBlock(const std::string& stateDir);

// Places bios.dll and arm7_spi.dll in the terminal's \Windows as the profile chooses, or removes them.
bool PlaceTerminalLibraries(const std::string& stateDir);

}  // namespace kvsim
