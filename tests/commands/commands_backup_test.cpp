// Backup and restore of the terminal's configuration, run by the installer on kvrim-sim: a backup of a
// terminal of the oldest layout, a restore of it into each of the three layouts.
#include <gtest/gtest.h>

#include <utility>

#include "scenario_fixture.h"

namespace {

using scenario::InstallerRun;
using scenario::ScenarioTest;
using scenario::Shows;
using scenario::Utf16;
namespace fs = std::filesystem;

// Model passed to every installer run in this file.
constexpr char kModel[] = "KV_RIM_3_VM";

// Service settings in the oldest layout's form, with CRLF line ends. They hold one plugin key and
// the GPS driver name that a restore may rename.
std::string ServiceSettings(const std::string& gpsDriver) {
    return "[PLUGIN]\r\nSERIALINTERFACE.DLL=1\r\n[Driver]\r\napp_gpsdiagnostic=" + gpsDriver + "\r\n";
}

// Adds the oldest-layout terminal and a one-line package run to the scenario fixture, shared by
// every test below.
class BackupRestore : public ScenarioTest {
  protected:
    // A terminal that keeps its configuration in \nandflash\plugindata and \nandflash\properties.
    void WriteOldestLayoutTerminal(const std::string& deviceSettings,
                                   const std::string& gpsDriver = "GPS_STD.drv") {
        // Ten files under properties and plugindata. The language folder among them is one the
        // backup leaves out.
        Write(Terminal("NandFlash/properties/terminal.dat"), "terminal data");
        Write(Terminal("NandFlash/plugindata/service/service.ini"), ServiceSettings(gpsDriver));
        Write(Terminal("NandFlash/plugindata/TECU/DeviceSettings.ini"), deviceSettings);
        Write(Terminal("NandFlash/plugindata/TECU/pool/object.bin"), "pool");
        Write(Terminal("NandFlash/plugindata/TECU/language/de.txt"), "language");
        Write(Terminal("NandFlash/plugindata/Diagnostic/Diagnostic.ini"), "diagnostics");
        Write(Terminal("NandFlash/plugindata/GPS/gps.ini"), "gps");
        Write(Terminal("NandFlash/plugindata/TPD/portal.ini"), "portal");
        Write(Terminal("NandFlash/plugindata/wayplot/config.dat"), "guidance");
        Write(Terminal("NandFlash/plugindata/wayplot/profiles.db"), "profiles");
    }

    // Puts the single line, ended by CRLF, into a package folder on the stick and runs the
    // installer on it for kModel.
    InstallerRun RunLine(const std::string& folder, const std::string& line) {
        WritePackage(folder, line + "\r\n");
        return RunInstaller(kModel, folder);
    }

    // The backup folder that "ARTIKEL" names: the only backup_restore_* folder on the stick.
    fs::path ArticleFolder() {
        // rfind at position 0 matches only at the start of the name. An empty path comes back when
        // no such folder exists, which the caller's ASSERT_FALSE catches.
        for (const auto& entry : fs::directory_iterator(Stick())) {
            if (entry.path().filename().string().rfind("backup_restore_", 0) == 0) return entry.path();
        }
        return {};
    }
};

TEST_F(BackupRestore, BackupOfAnOldestLayoutTerminalKeepsTheFixedLayout) {
    // The device settings are written through Utf16, and the rewritten file is compared in the
    // same form.
    WriteOldestLayoutTerminal(
        Utf16("[SECTION_TECU]\r\nACTIVE_TECU=Field-TECU\r\nLAST=3\r\n[DISPLAY]\r\nX=1\r\n"));
    InstallerRun run = RunLine("Install_Backup", "backup_restore_intern ARTIKEL backup");
    EXPECT_TRUE(Shows(run, "Installation finished.")) << run;
    fs::path backup = ArticleFolder();
    ASSERT_FALSE(backup.empty());
    // The name must come from a serial that the simulated terminal supplies, not the unknown
    // fallback.
    EXPECT_NE(backup.filename().string(), "backup_restore_unknown");
    // Maps the oldest layout onto the backup's fixed layout: properties go to config, TECU to
    // tecu, Diagnostic to diag, TPD to fp with portal.ini saved as fp.ini, and wayplot to wpc.
    const std::pair<const char*, const char*> saved[] = {
        {"config/terminal.dat", "terminal data"},
        {"config/tecu/pool/object.bin", "pool"},
        {"config/diag/Diagnostic.ini", "diagnostics"},
        {"config/gps/gps.ini", "gps"},
        {"config/fp/fp.ini", "portal"},
        {"config/wpc/config.dat", "guidance"},
        {"config/wpc/profiles.db", "profiles"},
    };
    for (const auto& [path, content] : saved) EXPECT_EQ(Read(backup / path), content) << path;
    EXPECT_FALSE(fs::exists(backup / "config/tecu/language"));
    // The silent operation says in the transcript what it copied: the files of the table above, the service
    // settings and the TECU's device settings; the TECU folder and its pool.
    EXPECT_NE(run.transcript.find("note \"backup: 9 files and 2 folders copied to \\\\Harddisk\\\\" +
                                  backup.filename().string() + "\""),
              std::string::npos)
        << run;
    // Both plugin keys are in the saved service settings, "-1" where the terminal had none.
    std::string service = Read(backup / "config/svc/service.ini");
    EXPECT_NE(service.find("SERIALINTERFACE.DLL=1"), std::string::npos) << service;
    EXPECT_NE(service.find("QX_FILESERVER.DLL=-1"), std::string::npos) << service;
    // The terminal's device settings keep only the active TECU.
    EXPECT_EQ(Read(Terminal("NandFlash/plugindata/TECU/DeviceSettings.ini")),
              Utf16("[SECTION_TECU]\r\nACTIVE_TECU=Field-TECU\r\n"));
}

TEST_F(BackupRestore, DeviceSettingsWithoutActiveTecuGetTheDefault) {
    // Settings with no ACTIVE_TECU are rewritten on the terminal with Default-QX, and a copy still
    // goes into the backup.
    WriteOldestLayoutTerminal(Utf16("[DISPLAY]\r\nX=1\r\n"));
    RunLine("Install_Backup", "backup_restore_intern Saved backup");
    EXPECT_EQ(Read(Terminal("NandFlash/plugindata/TECU/DeviceSettings.ini")),
              Utf16("[SECTION_TECU]\r\nACTIVE_TECU=Default-QX\r\n"));
    EXPECT_TRUE(fs::exists(Stick("Saved/config/tecu/DeviceSettings.ini")));
}

// When a file exists in both NandFlash/config and the oldest layout, the config one is saved. A
// file found only in the oldest layout, such as config.dat, is still saved.
TEST_F(BackupRestore, CurrentLayoutFilesWinOverTheOldestOnes) {
    WriteOldestLayoutTerminal(Utf16("[SECTION_TECU]\r\nACTIVE_TECU=A\r\n"));
    Write(Terminal("NandFlash/config/svc/service.ini"), "[PLUGIN]\r\nCURRENT=1\r\n");
    Write(Terminal("NandFlash/config/tm/taskmanager.ini"), "tasks");
    Write(Terminal("NandFlash/config/tecu/language/en.txt"), "language");
    Write(Terminal("NandFlash/config/wpc/profiles.db"), "current profiles");
    RunLine("Install_Backup", "backup_restore_intern Saved backup");
    EXPECT_EQ(Read(Stick("Saved/config/svc/service.ini")), "[PLUGIN]\r\nCURRENT=1\r\n");
    // taskmanager.ini on the terminal is saved under the spelling Taskmanager.ini.
    EXPECT_EQ(Read(Stick("Saved/config/tm/Taskmanager.ini")), "tasks");
    EXPECT_EQ(Read(Stick("Saved/config/wpc/profiles.db")), "current profiles");
    EXPECT_EQ(Read(Stick("Saved/config/wpc/config.dat")), "guidance");
    // The language folder under config is left out as well.
    EXPECT_FALSE(fs::exists(Stick("Saved/config/tecu/language")));
}

struct LayoutCase {
    const char* name;
    // Last word of the restore line. An empty value means the current layout.
    const char* layoutToken;
    std::vector<std::pair<const char*, const char*>> restored;  // terminal file and its content
    std::vector<const char*> untouched;                         // terminal paths that must not appear
    int filesCopied;  // copies made: the TECU tree's two files, and the middle layout's GPS and portal twice
};

// Oldest keeps TECU in capitals and wayplot, and keeps GPS_STD.drv. Middle uses lowercase tecu,
// moves GPS, portal and guidance into config and renames the driver. Current puts everything under
// config.
const LayoutCase kLayouts[] = {
    {"Oldest",
     "v4_8_1",
     {{"NandFlash/properties/terminal.dat", "terminal data"},
      {"NandFlash/plugindata/service/service.ini", "GPS_STD.drv"},
      {"NandFlash/plugindata/TECU/pool/object.bin", "pool"},
      {"NandFlash/plugindata/GPS/gps.ini", "gps"},
      {"NandFlash/plugindata/TPD/portal.ini", "portal"},
      {"NandFlash/plugindata/wayplot/profiles.db", "profiles"}},
     {"NandFlash/config", "NandFlash/plugindata/Diagnostic"},
     8},
    {"Middle",
     "v4_9",
     {{"NandFlash/properties/terminal.dat", "terminal data"},
      {"NandFlash/plugindata/service/service.ini", "GPS_Standard.drv"},
      {"NandFlash/plugindata/tecu/pool/object.bin", "pool"},
      {"NandFlash/plugindata/Diagnostic/Diagnostic.ini", "diagnostics"},
      {"NandFlash/config/gps/gps.ini", "gps"},
      {"NandFlash/config/fp/fp.ini", "portal"},
      {"NandFlash/config/wpc/config.dat", "guidance"}},
     {"NandFlash/config/terminal.dat", "NandFlash/config/svc"},
     11},
    {"Current",
     "",
     {{"NandFlash/config/terminal.dat", "terminal data"},
      {"NandFlash/config/svc/service.ini", "GPS_Standard.drv"},
      {"NandFlash/config/tecu/pool/object.bin", "pool"},
      {"NandFlash/config/diag/Diagnostic.ini", "diagnostics"},
      {"NandFlash/config/gps/gps.ini", "gps"},
      {"NandFlash/config/fp/fp.ini", "portal"},
      {"NandFlash/config/wpc/profiles.db", "profiles"}},
     {"NandFlash/properties", "NandFlash/plugindata"},
     9},
};

// Runs one restore test per layout, reusing the BackupRestore helpers.
class RestoreLayout : public BackupRestore, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(RestoreLayout, PutsTheBackupOfAnOldestLayoutTerminalInPlace) {
    const LayoutCase& row = GetParam();
    WriteOldestLayoutTerminal(Utf16("[SECTION_TECU]\r\nACTIVE_TECU=A\r\n"));
    RunLine("Install_Backup", "backup_restore_intern Saved backup");
    // The restore goes to a terminal that has none of the configuration yet.
    fs::remove_all(Terminal("NandFlash"));
    fs::create_directories(Terminal("NandFlash"));
    InstallerRun run = RunLine(
        "Install_Restore", std::string("backup_restore_intern Saved restore nodelete ") + row.layoutToken);
    EXPECT_TRUE(Shows(run, "Installation finished.")) << run;
    for (const auto& [path, content] : row.restored) {
        // find rather than equality, so service.ini is checked only for the driver name it
        // contains.
        EXPECT_NE(Read(Terminal(path)).find(content), std::string::npos) << path;
    }
    for (const char* path : row.untouched) EXPECT_FALSE(fs::exists(Terminal(path))) << path;
    // nodelete leaves the backup folder on the stick.
    EXPECT_TRUE(fs::exists(Stick("Saved/config")));
    EXPECT_NE(run.transcript.find("note \"restore: " + std::to_string(row.filesCopied) +
                                  " files and 2 folders copied from \\\\Harddisk\\\\Saved\""),
              std::string::npos)
        << run;
}

INSTANTIATE_TEST_SUITE_P(Layouts, RestoreLayout, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

struct DriverCase {
    const char* name;
    const char* saved;
    const char* restored;
};

// Only the three old names in their exact spelling are renamed. A name in another case, or an
// unknown name, passes unchanged.
const DriverCase kDrivers[] = {
    {"Z40", "GPS_Z40.drv", "GPS_Z40,Z41.drv"},         {"Standard", "GPS_STD.drv", "GPS_Standard.drv"},
    {"Norvane", "GPS_Norvane.drv", "GPS_GL-BEAM.drv"}, {"OtherCase", "gps_std.drv", "gps_std.drv"},
    {"Unknown", "GPS_Other.drv", "GPS_Other.drv"},
};

class GpsDriverName : public BackupRestore, public ::testing::WithParamInterface<DriverCase> {};

TEST_P(GpsDriverName, IsReplacedOnlyWhenItIsOneOfTheOldNames) {
    // The backup holds only the service settings. A restore with no layout word writes them to the
    // current layout's config/svc.
    Write(Stick("Saved/config/svc/service.ini"), ServiceSettings(GetParam().saved));
    RunLine("Install_Restore", "backup_restore_intern Saved restore nodelete");
    std::string service = Read(Terminal("NandFlash/config/svc/service.ini"));
    EXPECT_NE(service.find(std::string("app_gpsdiagnostic=") + GetParam().restored + "\r\n"),
              std::string::npos)
        << service;
}

INSTANTIATE_TEST_SUITE_P(Drivers, GpsDriverName, ::testing::ValuesIn(kDrivers),
                         [](const ::testing::TestParamInfo<DriverCase>& info) { return info.param.name; });

// A backup without service.ini leaves the terminal's own service settings untouched, so
// GPS_STD.drv is not renamed in either newer layout.
TEST_F(BackupRestore, ServiceSettingsThatTheBackupLacksKeepTheirDriverName) {
    // The terminal's own service settings of both newer layouts; the backup holds other files only.
    const std::pair<const char*, const char*> layouts[] = {
        {"v4_9", "NandFlash/plugindata/service/service.ini"},
        {"current", "NandFlash/config/svc/service.ini"},
    };
    Write(Stick("Saved/config/terminal.dat"), "terminal data");
    // Both layouts are restored from the same stick backup, one run after the other.
    for (const auto& [layout, service] : layouts) {
        Write(Terminal(service), ServiceSettings("GPS_STD.drv"));
        InstallerRun run =
            RunLine("Install_Restore", std::string("backup_restore_intern Saved restore nodelete ") + layout);
        EXPECT_TRUE(Shows(run, "Installation finished.")) << run;
        EXPECT_EQ(Read(Terminal(service)), ServiceSettings("GPS_STD.drv")) << layout;
    }
}

struct AfterRestoreCase {
    const char* name;
    const char* option;
    bool kept;
};

const AfterRestoreCase kAfterRestore[] = {
    {"DeleteAfterRestore", "deleteafterrestore", false},
    {"NoDelete", "nodelete", true},
};

class AfterRestore : public BackupRestore, public ::testing::WithParamInterface<AfterRestoreCase> {};

TEST_P(AfterRestore, BackupFolderIsDeletedOnlyWhenAsked) {
    Write(Stick("Saved/config/terminal.dat"), "terminal data");
    Write(Stick("Saved/config/wpc/profiles.db"), "profiles");
    RunLine("Install_Restore", std::string("backup_restore_intern Saved restore ") + GetParam().option);
    EXPECT_EQ(Read(Terminal("NandFlash/config/terminal.dat")), "terminal data");
    // deleteafterrestore removes the whole Saved folder from the stick, and nodelete keeps it.
    EXPECT_EQ(fs::exists(Stick("Saved")), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Options, AfterRestore, ::testing::ValuesIn(kAfterRestore),
                         [](const ::testing::TestParamInfo<AfterRestoreCase>& info) {
                             return info.param.name;
                         });

// No package folder is given, so the list comes from install_backup_restore.ini. The first run
// presses the knob on the backup entry, and the second turns the knob one step to the restore
// entry. The same command line serves both runs.
TEST_F(BackupRestore, BackupPackageServesItsBackupAndItsRestoreEntry) {
    // One line of install_backup_restore.ini: the list's backup entry saves, its restore entry puts back.
    Write(Stick("Install_Config/install_backup_restore.ini"),
          "[global]\r\nListEntryBackup=Save the settings\r\nListEntryRestore=Restore the settings\r\n\r\n"
          "[command]\r\nbackup_restore_data_kvrim Saved restore deleteafterrestore\r\n");
    Write(Terminal("NandFlash/config/terminal.dat"), "terminal data");
    const std::string listShown =
        "await list \"Terminal-Installer\" [\"Save the settings\", \"Restore the settings\"";
    InstallerRun run =
        RunInstaller(kModel, "", "", listShown + "\nknob-press\nawait Installation finished\npower-off\n");
    EXPECT_EQ(Read(Stick("Saved/config/terminal.dat")), "terminal data") << run;

    // Removing the terminal file forces the second run's restore to bring it back, and
    // deleteafterrestore then removes Saved.
    fs::remove(Terminal("NandFlash/config/terminal.dat"));
    run = RunInstaller(kModel, "", "",
                       listShown + "\nknob +1\nknob-press\nawait Installation finished\npower-off\n");
    EXPECT_EQ(Read(Terminal("NandFlash/config/terminal.dat")), "terminal data") << run;
    EXPECT_FALSE(fs::exists(Stick("Saved"))) << run;
}

TEST_F(BackupRestore, FolderNameLeavingTheStickIsNoBackupFolder) {
    Write(Terminal("NandFlash/config/terminal.dat"), "terminal data");
    // ..\NandFlash gives BackupFolder an empty path, so nothing is restored and the terminal file
    // keeps its content.
    RunLine("Install_Restore", "backup_restore_intern ..\\NandFlash restore deleteafterrestore");
    EXPECT_EQ(Read(Terminal("NandFlash/config/terminal.dat")), "terminal data");
}

// An install package has no backup or restore to run: the line ends the run with the line named, and the
// installer ends instead of waiting for a run that is over.
TEST_F(BackupRestore, DataCommandInAnInstallPackageEndsTheRun) {
    WritePackage("Install_Data",
                 "copy install.ini \\NandFlash\\before.ini\r\nbackup_restore_data_kvrim Saved\r\n"
                 "copy install.ini \\NandFlash\\after.ini\r\n");
    InstallerRun run = RunInstaller(kModel, "Install_Data");
    EXPECT_TRUE(Shows(run, "Wrong parameters in the line: backup_restore_data_kvrim Saved")) << run;
    // Exit code 1 and no end text. The copy before the line ran, but the copy after it did not.
    EXPECT_EQ(run.exitCode, 1) << run;
    EXPECT_TRUE(fs::exists(Terminal("NandFlash/before.ini"))) << run;
    EXPECT_FALSE(fs::exists(Terminal("NandFlash/after.ini"))) << run;
    EXPECT_FALSE(fs::exists(Stick("Saved")));
    EXPECT_FALSE(Shows(run, "Installation finished.")) << run;
}

}  // namespace
