/*
 * Turns the fixed addresses of flash_regions.h into ranges and refusals: the range each worker
 * option writes, where BIOS image 2 begins, and the formatted refusal text for BIOS or FPGA data
 * that would overrun its region. Each refusal is an optional text that is empty when the data
 * fits, so callers can test it before they read or write anything.
 */
#include "flashworker/flash_regions.h"

#include <algorithm>

#include "flashworker/logo_slots.h"
#include "platform/format.h"

namespace flashworker {

namespace {

constexpr char16_t kBiosRegionText[] =
    u"ERROR! The bin file %s (%llu bytes) is larger than its flash region at 0x%08x (%u bytes)!";
constexpr char16_t kFpgaRegionText[] =
    u"ERROR! The FPGA bin file %s is too large for its flash region at 0x%08x (%u bytes)!";

// The room is regionEnd - address, which assumes the address lies at or below regionEnd. This
// holds for every call in this file. For example, image 2 at 0x10000 has 0x30000 (196608) bytes of
// room, so 196609 bytes are refused.
std::optional<ce::WString> BiosImageRefusal(ce::WStringView path, uint64_t size, uint32_t address,
                                            uint32_t regionEnd) {
    const uint32_t room = regionEnd - address;
    if (size <= room) return std::nullopt;
    return ce::Format(kBiosRegionText, path, static_cast<unsigned long long>(size), address, room);
}

}  // namespace

std::optional<FlashRegion> OperationRegion(char option, ce::WStringView spacedIdentifier,
                                           uint64_t flashSize) {
    switch (option) {
        case 'b':
            return FlashRegion{kBiosImage1Address, kBiosAreaEnd};
        case 'f':
            return FlashRegion{kFpgaAddress, kFpgaRegionEnd};
        case 'l':
            return FlashRegion{LogoAreaStart(spacedIdentifier), kLogoAreaEnd};
        case 'w':
            // The max keeps the end from falling below the start: a flash smaller than
            // kWinceImageStart gives an empty region.
            return FlashRegion{kWinceImageStart, std::max<uint64_t>(flashSize, kWinceImageStart)};
        default:
            return std::nullopt;
    }
}

uint32_t BiosImage2Address(ce::WStringView hardware) {
    const ce::WStringView oldest(kOldestBiosFamily);
    return hardware.substr(0, oldest.size()) == oldest ? kBiosImage2AddressOld : kBiosImage2Address;
}

std::optional<ce::WString> BiosRegionRefusal(ce::WStringView path1, uint64_t size1, ce::WStringView path2,
                                             uint64_t size2, ce::WStringView hardware) {
    // Image 1's region ends where image 2 begins, and that address depends on the hardware.
    const uint32_t image2Address = BiosImage2Address(hardware);
    if (auto refusal = BiosImageRefusal(path1, size1, kBiosImage1Address, image2Address)) return refusal;
    return BiosImageRefusal(path2, size2, image2Address, kBiosAreaEnd);
}

// The header ends within 62 bytes, so a 100-byte file holds at least 38 data bytes. A file of 62
// bytes or fewer may hold none.
uint64_t LeastFpgaData(uint64_t fileSize) {
    return fileSize > kFpgaHeaderLimit ? fileSize - kFpgaHeaderLimit : 0;
}

std::optional<ce::WString> FpgaRegionRefusal(ce::WStringView path, uint64_t dataLength) {
    // This is 0x110000 bytes, from the FPGA address up to logo slot 0.
    constexpr uint32_t kRoom = kFpgaRegionEnd - kFpgaAddress;
    if (dataLength <= kRoom) return std::nullopt;
    return ce::Format(kFpgaRegionText, path, kFpgaAddress, kRoom);
}

}  // namespace flashworker
