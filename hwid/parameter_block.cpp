/*
 * Reads the BIOS parameter block through the parameter library into a fixed 1256-byte buffer and
 * offers bounds-checked little-endian field access over it. It also decodes the extended
 * production parameters, computes the checksum and rewrites a copy of an older block into the
 * version-7 layout. Every accessor goes through Fits, so an offset past the buffer reads 0 and
 * writes nothing. ReadExtendedProduction and ConvertParameterBlockForDisplay use only these
 * accessors, plain clears and copies. The other functions see meaningful data only after
 * ReadParameterBlock has filled the buffer.
 */
#include "hwid/parameter_block.h"

#include <algorithm>
#include <cstring>

#include "platform/devices.h"

namespace hwid {

namespace {

// The block is read from entry 0 of the parameter library.
constexpr int kParameterIndex = 0;

// Offsets inside the extended production parameters.
constexpr size_t kNumberA = 0;
// Offsets are relative to param::kExtendedProduction. The serial text fills bytes 2 to 11, so the
// letter at 12 follows it directly.
constexpr size_t kNumberB = 1;
constexpr size_t kSerialText = 2;
constexpr size_t kSerialTextLength = 10;
constexpr size_t kSerialLetter = 12;
constexpr size_t kSerialC = 13;
constexpr size_t kSerialD = 14;
// Each version takes six bytes (four numbers, two letters): version1 spans 16 to 21, version2 22
// to 27, numberE 28 to 31 and version3 32 to 37.
constexpr size_t kVersion1 = 16;
constexpr size_t kVersion2 = 22;
constexpr size_t kNumberE = 28;
constexpr size_t kVersion3Numbers = 32;

// The test is written as a subtraction so that offset + length cannot overflow. Offset 1252 with
// length 4 passes (bytes 1252 to 1255), while offset 1254 with length 4 fails because 4 > 2.
bool Fits(size_t offset, size_t length) {
    return offset <= kParameterBufferSize && length <= kParameterBufferSize - offset;
}

// Numbers come from offset to offset+3 and the letters from +4 and +5. Each byte goes through
// GetU8, so a version near the buffer's end reads as zeros.
ProductionVersion ReadProductionVersion(const ParameterBuffer& block, size_t offset) {
    ProductionVersion version;
    for (size_t i = 0; i < version.numbers.size(); ++i) version.numbers[i] = GetU8(block, offset + i);
    version.first = static_cast<char>(GetU8(block, offset + 4));
    version.second = static_cast<char>(GetU8(block, offset + 5));
    return version;
}

// Clears the half-open range [from, to) without a bounds check; callers keep `to` at or below
// kParameterBufferSize.
void Clear(ParameterBuffer& block, size_t from, size_t to) {
    std::fill(block.begin() + from, block.begin() + to, uint8_t{0});
}

}  // namespace

// Version 3 gives 432, 4 gives 444, 7 gives 1104 and 8 gives 1256; 0, 5, 6 and any other version
// give 0.
size_t ParameterBlockLength(int32_t version) {
    switch (version) {
        case kVersion3:
            return kVersion3Length;
        case kVersion4:
            return kVersion4Length;
        case kVersion7:
            return kVersion7Length;
        case kVersion8:
            return kVersion8Length;
        default:
            return 0;
    }
}

int32_t ReadParameterBlock(ParameterBuffer& block) {
    block.fill(0);
    // A block that the parameter library could not read is no block: it must not be written back changed.
    if (ReadParameterBuffer(kParameterIndex, block.data()) < 0) block.fill(0);
    return GetI32(block, param::kVersion);
}

// The sum wraps modulo 2^32 before the complement: bytes 1, 2, 3 sum to 6, giving 0xFFFFFFF9, and
// the stored low 16 bits are 0xFFF9. The checksum field's own bytes are part of the summed range.
uint32_t ParameterChecksum(const uint8_t* block, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum += block[i];
    return ~sum;
}

// The lowest address holds the lowest byte: bytes 78 56 34 12 give 0x12345678.
uint32_t GetU32(const ParameterBuffer& block, size_t offset) {
    if (!Fits(offset, 4)) return 0;
    return uint32_t{block[offset]} | uint32_t{block[offset + 1]} << 8 | uint32_t{block[offset + 2]} << 16 |
           uint32_t{block[offset + 3]} << 24;
}

// Reinterprets the bits, so 0xFFFFFFFF reads as -1.
int32_t GetI32(const ParameterBuffer& block, size_t offset) {
    return static_cast<int32_t>(GetU32(block, offset));
}

uint16_t GetU16(const ParameterBuffer& block, size_t offset) {
    if (!Fits(offset, 2)) return 0;
    return static_cast<uint16_t>(block[offset] | block[offset + 1] << 8);
}

uint8_t GetU8(const ParameterBuffer& block, size_t offset) { return Fits(offset, 1) ? block[offset] : 0; }

void SetU32(ParameterBuffer& block, size_t offset, uint32_t value) {
    if (!Fits(offset, 4)) return;
    // Writes the low byte first, the mirror of GetU32.
    for (size_t i = 0; i < 4; ++i) block[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void SetU16(ParameterBuffer& block, size_t offset, uint16_t value) {
    if (!Fits(offset, 2)) return;
    block[offset] = static_cast<uint8_t>(value);
    block[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// The text ends at the first zero byte or after `length` bytes, whichever comes first. `length` is
// clipped to the buffer's end, so strnlen never reads past it.
ce::WString GetText(const ParameterBuffer& block, size_t offset, size_t length) {
    if (offset >= kParameterBufferSize) return {};
    length = std::min(length, kParameterBufferSize - offset);
    const auto* first = reinterpret_cast<const char*>(block.data() + offset);
    return ce::WidenSigned(std::string_view(first, strnlen(first, length)));
}

// All fields are read relative to offset 592; the serial text is the 10 bytes from 594.
ExtendedProduction ReadExtendedProduction(const ParameterBuffer& block) {
    constexpr size_t base = param::kExtendedProduction;
    ExtendedProduction production;
    production.numberA = GetU8(block, base + kNumberA);
    production.numberB = GetU8(block, base + kNumberB);
    production.serialText = GetText(block, base + kSerialText, kSerialTextLength);
    production.serialLetter = static_cast<char>(GetU8(block, base + kSerialLetter));
    production.serialC = GetU8(block, base + kSerialC);
    production.serialD = GetU16(block, base + kSerialD);
    production.version1 = ReadProductionVersion(block, base + kVersion1);
    production.version2 = ReadProductionVersion(block, base + kVersion2);
    production.numberE = GetI32(block, base + kNumberE);
    production.version3 = ReadProductionVersion(block, base + kVersion3Numbers);
    return production;
}

// Works in place. Any version up to 3 (including 0) first becomes version 4, then falls into the
// version-4 step and ends as version 7. Versions 7 and above are left unchanged.
void ConvertParameterBlockForDisplay(ParameterBuffer& block) {
    int32_t version = GetI32(block, param::kVersion);
    if (version <= kVersion3) {
        // The 128-byte field moved behind the three values that version 4 added; the version number grew by
        // 1, so the byte sum did too.
        Clear(block, kVersion3Length, kVersion4Length);
        // The source (304 to 431) and target (316 to 443) overlap, hence memmove.
        std::memmove(block.data() + param::kWideField, block.data() + param::kOldWideField,
                     param::kWideFieldLength);
        SetU32(block, param::kVersion, static_cast<uint32_t>(kVersion4));
        SetU16(block, param::kChecksum, static_cast<uint16_t>(GetU16(block, param::kChecksum) - 1));
        version = kVersion4;
    }
    if (version == kVersion4) {
        // The checksum field is zeroed first so the recomputed sum below does not include its old
        // value.
        SetU16(block, param::kChecksum, 0);
        Clear(block, kVersion4Length, kParameterBufferSize);
        // The 12 bytes move from 304 to 444, after bytes 444 to 1255 were cleared; their old place
        // is then cleared.
        std::memcpy(block.data() + param::kThreeValues, block.data() + param::kOldThreeValues,
                    param::kThreeValuesLength);
        Clear(block, param::kOldThreeValues, param::kOldThreeValues + param::kThreeValuesLength);
        SetU32(block, param::kVersion, static_cast<uint32_t>(kVersion7));
        SetU16(block, param::kChecksum,
               static_cast<uint16_t>(ParameterChecksum(block.data(), kParameterBufferSize)));
    } else if (version == 5 || version == 6) {
        SetU32(block, param::kVersion, static_cast<uint32_t>(kVersion7));
    }
}

}  // namespace hwid
