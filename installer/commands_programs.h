// Program commands of a package: call (hands the terminal over to a program) and callbat (runs a program or
// batch file and waits for it).
#pragma once
#include "installer/command_table.h"

namespace installer {

extern const CommandFamily kProgramCommands;

}  // namespace installer
