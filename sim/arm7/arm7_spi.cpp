// The co-processor download library of the simulated terminal: the Intel HEX file that would go over SPI
// to the co-processor's boot loader is kept in <state>/arm7 under its own name, and the download is
// noted in events.log. The call returns when the file is stored, as the real download returns when done.
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/debug.h"
#include "platform/fs.h"
#include "platform/terminal.h"
#include "platform/text.h"

#ifndef KVSIM_ARM7_WITHOUT_DOWNLOAD
// `hexFile`: the terminal path of the HEX file, 8-bit in the terminal's code page. 0 when the file was
// downloaded, -1 when it could not be read or stored.
extern "C" int start_arm7_spi_download(const char* hexFile) {
    namespace fs = std::filesystem;
    if (hexFile == nullptr) return -1;
    const ce::WString terminalPath = ce::FromCp1252(hexFile);
    const std::string source = ce::HostPath(terminalPath);
    std::error_code error;
    if (source.empty() || !fs::is_regular_file(source, error)) {
        ce::LogEvent("arm7 download failed " + ce::ToUtf8(terminalPath));
        return -1;
    }
    const fs::path folder = ce::StateFile("arm7");
    fs::create_directories(folder, error);
    fs::copy_file(source, folder / fs::path(source).filename(), fs::copy_options::overwrite_existing, error);
    if (error) {
        ce::DebugPrint(u"simulator: arm7 download of %s not stored: %hs", terminalPath,
                       error.message().c_str());
        ce::LogEvent("arm7 download failed " + ce::ToUtf8(terminalPath));
        return -1;
    }
    ce::LogEvent("arm7 download " + ce::ToUtf8(terminalPath));
    return 0;
}
#endif
