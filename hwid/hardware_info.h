// What the terminal is: the BIOS library's answers, the parameter block's logo table and the display, and the
// hardware identifier derived from the BIOS's text identifier.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "platform/text.h"

namespace hwid {

// A text that the BIOS library returned; empty optional where it gave nothing.
using BiosText = std::optional<ce::WString>;

struct HardwareInfo {
    BiosText textIdentifier;  // GetInfo(2), e.g. "KV_RIM_3 VM"; none on a BIOS without GetInfo
    BiosText info33;
    BiosText info0;  // GetInfo(0), or GetVersionString() on a BIOS without GetInfo
    BiosText info16;
    BiosText info18;
    BiosText info32;
    BiosText info34;
    BiosText info35;
    BiosText info48;
    BiosText info49;
    BiosText info50;
    BiosText hwFlag0Text;  // "plugged at startup" / "not plugged"
    BiosText hwFlag8Text;
    std::array<BiosText, 4> customerData;
    uint32_t displayBaseAddress = 0;
    int32_t paramVersion = 0;
    int32_t logoSelected = 0;
    std::array<uint32_t, 6> logoStart{};
    std::array<uint32_t, 6> logoSize{};
    std::array<uint32_t, 6> logoWidth{};
    std::array<uint32_t, 6> logoHeight{};
    std::array<uint32_t, 6> logoDepth{};
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    int32_t bitsPerPixel = 0;
};

enum HwTextForm : int32_t {
    HwTextVersion = 0,     // the banner that a BIOS image for this hardware contains
    HwTextSpaced = 1,      // "KV_RIM_3 VM": messages, searched for in Windows CE images
    HwTextUnderscore = 2,  // "KV_RIM_3_VM": install packages and worker command lines
};

// Fills `info`; 1 on success, 0 when bios.dll or its bios_init is missing. With `versionOut` only the
// parameter block's version is read (into versionOut and paramVersion) and bios.dll is not loaded. `initBios`
// 1 calls bios_init.
int ReadHardwareInfo(HardwareInfo* info, int32_t* versionOut, uint8_t initBios);

// The hardware identifier in the given form, from the process-wide record filled on the first call.
ce::WString GetHardwareIdentifier(int32_t form);

// Whether the BIOS named the hardware: a BIOS that reports an empty text names nothing, as one without
// GetInfo.
inline bool HasTextIdentifier(const BiosText& textIdentifier) {
    return textIdentifier && !textIdentifier->empty();
}

// The identifier table: the form of the identifier for a BIOS text identifier (none: a BIOS without GetInfo).
ce::WString HardwareIdentifierFor(const BiosText& textIdentifier, int32_t form);

}  // namespace hwid
