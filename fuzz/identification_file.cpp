// The terminal identification: any file in the stick's Terminal folder, once alone and once beside a copy of
// itself, on a terminal whose test keys are fixed so that no key has to be pressed.
#include <cstdlib>
#include <filesystem>

#include "fuzz/fuzz_terminal.h"
#include "installer/installer_state.h"
#include "installer/terminal_identification.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzTerminal& terminal = fuzz::FuzzTerminal::Get();
    const std::filesystem::path folder = terminal.StickFolder() / "Terminal";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    terminal.WriteStickFile("Terminal/a.inf", data, size);
    installer::InstallerState& state = installer::State();
    state.stickRoot = u"Harddisk";
    state.variant = 4;
    state.displayType = 23;

    installer::KeyCodes keys{};
    const installer::IdentificationResult alone = installer::IdentifyTerminal(keys);
    if (alone.doubleMatch || alone.identified > 1) std::abort();
    terminal.WriteStickFile("Terminal/b.inf", data, size);
    const installer::IdentificationResult twice = installer::IdentifyTerminal(keys);
    // A file that matches matches again as its copy: the two are a double match, never an identification.
    if (alone.identified == 1 && (!twice.doubleMatch || twice.identified != 0)) std::abort();
    if (alone.identified == 0 && (twice.doubleMatch || twice.identified != 0)) std::abort();
    return 0;
}
