// The registry backup tool, run as a program the way a stick's backuprestorewpreg.exe runs it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/sim/sim_fixture.h"

namespace kvsim_test {
namespace {

const std::string kTool = std::string(KVRIM_BIN_DIR) + "/kvrim-wpreg";
const std::string kSampleScript = std::string(KVRIM_BIN_DIR) + "/../share/sample/backuprestorewpreg.exe";

int RunTool(const std::string& program, const std::string& argument) {
    int status = std::system(("'" + program + "' " + argument + " 2>/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using WpregTest = SimTerminalTest;

TEST_F(WpregTest, BackupAndRestoreRoundTrip) {
    for (const std::string& program : {kTool, kSampleScript}) {
        SCOPED_TRACE(program);
        Boot("KV_RIM_3_QX");
        const std::string registry = "[Software\\Brevik\\Wayplot]\nLanguage=de\nUnits=metric\n";
        WriteBytes(State("registry.ini"), std::vector<uint8_t>(registry.begin(), registry.end()));

        ASSERT_EQ(RunTool(program, "backup"), 0);
        EXPECT_EQ(ReadText(stick_ / "wpregbackup.dat"), registry);

        WriteBytes(State("registry.ini"), {'[', 'x', ']', '\n'});
        ASSERT_EQ(RunTool(program, "restore"), 0);
        EXPECT_EQ(ReadText(State("registry.ini")), registry);
        fs::remove(stick_ / "wpregbackup.dat");
    }
}

TEST_F(WpregTest, RestoreWithoutBackupAndUnknownCommandsFail) {
    Boot("KV_RIM_3_QX");
    const std::string registry = ReadText(State("registry.ini"));
    EXPECT_EQ(RunTool(kTool, "restore"), 1);
    EXPECT_EQ(ReadText(State("registry.ini")), registry);
    EXPECT_EQ(RunTool(kTool, "copy"), 1);
    EXPECT_EQ(RunTool(kTool, ""), 1);
}

}  // namespace
}  // namespace kvsim_test
