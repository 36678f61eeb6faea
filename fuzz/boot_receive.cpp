// The boot loader's receive loop fed from a fake link: the input is everything the receiver sends, from the
// prompts of command mode to the frames of the transfer, for a small firmware file. The loop must end.
#include <array>

#include "fuzz/fake_link.h"
#include "fuzz/fuzz_terminal.h"
#include "rcvupdate/boot_transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzTerminal::Get();
    static const std::array<uint8_t, 1000> firmware = [] {
        std::array<uint8_t, 1000> bytes{};
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
        return bytes;
    }();
    const int mode = size > 0 ? data[0] & 1 : 0;
    fuzz::FakeLink link(data, size);
    fuzz::MemorySource source(firmware.data(), firmware.size());
    rcvupdate::BootTransfer transfer(link, source, nullptr);
    transfer.RunBootLoader(mode, 0x80000, 123);
    return 0;
}
