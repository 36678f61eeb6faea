// The worker's command line, each call on a fresh state: any wide text through the library's entry, the
// operations it names running on a terminal whose stick holds no image, so every path is a parse and a
// refusal. The returned text must be a terminated text inside the library's message.
#include "flashworker/kvinstaller_api.h"
#include "fuzz/fuzz_terminal.h"

// The terminal's libraries that the worker loads stay loaded: libFuzzer keeps counting coverage in every
// library it has seen, and an unloaded one would leave it reading unmapped memory.
extern "C" int dlclose(void*) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzTerminal::Get();
    const ce::WString commandLine = fuzz::WideFromBytes(data, size);
    int32_t registryBackupDone = 0;
    const int32_t terminalMode = size > 0 ? data[0] % 5 : 1;
    const char16_t* result =
        fnKVRIMInstDll_Worker(nullptr, commandLine.c_str(), terminalMode, u"KV123", &registryBackupDone);
    if (result && ce::WLen(result) >= 1000) std::abort();
    return 0;
}
