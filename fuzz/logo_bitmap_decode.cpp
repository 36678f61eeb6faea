// The bitmap decoder on bytes in memory, whatever its header, palette or encoded stream says: it never reads
// or writes past its buffers, and the size it returns fits the pixels it stores, on both display formats.
#include <cstdlib>
#include <vector>

#include "installer/logo_bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (bool eightBit : {false, true}) {
        const installer::LogoDisplayFormat display{eightBit, 8 * 4 * 2};
        std::vector<uint8_t> pixels;
        const size_t pictureSize = installer::ConvertLogoBitmapBytes(data, size, display, &pixels);
        if (pictureSize > pixels.size() || (pictureSize > 0 && pixels.size() < display.bufferBytes))
            std::abort();
    }
    return 0;
}
