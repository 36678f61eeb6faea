// The exports of the flash worker library KVinstaller.dll, loaded by name at run time.
//
// fnKVRIMInstDll_Worker  one flash operation chosen by a command line ("-w FILE:HARDWARE", "-b
// F1:F2:HARDWARE",
//                        "-f FILE", "-a FILE", "-l FILE", optionally "-e" before it). Returns null when done,
//                        else the library's own message text, valid until the next call; the caller never
//                        frees it.
// fnKVRIMInstDll_Info    writes the information report to the stick and returns it; the text is allocated by
//                        the library and the caller releases it with fnKVRIMInstDll_FreeInfo.
// fnKVRIMInstDll_Help    writes the command-line help to standard output.
// The library is not re-entrant: callers serialise their calls.
#pragma once
#include <cstdint>

extern "C" {

using KVRIMInstDllWorkerFn = const char16_t* (*)(const uint8_t* logoPixels, const char16_t* commandLine,
                                                 int32_t terminalMode, const char16_t* terminalName,
                                                 int32_t* registryBackupDone);
using KVRIMInstDllInfoFn = char16_t* (*)(const char16_t* extra);
using KVRIMInstDllFreeInfoFn = void (*)(char16_t* report);
using KVRIMInstDllHelpFn = void (*)();

#define KVRIM_INSTDLL_EXPORT __attribute__((visibility("default")))

KVRIM_INSTDLL_EXPORT const char16_t* fnKVRIMInstDll_Worker(const uint8_t* logoPixels,
                                                           const char16_t* commandLine, int32_t terminalMode,
                                                           const char16_t* terminalName,
                                                           int32_t* registryBackupDone);
KVRIM_INSTDLL_EXPORT char16_t* fnKVRIMInstDll_Info(const char16_t* extra);
KVRIM_INSTDLL_EXPORT void fnKVRIMInstDll_FreeInfo(char16_t* report);
KVRIM_INSTDLL_EXPORT void fnKVRIMInstDll_Help();
}

// Names to look the exports up by.
constexpr char kWorkerExportName[] = "fnKVRIMInstDll_Worker";
constexpr char kInfoExportName[] = "fnKVRIMInstDll_Info";
constexpr char kFreeInfoExportName[] = "fnKVRIMInstDll_FreeInfo";
constexpr char kHelpExportName[] = "fnKVRIMInstDll_Help";
constexpr char16_t kWorkerLibraryName[] = u"KVinstaller.dll";
