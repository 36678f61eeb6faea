// The terminal's BIOS library bios.dll: the functions the system calls, looked up by name in the loaded
// library. Callers load it for one task and release it again (the installer keeps it for its whole run).
#pragma once
#include <cstdint>

#include "platform/library.h"

namespace hwid {

constexpr char16_t kBiosLibraryName[] = u"bios.dll";

// Function types of the library's exports.
using BiosInitFn = void (*)();
using GetInfoFn = const char16_t* (*)(int32_t selector);
using GetVersionStringFn = const char16_t* (*)();
using GetHWInfoFn = uint32_t (*)();
using GetCustomerDataFn = const char* (*)(int32_t index);
using GetDisplayBaseAddressFn = uint32_t (*)();
using GetInfoDatFn = int32_t (*)(int32_t record, uint8_t* buffer, int32_t bufferSize);
using GetCanEnableFn = uint8_t (*)();
using HornSetFn = void (*)(int32_t, int32_t);
using HornOffFn = void (*)();

// GetInfo selectors that have a meaning of their own.
constexpr int32_t kInfoVersion = 0;
constexpr int32_t kInfoTextIdentifier = 2;
constexpr int32_t kInfo16 = 16;
constexpr int32_t kInfo18 = 18;
constexpr int32_t kInfoSerialNumber = 32;
constexpr int32_t kInfoHardware = 33;
constexpr int32_t kInfo34 = 34;
constexpr int32_t kInfoSerialData = 35;
constexpr int32_t kInfoLogoCode = 48;
constexpr int32_t kInfo49 = 49;
constexpr int32_t kInfo50 = 50;
// GetInfoDat record that holds the display type at byte 3, and the buffer it fills.
constexpr int32_t kInfoDatDisplayRecord = 48;
constexpr int32_t kInfoDatBufferSize = 260;

// Every function of the library, null where the library lacks it.
struct BiosFunctions {
    BiosInitFn biosInit = nullptr;
    GetInfoFn getInfo = nullptr;
    GetVersionStringFn getVersionString = nullptr;
    GetHWInfoFn getHWInfo = nullptr;
    GetCustomerDataFn getCustomerData = nullptr;
    GetDisplayBaseAddressFn getDisplayBaseAddress = nullptr;
    GetInfoDatFn getInfoDat = nullptr;
    GetCanEnableFn getCan1Enable = nullptr;
    GetCanEnableFn getCan2Enable = nullptr;
    HornSetFn hornSet = nullptr;
    HornOffFn hornOff = nullptr;
};

BiosFunctions LookUpBiosFunctions(const ce::Library& bios);

// Debug texts of a missing library or a BIOS without its initialisation.
constexpr char16_t kCantLoadBiosText[] = u"Can't load Library \"bios.dll\"\r\n";
constexpr char16_t kNoBiosInitText[] = u"Can't get proc adress of \"bios_init\"!\r\n";

}  // namespace hwid
