// Firmware commands of a package: update_fpga, update_arm7, update_wince and update_bios.
#pragma once
#include <string_view>

#include "installer/command_table.h"
#include "platform/text.h"

namespace installer {

extern const CommandFamily kFirmwareCommands;

constexpr size_t kWorkerCommandLineCapacity = 1000;  // characters, terminating zero included

// The worker option letter ('f', 'a', 'w', 'b') of a firmware command word; 0 for any other word.
char FirmwareWorkerOption(std::string_view word);

// A word of the 8-bit command line as wide text, one character per byte.
ce::WString WidenBytes(std::string_view bytes);

// The worker command line of a firmware line: "-f", "-a" and "-w" with \<stick root>\<package>\<token 1> and
// ":<token 2>"; "-b" with both image files and ":<token 3>".
ce::WString WorkerCommandLine(char option, ce::WStringView stickRoot, ce::WStringView packageFolder,
                              const CommandTokens& tokens);

}  // namespace installer
