/*
 * Forwards one call to the flash worker and adds the terminal variant and serial identifier to the
 * caller's logo pixels and command line. The worker lock is held from before the call until the
 * worker's result text has been copied.
 */
#include "installer/worker_call.h"

#include "installer/installer_state.h"

namespace installer {

std::optional<ce::WString> CallWorker(const uint8_t* logoPixels, ce::WStringView commandLine,
                                      RegistryFlag flag) {
    InstallerState& state = State();
    if (!state.worker) return ce::WString(u"KVinstaller.dll");
    // The view is copied so that the worker gets a zero-terminated text.
    ce::WString line(commandLine);
    ce::CriticalSectionLock lock(state.workerLock);
    int32_t registryStored = 0;
    if (flag == RegistryFlag::Passed) state.registrySaved = 0;
    const char16_t* result =
        state.worker(logoPixels, line.c_str(), state.variant.load(), state.serialIdentifier.c_str(),
                     flag == RegistryFlag::Passed ? &registryStored : nullptr);
    if (flag == RegistryFlag::Passed && registryStored) state.registrySaved = 1;
    if (!result) return std::nullopt;
    return ce::WString(result);
}

}  // namespace installer
