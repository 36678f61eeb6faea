// Backup and restore of the terminal's configuration: backup_restore_data_kvrim (the operation follows the
// chosen list entry) and backup_restore_intern (token 2 names it).
#pragma once
#include <string_view>

#include "installer/command_table.h"
#include "platform/text.h"

namespace installer {

extern const CommandFamily kBackupCommands;

// The backup folder of token 1: \<stick root>\backup_restore_<serial identifier> for "ARTIKEL", else
// \<stick root>\<token 1> (the stick root itself when empty). Empty for a name that climbs out of the stick.
ce::WString BackupFolder(std::string_view folderToken, ce::WStringView stickRoot,
                         ce::WStringView serialIdentifier);

// Saves the configuration files into the backup folder of token 1; always 0.
int32_t BackupConfiguration(const CommandTokens& tokens);
// Puts them back in the layout of token 4 ("v4_8_1", "v4_9", else the current one) and deletes the backup
// folder when token 3 is "deleteafterrestore"; always 0.
int32_t RestoreConfiguration(const CommandTokens& tokens);

}  // namespace installer
