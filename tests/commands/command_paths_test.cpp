// The paths that commands build from a line's words: worker command lines and backup folders.
#include <gtest/gtest.h>

#include "installer/commands_backup.h"
#include "installer/commands_firmware.h"
#include "platform/text.h"

namespace {

// The option letter, the package line and the command line the worker is expected to get.
struct WorkerLineCase {
    char option;
    const char* line;
    const char16_t* expected;
};

const WorkerLineCase kWorkerLines[] = {
    {'w', "update_wince nk.bin KV_RIM_3_VM", u"-w \\Harddisk\\Install_CE\\nk.bin:KV_RIM_3_VM"},
    {'f', "update_fpga fpga.bin 1 optional", u"-f \\Harddisk\\Install_CE\\fpga.bin:1"},
    {'a', "update_arm7 arm7.hex KV_RIM_3_QX", u"-a \\Harddisk\\Install_CE\\arm7.hex:KV_RIM_3_QX"},
    {'b', "update_bios b1.nb0 b2.nb0 KV_RIM_1N_QX optional",
     u"-b \\Harddisk\\Install_CE\\b1.nb0:\\Harddisk\\Install_CE\\b2.nb0:KV_RIM_1N_QX"},
    // Bytes above 127 of the 8-bit line become the characters of the same number.
    {'w', "update_wince n\xE4.bin KV_RIM", u"-w \\Harddisk\\Install_CE\\n\u00E4.bin:KV_RIM"},
};

TEST(WorkerCommandLine, JoinsThePackageFilesAndTheLastWord) {
    for (const WorkerLineCase& row : kWorkerLines) {
        installer::CommandTokens tokens;
        ASSERT_TRUE(tokens.Split(row.line));
        EXPECT_EQ(installer::WorkerCommandLine(row.option, u"Harddisk", u"Install_CE", tokens), row.expected)
            << row.line;
    }
}

TEST(WorkerCommandLine, StaysWithinTheWorkersBuffer) {
    installer::CommandTokens tokens;
    std::string longName(900, 'x');
    // Two 900-character names exceed the worker's buffer. The line is expected to be cut to one
    // unit less than kWorkerCommandLineCapacity.
    ASSERT_TRUE(tokens.Split("update_bios " + longName + " " + longName + " KV_RIM"));
    EXPECT_EQ(installer::WorkerCommandLine('b', u"Harddisk", u"Install_CE", tokens).size(),
              installer::kWorkerCommandLineCapacity - 1);
}

struct BackupFolderCase {
    const char* token;
    const char16_t* serial;
    const char16_t* expected;
};

// Only ARTIKEL in capitals gives backup_restore_ plus the serial. Other words become folders under
// the drive, an empty word gives the drive itself, and any word containing .. gives an empty path.
const BackupFolderCase kBackupFolders[] = {
    {"ARTIKEL", u"KR3VM04711A07300", u"\\Harddisk\\backup_restore_KR3VM04711A07300"},
    {"ARTIKEL", u"unknown", u"\\Harddisk\\backup_restore_unknown"},
    {"Saved", u"unknown", u"\\Harddisk\\Saved"},
    {"", u"unknown", u"\\Harddisk"},
    {"artikel", u"unknown", u"\\Harddisk\\artikel"},
    {"..\\NandFlash", u"unknown", u""},
    {"a\\..\\..\\x", u"unknown", u""},
};

TEST(BackupFolder, NamedByTheFirstWord) {
    for (const BackupFolderCase& row : kBackupFolders) {
        EXPECT_EQ(installer::BackupFolder(row.token, u"Harddisk", row.serial), row.expected) << row.token;
    }
}

}  // namespace
