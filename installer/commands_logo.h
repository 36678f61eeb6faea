// Logo commands of a package: copy_logo, copy_logo_all and copy_logo_zip write a boot logo into flash through
// the worker library; copy_winlogo copies the Windows CE start logo to \NandFlash\logo.bmp.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "installer/command_table.h"
#include "installer/command_tokens.h"
#include "installer/logo_bitmap.h"
#include "platform/text.h"

namespace installer {

extern const CommandFamily kLogoCommands;

// The worker command line that writes a logo: "-l" for the display's logo (copy_logo, copy_logo_zip), or
// "-l H W D" with the picture's height, width and depth (at most 16) when every candidate is written
// (copy_logo_all).
ce::WString WorkerLogoCommandLine(const LogoBitmapHeader& header, bool everyCandidate);

// The candidates in token order: every non-empty token 1 to 9, for the flash commands (`dropOption`) without
// the option "not_overwrite".
void BuildLogoFileList(const CommandTokens& tokens, bool dropOption, std::vector<std::string>& files);

// The worker option letter of a logo command that writes the flash ('l'); 0 for copy_winlogo and other words.
char LogoWorkerOption(std::string_view word);

}  // namespace installer
