// The terminal models a stick is checked for: one simulated terminal per profile of examples/terminals,
// booted in a scratch state folder with the stick mounted, so that the installer's own readers see the stick
// exactly as that terminal would.
#pragma once
#include <string>
#include <vector>

#include "platform/text.h"

namespace pkgcheck {

struct TerminalModel {
    std::string name;         // profile name, e.g. "KV_RIM_3_VM"
    std::string profilePath;  // host path of the profile
    bool hasIdentifier = false;
    ce::WString spaced;      // "KV_RIM_3 VM"
    ce::WString underscore;  // "KV_RIM_3_VM"
    ce::WString banner;      // the version banner that its BIOS image 2 holds
    int displayWidth = 0;
    int displayHeight = 0;
    int bitsPerPixel = 0;
    int keyboardType = 0;
    int displayType = 0;
    int variant = 0;        // terminal variant 0 to 4 as the installer works it out
    int variantNumber = 0;  // production variant of the parameter block
    int logoCode = 0;       // first byte of the BIOS's logo text
    int parameterVersion = 0;
};

// The folder holding the profiles: the source tree's examples/terminals, else the installed share folder.
std::string ProfileFolder();
// Every profile name of the folder, sorted.
std::vector<std::string> AllModelNames();

// Makes this process a terminal of `model` with `stickDir` mounted as \Harddisk; `stateDir` is its scratch
// state folder (created when missing). False when the profile does not exist.
bool ActivateModel(const std::string& name, const std::string& stickDir, const std::string& stateDir,
                   TerminalModel* model);

// Describes the terminal this process runs as (booted from its state folder and profile).
void DescribeTerminal(const std::string& name, const std::string& profilePath, TerminalModel* model);

}  // namespace pkgcheck
