// The terminal's own platform libraries in \Windows: bios.dll and arm7_spi.dll are links to the host
// builds of the simulated libraries, the variant chosen by the profile of this run (an older BIOS without
// GetInfo, one without bios_init, no library at all).
#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/debug.h"
#include "sim/terminal/profile_text.h"
#include "sim/terminal/terminal_devices.h"

namespace kvsim {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBiosLibrary = "bios.dll";
constexpr const char* kArm7Library = "arm7_spi.dll";

std::string BiosVariant() {
    if (!ProfileFlag("bios.present", true)) return "";
    // Without bios_init the identification stops before GetInfo matters, so that variant wins.
    if (!ProfileFlag("bios.init", true)) return "kvsim_bios_noinit.dll";
    if (!ProfileFlag("bios.get_info", true)) return "kvsim_bios_nogetinfo.dll";
    return "kvsim_bios.dll";
}

std::string Arm7Variant() {
    if (!ProfileFlag("arm7.present", true)) return "";
    return ProfileFlag("arm7.function", true) ? "kvsim_arm7_spi.dll" : "kvsim_arm7_spi_nofunc.dll";
}

// KVRIM_LIB_PATH first, then the folder that holds this library (the build's library folder).
std::string HostLibrary(const std::string& fileName) {
    std::string folders;
    if (const char* libPath = std::getenv("KVRIM_LIB_PATH")) folders = libPath;
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&PlaceTerminalLibraries), &self) != 0 && self.dli_fname) {
        folders += ":" + fs::path(self.dli_fname).parent_path().string();
    }
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string folder = folders.substr(start, end - start);
        std::error_code error;
        if (!folder.empty() && fs::is_regular_file(fs::path(folder) / fileName, error)) {
            return fs::absolute(fs::path(folder) / fileName, error).string();
        }
        start = end + 1;
    }
    return "";
}

// The host folder of \Windows, found without regard to case as the terminal does; created when missing.
fs::path WindowsFolder(const std::string& stateDir) {
    const fs::path root = fs::path(stateDir) / "fs";
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) {
        if (strcasecmp(entry.path().filename().c_str(), "Windows") == 0) return entry.path();
    }
    fs::create_directories(root / "Windows", error);
    return root / "Windows";
}

// Points `link` at `target`, or removes it when target is empty. The new link is renamed into place so
// that a process that boots the same terminal at the same time never sees the library missing.
bool PlaceLink(const fs::path& link, const std::string& target) {
    std::error_code error;
    if (target.empty()) {
        fs::remove(link, error);
        return !error;
    }
    if (fs::is_symlink(link, error) && fs::read_symlink(link, error) == target) return true;
    const fs::path fresh = link.string() + "." + std::to_string(getpid()) + ".new";
    fs::remove(fresh, error);
    fs::create_symlink(target, fresh, error);
    if (!error) fs::rename(fresh, link, error);
    return !error;
}

bool PlaceLibrary(const fs::path& windows, const char* terminalName, const std::string& variant) {
    std::string target;
    if (!variant.empty()) {
        target = HostLibrary(variant);
        if (target.empty()) {
            ce::DebugPrint(u"simulator: %hs not found beside kvterminal or in KVRIM_LIB_PATH",
                           variant.c_str());
            return false;
        }
    }
    return PlaceLink(windows / terminalName, target);
}

}  // namespace

bool PlaceTerminalLibraries(const std::string& stateDir) {
    const fs::path windows = WindowsFolder(stateDir);
    bool bios = PlaceLibrary(windows, kBiosLibrary, BiosVariant());
    bool arm7 = PlaceLibrary(windows, kArm7Library, Arm7Variant());
    return bios && arm7;
}

}  // namespace kvsim
