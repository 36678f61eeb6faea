// Logo commands of a package: copy_logo, copy_logo_all and copy_logo_zip write a boot logo into flash through
// the worker library; copy_winlogo copies the Windows CE start logo to \NandFlash\logo.bmp.
#pragma once
#include "installer/command_table.h"

namespace installer {

extern const CommandFamily kLogoCommands;

}  // namespace installer
