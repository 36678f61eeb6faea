// The section reader over any file on the stick: every line of the package's sections, each one a whole
// zero-terminated text.
#include <cstring>

#include "fuzz/fuzz_terminal.h"
#include "installer/ini_reader.h"

namespace {

// A section has at most one line per byte of the file, so more lines than that is a reader that never ends.
void ReadAllLines(const char* path, const char* section, size_t size) {
    size_t lines = 0;
    for (const char* line = installer::IniSectionReader(path, section, installer::kIniSectionStart); line;
         line = installer::IniSectionReader(nullptr, nullptr, installer::kIniSectionNext)) {
        if (std::strlen(line) > size || ++lines > size + 1) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzTerminal::Get().WriteStickFile("install.ini", data, size);
    ReadAllLines("\\Harddisk\\install.ini", "[command]", size);
    ReadAllLines("\\Harddisk\\install.ini", "[global]", size);
    return 0;
}
