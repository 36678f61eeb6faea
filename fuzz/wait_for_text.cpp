// The receiver's command-mode replies fed from a fake link: the input is what the receiver sends, searched
// for a reply text, a byte sequence and the receiver type.
#include "fuzz/fake_link.h"
#include "fuzz/fuzz_terminal.h"
#include "rcvupdate/receiver_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzTerminal::Get();
    {
        fuzz::FakeLink link(data, size);
        rcvupdate::WaitForText(link, "$>JT,", 1000);
    }
    {
        fuzz::FakeLink link(data, size);
        static const uint8_t prompt[] = {'$', '>'};
        rcvupdate::WaitForSequence(link, prompt, sizeof prompt, 1000);
    }
    {
        fuzz::FakeLink link(data, size);
        rcvupdate::Identify(link);
    }
    return 0;
}
