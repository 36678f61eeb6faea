// The registry backup tool, run as a host program and as a stick's Backup\backuprestorewpreg.exe started
// by the terminal.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/errors.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "tests/sim/sim_fixture.h"

namespace kvsim_test {
namespace {

const std::string kTool = std::string(KVRIM_BIN_DIR) + "/kvrim-wpreg";
const std::string kSampleScript = std::string(KVRIM_BIN_DIR) + "/../share/sample/backuprestorewpreg.exe";

// The argument is passed unquoted, so an empty one gives the tool no argument; stderr is
// discarded, and -1 comes back when the tool did not exit normally.
int RunTool(const std::string& argument) {
    int status = std::system(("'" + kTool + "' " + argument + " 2>/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts the copy on the stick by its terminal path and waits with no time limit; -1 only when the
// start fails.
int RunFromStick(const std::string& argument) {
    ce::Process tool;
    if (!tool.Start(u"\\Harddisk\\Backup\\backuprestorewpreg.exe", ce::FromUtf8(argument))) return -1;
    tool.Wait(ce::kInfinite);
    return static_cast<int>(tool.ExitCode());
}

using WpregTest = SimTerminalTest;

TEST_F(WpregTest, BackupAndRestoreRoundTrip) {
    struct Row {
        const char* how;
        int (*run)(const std::string&);
    };
    for (const Row& row : {Row{"host tool", RunTool}, Row{"stick program", RunFromStick}}) {
        SCOPED_TRACE(row.how);
        // Each row boots a new terminal, but `stick_` comes from SetUp and is shared, so the
        // backup file is removed at the end of each row.
        Boot("KV_RIM_3_QX");
        fs::create_directories(stick_ / "Backup");
        fs::copy_file(kSampleScript, stick_ / "Backup" / "backuprestorewpreg.exe",
                      fs::copy_options::overwrite_existing);
        const std::string registry = "[Software\\Brevik\\Wayplot]\nLanguage=de\nUnits=metric\n";
        WriteBytes(State("registry.ini"), std::vector<uint8_t>(registry.begin(), registry.end()));

        ASSERT_EQ(row.run("backup"), 0);
        // The backup copies registry.ini byte for byte to wpregbackup.dat at the stick's root.
        EXPECT_EQ(ReadText(stick_ / "wpregbackup.dat"), registry);

        // The registry is overwritten first, so only the restore can bring the original text back.
        WriteBytes(State("registry.ini"), {'[', 'x', ']', '\n'});
        ASSERT_EQ(row.run("restore"), 0);
        EXPECT_EQ(ReadText(State("registry.ini")), registry);
        fs::remove(stick_ / "wpregbackup.dat");
    }
}

TEST_F(WpregTest, RestoreWithoutBackupAndUnknownCommandsFail) {
    Boot("KV_RIM_3_QX");
    const std::string registry = ReadText(State("registry.ini"));
    // With no backup on the stick, restore exits with 1 and leaves registry.ini exactly as the
    // boot left it.
    EXPECT_EQ(RunTool("restore"), 1);
    EXPECT_EQ(ReadText(State("registry.ini")), registry);
    // An unknown command and an empty argument both exit with 1.
    EXPECT_EQ(RunTool("copy"), 1);
    EXPECT_EQ(RunTool(""), 1);
}

}  // namespace
}  // namespace kvsim_test
