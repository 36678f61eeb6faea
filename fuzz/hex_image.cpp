// The co-processor program check: any file as an Intel HEX file, searched for the markers of the
// terminals and for a marker taken from the file's first bytes.
#include <algorithm>

#include "flashworker/arm7_program.h"
#include "fuzz/fuzz_terminal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ce::WString path = fuzz::FuzzTerminal::Get().WriteStickFile("arm7.hex", data, size);
    flashworker::HexImageContainsText(path, u"Comment: KV3 LPC");
    flashworker::HexImageContainsText(path, u"");
    flashworker::HexImageContainsText(path, ce::FromCp1252({reinterpret_cast<const char*>(data),
                                                            std::min<size_t>(size, 6)}));
    return 0;
}
