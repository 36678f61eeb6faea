// The registry recovery line of the package list, run on kvrim-sim with and without the stick's registry
// backup tool (the simulated terminal's backuprestorewpreg.exe).
#include <gtest/gtest.h>

#include "scenario_fixture.h"

namespace {

using scenario::InstallerRun;
using scenario::ScenarioTest;
using scenario::Shows;
namespace fs = std::filesystem;

constexpr char kModel[] = "KV_RIM_3_VM";
constexpr char kStoredBackup[] = "Backup/KR3VM04711A07300_wpregbackup.dat";  // the VM terminal's serial
constexpr char kChooseRecoveryLine[] =
    "await list \"Terminal-Installer\" [\"Restore the registry of the guidance application\"\nknob-press\n"
    "await switches off\npower-off\n";

class RegistryRecovery : public ScenarioTest {
  protected:
    void SetUp() override {
        ScenarioTest::SetUp();
        WritePackage("Install_A", "quit\r\n");
        Write(Stick(kStoredBackup), "[HKCU\\Software\\Guidance]\nfrom=stick\n");
        Write(Terminal("NandFlash/autorun.kvi"), "[autorun]");
    }

    InstallerRun RunRecovery() { return RunInstaller(kModel, "", "", kChooseRecoveryLine); }
};

TEST_F(RegistryRecovery, ToolRestoresTheStoredRegistry) {
    fs::copy_file(fs::path(KVRIM_BIN_DIR) / "../share/sample/backuprestorewpreg.exe",
                  Stick("Backup/backuprestorewpreg.exe"));
    InstallerRun run = RunRecovery();
    EXPECT_NE(run.transcript.find(
                  "The registry of the guidance application was restored. The terminal switches off."),
              std::string::npos)
        << run;
    EXPECT_NE(Events().find("start \"\\\\Harddisk\\\\Backup\\\\backuprestorewpreg.exe\" \"restore\""),
              std::string::npos)
        << Events();
    EXPECT_EQ(Read(root_ / "state/registry.ini"), "[HKCU\\Software\\Guidance]\nfrom=stick\n");
    // The stored backup was moved to the stick's root for the tool.
    EXPECT_FALSE(fs::exists(Stick(kStoredBackup)));
    EXPECT_TRUE(fs::exists(Stick("wpregbackup.dat")));
    // The terminal's autostart file is back under its own name.
    EXPECT_EQ(Read(Terminal("NandFlash/autorun.inf")), "[autorun]");
    EXPECT_FALSE(fs::exists(Terminal("NandFlash/autorun.kvi")));
}

TEST_F(RegistryRecovery, WithoutTheToolNothingChanges) {
    InstallerRun run = RunRecovery();
    EXPECT_NE(run.transcript.find("The registry of the guidance application could not be restored."),
              std::string::npos)
        << run;
    EXPECT_TRUE(fs::exists(Stick(kStoredBackup)));
    EXPECT_FALSE(fs::exists(Terminal("NandFlash/autorun.inf")));
    EXPECT_EQ(Events().find("backuprestorewpreg"), std::string::npos) << Events();
}

}  // namespace
