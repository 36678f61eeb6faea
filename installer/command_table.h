// The commands of a package's [command] section. Each command family lives in its own module
// (commands_<family>.cpp) that defines one CommandFamily; command_table.cpp lists the families, one line
// each.
//
// Adding a family:
//   1. installer/commands_<family>.cpp defines
//        const Command kFirmwareCommandList[] = {{"update_wince", RunUpdateWince}, ...};
//        extern const CommandFamily kFirmwareCommands{kFirmwareCommandList, std::size(kFirmwareCommandList)};
//   2. command_table.h declares `extern const CommandFamily kFirmwareCommands;`, command_table.cpp adds the
//   line
//      `&kFirmwareCommands,` and drops the family's words from the list of commands still to come.
//
// A handler runs on the executor's thread. It reports through user_messages.h (ShowStatusText for a status
// line, AskUser / SendEndMessage for the main window's messages), writes the protocol with WriteProtocol
// (protocol_log.h) before an end point, and calls the worker library only through CallWorker (worker_call.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "installer/command_tokens.h"
#include "installer/installer_state.h"
#include "platform/window.h"

namespace installer {

// Results of a handler.
constexpr int32_t kCommandDone = 0;     // done or skipped: the next line runs
constexpr int32_t kCommandStop = -1;    // the run stops at once (the handler has told the user why); also the
                                        // result of a handler that ends the executor's thread itself
constexpr int32_t kCommandRunOver = 2;  // the run is over: the package-running flag is cleared

// What a handler gets: the line's words, the raw line for messages, the main window's client rectangle, the
// logo file list (emptied before each line) and the package the run belongs to.
struct CommandContext {
    const CommandTokens& tokens;
    std::string_view rawLine;
    ce::Rect clientRect;
    std::vector<std::string>& logoFiles;
    const Selection& package;
};

using CommandHandler = int32_t (*)(CommandContext& context);

struct Command {
    const char* word;  // compared exactly, case-sensitive
    CommandHandler handler;
};

struct CommandFamily {
    const Command* commands;
    size_t count;
};

// Families of commands.
extern const CommandFamily kPlatformCommands;  // install_platform
extern const CommandFamily kEndCommands;       // quit, exit, switchoff
extern const CommandFamily kFirmwareCommands;  // update_fpga, update_arm7, update_wince, update_bios
extern const CommandFamily kFileCommands;      // copy, delete
extern const CommandFamily kProgramCommands;   // call, callbat
extern const CommandFamily kBackupCommands;    // backup_restore_data_kvrim, backup_restore_intern
extern const CommandFamily kLogoCommands;      // copy_logo, copy_logo_all, copy_logo_zip, copy_winlogo

// The handler of a command word; null for a word that is no command.
CommandHandler FindCommand(std::string_view word);

// A command word and the family (module commands_<family>.cpp) that runs it.
struct CommandWord {
    const char* word;
    const char* family;
};

// Every command word in the order the executor tries them.
std::vector<CommandWord> CommandWords();

// Ends the run for a line whose parameters can't be used: "text_invalid_param" with the raw line, after the
// protocol was saved when `saveProtocolFirst`.
int32_t ReportInvalidParameters(std::string_view rawLine, bool saveProtocolFirst);

}  // namespace installer
