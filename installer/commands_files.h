// File commands of a package: copy and delete, and the folder tree delete that backup and restore share.
#pragma once
#include "installer/command_table.h"
#include "platform/text.h"

namespace installer {

extern const CommandFamily kFileCommands;

// Removes a folder with everything in it but hidden and system entries and "profiles" folders; a subfolder
// that can't be emptied goes to the command shell's recursive remove (unless a "profiles" folder lies in it).
// True when the folder is gone, or when its removal failed for another reason than "not empty" (the last
// error tells then); false with 145 when it could not be emptied.
bool TreeDelete(const ce::WString& folder);

}  // namespace installer
