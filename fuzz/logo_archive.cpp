// The password-protected logo archive: any bytes as logos.zip, unzipped whole and by item name into a folder
// of the stick that is emptied after each input. Nothing may land outside that folder.
#include <filesystem>
#include <string>

#include "fuzz/fuzz_terminal.h"
#include "installer/logo_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzTerminal& terminal = fuzz::FuzzTerminal::Get();
    const std::filesystem::path out = terminal.StickFolder() / "logos";
    std::filesystem::create_directories(out);
    const ce::WString archive = terminal.WriteStickFile("logos.zip", data, size);
    installer::DecompressFile(archive.c_str(), u"\\Harddisk\\logos", "kvrim", nullptr);
    installer::DecompressFile(archive.c_str(), u"\\Harddisk\\logos", "kvrim", u"LOGO.bmp");
    installer::DecompressFile(archive.c_str(), u"\\Harddisk\\logos", "", u"logo.bmp");
    std::error_code ignored;
    std::filesystem::remove_all(out, ignored);
    // Only the archive and the emptied folder's parent remain on the stick.
    for (const auto& entry : std::filesystem::directory_iterator(terminal.StickFolder())) {
        const std::string name = entry.path().filename().string();
        if (name != "logos.zip" && name.front() != '.') std::abort();
    }
    return 0;
}
