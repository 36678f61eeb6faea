// Boot logo bitmaps from the stick: any file through the header reader and the conversion for the display,
// the size returned fitting the pixels stored.
#include <vector>

#include "fuzz/fuzz_terminal.h"
#include "installer/logo_bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ce::WString path = fuzz::FuzzTerminal::Get().WriteStickFile("logo.bmp", data, size);
    if (auto header = installer::ReadLogoBitmapHeader(path)) installer::HasConvertibleSize(*header);
    std::vector<uint8_t> pixels;
    const size_t pictureSize = installer::ConvertLogoBitmap("\\Harddisk\\logo.bmp", &pixels);
    if (pictureSize > pixels.size()) std::abort();
    return 0;
}
