// Calls into the flash worker library KVinstaller.dll, which is not re-entrant: every call holds the worker
// lock from just before the call until its result has been taken.
#pragma once
#include <cstdint>
#include <optional>

#include "platform/text.h"

namespace installer {

// How the worker may report that it stored the guidance application's registry (update_wince only).
enum class RegistryFlag { NotPassed, Passed };

// Calls fnKVRIMInstDll_Worker with the logo pixels (null for firmware), the command line, the terminal
// variant and the terminal serial identifier. Nothing on success, else a copy of the worker's error text.
// With RegistryFlag::Passed the registry-saved flag is cleared before the call and set from the worker's
// report. A worker library that was not loaded gives an error text too (no call is made).
std::optional<ce::WString> CallWorker(const uint8_t* logoPixels, ce::WStringView commandLine,
                                      RegistryFlag flag);

}  // namespace installer
