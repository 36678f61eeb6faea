// Logo commands of a package: copy_logo, copy_logo_all and copy_logo_zip write a boot logo into flash through
// the worker library; copy_winlogo copies the Windows CE start logo to \NandFlash\logo.bmp.
#pragma once
#include "installer/command_table.h"
#include "installer/logo_bitmap.h"
#include "platform/text.h"

namespace installer {

extern const CommandFamily kLogoCommands;

// The worker command line that writes a logo: "-l" for the display's logo (copy_logo, copy_logo_zip), or
// "-l H W D" with the picture's height, width and depth (at most 16) when every candidate is written
// (copy_logo_all).
ce::WString WorkerLogoCommandLine(const LogoBitmapHeader& header, bool everyCandidate);

}  // namespace installer
