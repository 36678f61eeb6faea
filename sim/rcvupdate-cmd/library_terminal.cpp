// The library's terminal: state folder, firmware link and port.
#include "sim/rcvupdate-cmd/library_terminal.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/serial.h"
#include "platform/terminal.h"

namespace rcvupdate_cmd {

bool LibraryTerminal::Prepare(double timeScale, std::string& problem) {
    // mkdtemp replaces the trailing XXXXXX of the buffer in place, so on success pattern holds the
    // name of the folder it made.
    std::string pattern = std::filesystem::temp_directory_path().string() + "/kvrim-rcvupdate-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        problem = std::string("cannot make a temporary folder: ") + std::strerror(errno);
        return false;
    }
    folder_ = pattern;
    // No setting of a simulated terminal reaches this command's terminal from the environment.
    ce::host::ClearTerminalVariables();
    // The state path lies inside the private folder, and the third argument 1 overwrites any value
    // inherited from the environment.
    setenv("KVRIM_STATE", (folder_ + "/state").c_str(), 1);
    ce::ResetTerminal();
    ce::SetTimeScale(timeScale);
    return true;
}

bool LibraryTerminal::ShowFirmware(const std::string& hostPath, std::string& problem) {
    char resolved[PATH_MAX];
    // realpath makes a relative host path absolute, since a symlink's target is read relative to
    // the link's own folder; errno then names whichever call failed.
    if (realpath(hostPath.c_str(), resolved) == nullptr ||
        symlink(resolved, ce::HostPath(ce::FromUtf8(kFirmwareTerminalPath)).c_str()) != 0) {
        problem = "cannot read " + hostPath + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void LibraryTerminal::ProvidePort(int fd) { ce::host::ProvideSerialDevice(kPortNumber, fd); }

void LibraryTerminal::Remove() {
    // Clearing folder_ after removal turns a second call, such as the destructor's after an
    // explicit Remove, into a no-op.
    if (folder_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    folder_.clear();
}

}  // namespace rcvupdate_cmd
