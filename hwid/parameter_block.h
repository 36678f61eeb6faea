// The BIOS parameter block: its layout, reading, checksum and the conversion for display.
// The installer's terminal identification and the flash worker both read it, so it lives here.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/text.h"

namespace hwid {

// Every buffer that receives the block has the length of the longest version.
constexpr size_t kParameterBufferSize = 1256;
using ParameterBuffer = std::array<uint8_t, kParameterBufferSize>;

// Byte offsets of the fields (little-endian). Fields up to kCommonLength are the same in every version.
namespace param {
constexpr size_t kImage2Size = 0;
constexpr size_t kChecksum = 4;
constexpr size_t kVersion = 8;
constexpr size_t kBootMode = 32;
constexpr size_t kBootDelay = 36;
constexpr size_t kHostName = 40;
constexpr size_t kHostNameLength = 64;
constexpr size_t kBootServerIp = 104;
constexpr size_t kWinceStart = 108;
constexpr size_t kWinceMarker = 112;
constexpr size_t kWinceSize = 116;
constexpr size_t kWinceSum = 120;
constexpr size_t kLogoSelected = 148;
constexpr size_t kLogoSlots = 6;
constexpr size_t kLogoStart = 152;
constexpr size_t kLogoSize = 176;
constexpr size_t kLogoWidth = 200;
constexpr size_t kLogoHeight = 224;
constexpr size_t kLogoDepth = 248;
constexpr size_t kProductionVariant = 276;
constexpr size_t kOldWideField = 304;    // version 3: the 128-byte field
constexpr size_t kOldThreeValues = 304;  // version 4: three 32-bit values
constexpr size_t kWideField = 316;       // version 4 on: the 128-byte field
constexpr size_t kWideFieldLength = 128;
constexpr size_t kThreeValues = 444;  // versions 7 and 8: the three 32-bit values
constexpr size_t kThreeValuesLength = 12;
constexpr size_t kExtendedProduction = 592;
constexpr size_t kAddSwVersion = 640;
constexpr size_t kAddSwVersionLength = 64;
constexpr size_t kAddSwStart = 704;
constexpr size_t kAddSwSize = 708;
constexpr size_t kAddSw2Version = 712;
constexpr size_t kAddSw2VersionLength = 64;
constexpr size_t kCommonLength = 432;
}  // namespace param

constexpr int32_t kVersion3 = 3, kVersion4 = 4, kVersion7 = 7, kVersion8 = 8;
constexpr size_t kVersion3Length = 432, kVersion4Length = 444, kVersion7Length = 1104, kVersion8Length = 1256;

// The block's length for a version the flash operations write (3, 4, 7, 8); 0 for any other version.
size_t ParameterBlockLength(int32_t version);

// Reads the stored block into the buffer and returns its version. A block that cannot be read (the library
// reports a failure) leaves the buffer cleared, so it has version 0, which no operation writes.
int32_t ReadParameterBlock(ParameterBuffer& block);

// The complement of the 32-bit sum of the first `length` bytes; the caller stores its low 16 bits at
// offset 4.
uint32_t ParameterChecksum(const uint8_t* block, size_t length);

// Field access; an offset that would reach past the buffer reads 0 and writes nothing.
uint32_t GetU32(const ParameterBuffer& block, size_t offset);
int32_t GetI32(const ParameterBuffer& block, size_t offset);
uint16_t GetU16(const ParameterBuffer& block, size_t offset);
uint8_t GetU8(const ParameterBuffer& block, size_t offset);
void SetU32(ParameterBuffer& block, size_t offset, uint32_t value);
void SetU16(ParameterBuffer& block, size_t offset, uint16_t value);
// A zero-terminated 8-bit text of at most `length` bytes, widened byte by byte as signed characters.
ce::WString GetText(const ParameterBuffer& block, size_t offset, size_t length);

// A version number as it is printed in the report: four numbers and two letters (0 = none).
struct ProductionVersion {
    std::array<uint8_t, 4> numbers{};
    char first = 0;
    char second = 0;
};

// The extended production parameters at offset 592.
struct ExtendedProduction {
    uint8_t numberA = 0;
    uint8_t numberB = 0;
    ce::WString serialText;  // empty when its first byte is 0
    char serialLetter = 0;
    uint8_t serialC = 0;
    uint16_t serialD = 0;
    ProductionVersion version1;
    ProductionVersion version2;
    int32_t numberE = 0;
    ProductionVersion version3;
};
ExtendedProduction ReadExtendedProduction(const ParameterBuffer& block);

// Brings a copy of the block to the version-7 layout for display (versions 3 to 6); later versions stay.
void ConvertParameterBlockForDisplay(ParameterBuffer& block);

}  // namespace hwid
