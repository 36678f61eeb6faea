// The run of a chosen list line on its own thread: the Info line, a registry recovery line, or a package
// whose [command] lines are split into words and handed to their commands, ending with the implied "exit".
#pragma once
#include <string_view>

#include "platform/text.h"

namespace installer {

void RunCommandExecutor();

// The registry recovery: the stick's backup of this terminal's registry goes back through the backup tool.
void RunRegistryRestore();

// On a terminal of variant 3 every other storage root gets an empty read-only INTERN.TXT.
void MarkOtherStorageRoots(ce::WStringView stickRoot);

}  // namespace installer
