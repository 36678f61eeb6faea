// Where the worker's operations write in the flash: the BIOS images at its start, the FPGA behind them on the
// terminal that has one, the logo area, and the Windows CE image from kWinceImageStart to the flash's end.
// The operations write only here; the stick checker and kvrim-stickfuzz take the same regions to foresee
// which part of the flash a package line writes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/text.h"

namespace flashworker {

constexpr uint32_t kBiosImage1Address = 0x0;
constexpr uint32_t kBiosImage2AddressOld = 0x8000;  // kOldestBiosFamily hardware
constexpr uint32_t kBiosImage2Address = 0x10000;
// The FPGA image and logo slot 0 begin here; both BIOS images must end before it.
constexpr uint32_t kBiosAreaEnd = 0x40000;
constexpr uint32_t kFpgaAddress = kBiosAreaEnd;
// Logo slot 0 of the terminal with the FPGA begins here.
constexpr uint32_t kFpgaRegionEnd = 0x150000;
// The Windows CE image begins here: no logo may reach it.
constexpr uint32_t kWinceImageStart = 0x340000;
constexpr uint32_t kLogoAreaEnd = kWinceImageStart;

// The hardware names (underscore form, compared as a prefix) whose BIOS image 2 lies at
// kBiosImage2AddressOld.
constexpr char16_t kOldestBiosFamily[] = u"KV_RIM_2";
// The only terminal with an FPGA (spaced hardware identifier, compared as a prefix).
constexpr char16_t kFpgaTerminal[] = u"KV_RIM_3 VM";
// The FPGA file's header ends with an "X" within this many bytes; the data behind the "X" goes to the flash.
constexpr size_t kFpgaHeaderLimit = 62;

struct FlashRegion {
    uint64_t start = 0;
    uint64_t end = 0;  // past the last byte
};

// The region that the operation of the worker option letter (`w`, `b`, `f`, `l`, ...) writes on the terminal
// of this hardware identifier (spaced form) with a flash of `flashSize` bytes; none for an option that writes
// no flash.
std::optional<FlashRegion> OperationRegion(char option, ce::WStringView spacedIdentifier, uint64_t flashSize);

// Where BIOS image 2 begins for the hardware name of the command line: behind a smaller image 1 on the oldest
// hardware, else at kBiosImage2Address.
uint32_t BiosImage2Address(ce::WStringView hardware);

// The refusal of BIOS images of `size1` and `size2` bytes from `path1` and `path2` for the hardware name:
// image 1 must end where image 2 begins, image 2 at kBiosAreaEnd. None when both fit.
std::optional<ce::WString> BiosRegionRefusal(ce::WStringView path1, uint64_t size1, ce::WStringView path2,
                                             uint64_t size2, ce::WStringView hardware);

// The fewest data bytes an FPGA file of `fileSize` bytes holds, whatever its header.
uint64_t LeastFpgaData(uint64_t fileSize);

// The refusal of `dataLength` bytes of FPGA data from `path` that would reach the logo area; none when they
// fit.
std::optional<ce::WString> FpgaRegionRefusal(ce::WStringView path, uint64_t dataLength);

}  // namespace flashworker
