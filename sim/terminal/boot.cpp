// The simulated terminal's boot step: runs once per process when the state folder exists and prepares the
// devices that the profile describes. (The registry keys of the profile are the platform's own.)
#include "platform/debug.h"
#include "platform/terminal.h"
#include "sim/terminal/terminal_devices.h"

namespace kvsim {
namespace {

void Report(bool prepared, const char16_t* what) {
    if (!prepared) ce::DebugPrint(u"simulator: %s could not be prepared", what);
}

struct BootRegistration {
    BootRegistration() { ce::RegisterTerminalBoot(&BootTerminal); }
};
const BootRegistration registration;

}  // namespace

void BootTerminal(const ce::TerminalContext& terminal) {
    Report(PrepareFlash(terminal.stateDir), u"nand.img");
    Report(PrepareParameterBlock(terminal.stateDir), u"param.bin");
    Report(PlaceTerminalLibraries(terminal.stateDir), u"\\Windows libraries");
}

}  // namespace kvsim
