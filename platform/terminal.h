// The terminal this process runs on: its state folder, stick, program path and profile.
// Taken from KVRIM_STATE, KVRIM_STICK, KVRIM_STICK_OVERLAY, KVRIM_STICK_NAME, KVRIM_PROGRAM and
// KVRIM_TIME_SCALE at first use;
// a new state folder is created from the default profile (KVRIM_PROFILE, else the KV_RIM_3_VM profile).
#pragma once
#include <string>
#include <string_view>

#include "platform/text.h"

namespace ce {

struct TerminalContext {
    std::string stateDir;  // host folder of the terminal's state
    std::string stickDir;  // host folder of the stick, empty when none
    // Host folder of a dry-run's overlay of the stick, which takes the stick's changes; empty: they go to the
    // stick.
    std::string stickOverlay;
    WString stickName;    // terminal folder name of the stick, "Harddisk" by default
    WString programPath;  // module path of the running program, "\Harddisk\<program file name>"
};

const TerminalContext& Terminal();
// Re-reads the environment (tests and the simulator's programs call this after changing it).
void ResetTerminal();
std::string StateFile(std::string_view relative);  // <state>/<relative>

// Profile values ("section.key"), with command-line overrides from KVRIM_SET ("a.b=c;d.e=f").
std::string ProfileValue(std::string_view key, std::string_view fallback = "");
long long ProfileNumber(std::string_view key, long long fallback = 0);

// GetModuleFileName of the running program.
WString ModuleFileName();

// The simulated terminal's devices register a boot step at load time; it runs once per process, right after
// the state folder exists, to prepare what the profile asks for (flash, parameter block, BIOS library).
using TerminalBoot = void (*)(const TerminalContext& terminal);
void RegisterTerminalBoot(TerminalBoot boot);

// A line in <state>/events.log for what the platform did that leaves no file.
void LogEvent(std::string_view line);

// System metrics and the "DISPLAY" device context, from the profile.
int ScreenWidth();
int ScreenHeight();
int DisplayBitsPerPixel();

}  // namespace ce
