#include "flashworker/flash_regions.h"

#include <algorithm>

#include "flashworker/logo_slots.h"

namespace flashworker {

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
            return FlashRegion{kWinceImageStart, std::max<uint64_t>(flashSize, kWinceImageStart)};
        default:
            return std::nullopt;
    }
}

}  // namespace flashworker
