// The installer program on the simulated terminal: automatic runs, key-driven runs and the start-up problems.
#include "installer_scenario.h"

#include <cstdio>

namespace installer_scenario {
namespace {

// ---- automatic runs on a KV_RIM_3 VM: the list is shown at once and "-auto:" chooses the package ----

struct AutoRow {
    // The row's name becomes the test's name suffix through the name generator of the
    // instantiation below, so every name must be unique and made of letters, digits and
    // underscores only.
    const char* name;
    // The text placed under the [command] section of Install_Test/install.ini; lines end in CR LF
    // like the rest of the written files.
    std::string commands;
    const char* endText;  // what the text area shows at the end
    // Whether a "power-off" line is expected; when true the run must end with "exit 0" and exit
    // code 0, whatever exitCode holds.
    bool switchedOff;
    // The expected exit code of a run that does not switch off; it also picks the verdict: 0 means
    // "finished", any other value "error".
    int exitCode;
};

// Mixing the fixture with the parameter interface gives each row its own SetUp, so every row runs
// in a fresh temporary root with an empty stick.
class AutoRun : public InstallerScenario, public ::testing::WithParamInterface<AutoRow> {};

// Each row writes the key-named texts and one package, then starts it with --auto; the screen must
// show the command text and the row's end text, but never the list nor a message box.
TEST_P(AutoRun, EndsByTimerWithoutBox) {
    const AutoRow& row = GetParam();
    WriteLanguage();
    WritePackage("Install_Test", "Test package", row.commands);
    RunResult run = Run("KV_RIM_3_VM", {"--auto", "Install_Test"});
    // The list line is the only screen output starting with "list "; its absence proves the
    // automatic start skipped the package list.
    EXPECT_FALSE(run.ShowsPart("list ")) << "the automatic start chooses before the list shows\n"
                                         << run.Text();
    EXPECT_TRUE(run.Shows("text \"text_command\"")) << run.Text();
    EXPECT_TRUE(run.Shows(std::string("text \"") + row.endText + "\"")) << run.Text();
    EXPECT_FALSE(run.ShowsPart("box ")) << run.Text();
    EXPECT_EQ(run.Shows("power-off"), row.switchedOff) << run.Text();
    // Run has already removed the verdict line, so the last transcript line is the simulator's
    // exit line, e.g. "exit 1" for the NoCommandLines row.
    EXPECT_EQ(run.transcript.back(), row.switchedOff ? "exit 0" : "exit " + std::to_string(row.exitCode));
    EXPECT_EQ(run.exitCode, row.switchedOff ? 0 : row.exitCode);
    // The verdict follows exitCode alone: the SwitchOff row (0) expects "finished", the
    // DescriptionFileTooLarge row (1) expects "error".
    EXPECT_EQ(run.verdict, row.exitCode == 0 ? "finished" : "error");
}

// A single 1000-character word; the row that uses it expects text_invalid_param and exit code 1
// although a valid quit line follows.
const std::string kLongWord(1000, 'x');

// The rows cover comments only, quit and switchoff in both orders, platform checks for other
// terminals, unknown words, a line of twelve extra words (quit still runs), an over-long word, no
// command lines, and a description grown past 65536 bytes by a comment, which is treated like
// having no commands even though quit comes first.
INSTANTIATE_TEST_SUITE_P(
    Installer, AutoRun,
    ::testing::Values(AutoRow{"OnlyCommentsRunTheImpliedExit", "; nothing to do\r\n;exit\r\n",
                              "text_end_program", false, 0},
                      AutoRow{"Quit", "quit\r\nswitchoff\r\n", "text_end_program", false, 0},
                      AutoRow{"SwitchOff", "switchoff\r\nquit\r\n", "text_switchoff", true, 0},
                      AutoRow{"PlatformCheckPassesOtherTerminals",
                              "install_platform nokv2\r\ninstall_platform nokv1n\r\nswitchoff\r\n",
                              "text_switchoff", true, 0},
                      AutoRow{"WordsThatAreNoCommandAreIgnored",
                              "Exit\r\nswitch_off\r\n[not a section\r\nquit\r\n", "text_end_program", false,
                              0},
                      AutoRow{"WordsPastTheTenthAreDropped",
                              "\t quit  1 2 3 4 5 6 7 8 9 10 11 12 \r\nswitchoff\r\n", "text_end_program",
                              false, 0},
                      AutoRow{"ALineWithAWordTooLongEndsTheRunAsInvalid",
                              "quit " + kLongWord + "\r\nquit\r\n", "text_invalid_param", false, 1},
                      AutoRow{"NoCommandLines", "", "text_no_command_2", false, 1},
                      AutoRow{"DescriptionFileTooLarge", "quit\r\n;" + std::string(65536, 'c'),
                              "text_no_command_2", false, 1}),
    [](const ::testing::TestParamInfo<AutoRow>& info) { return std::string(info.param.name); });

// The end of the program switches the terminal off when a bus that was on at the start is off at the end.
TEST_F(InstallerScenario, BusesOffAtTheEndSwitchTheTerminalOff) {
    // Each buses string holds four flags separated by commas, read at offsets 0, 2, 4 and 6: can1
    // and can2 at the start, then can1 and can2 at the end.
    const struct {
        const char* buses;  // can1, can2 at the start, then at the end
        bool switchedOff;
    } rows[] = {
        {"1,1,1,1", false},
        {"1,0,0,0", true},
        {"0,1,1,0", false},
        {"0,0,0,0", false},
    };
    // The texts and the package are written once before the loop; the stick and the state
    // directory are kept across all four runs.
    WriteLanguage();
    WritePackage("Install_Test", "Test package", "quit\r\n");
    for (const auto& row : rows) {
        std::string b = row.buses;
        // Each --set value is a single character of the row, e.g. "1,0,0,0" gives bios.can1=1,
        // bios.can2=0, bios.can1_end=0, bios.can2_end=0; that row is the only one expecting
        // power-off.
        RunResult run = Run("KV_RIM_3_VM",
                            {"--set", std::string("bios.can1=") + b[0], "--set",
                             std::string("bios.can2=") + b[2], "--set", std::string("bios.can1_end=") + b[4],
                             "--set", std::string("bios.can2_end=") + b[6], "--auto", "Install_Test"});
        // Every row still ends through the normal end text; only the power-off line differs
        // between rows.
        EXPECT_TRUE(run.Shows("text \"text_end_program\"")) << row.buses << "\n" << run.Text();
        EXPECT_EQ(run.Shows("power-off"), row.switchedOff) << row.buses << "\n" << run.Text();
    }
}

TEST_F(InstallerScenario, StickUnderAnotherNameIsTheStickRoot) {
    WriteLanguage();
    WritePackage("Install_Test", "Test package", "quit\r\n");
    // --stick-name exposes the stick under another storage name; the package must still run from
    // it.
    RunResult run = Run("KV_RIM_3_VM", {"--stick-name", "Harddisk2", "--auto", "Install_Test"});
    EXPECT_TRUE(run.Shows("text \"text_command\"")) << run.Text();
    EXPECT_TRUE(run.Shows("text \"text_end_program\"")) << run.Text();
}

// The installer would leave its list open for a folder it does not start and wait for a key for ever:
// kvrim-sim refuses such a folder before the program starts.
TEST_F(InstallerScenario, AutoStartOfAFolderTheInstallerWouldNotStartIsRefused) {
    // Install_Test is a valid package; the three other folders below each miss something the
    // installer needs to list or start them.
    WriteLanguage();
    WritePackage("Install_Test", "Test package", "exit\r\n");
    // A [global] section without a ListEntry line, so the folder has no list text.
    WriteStick("Install_Hidden/install.ini", "[global]\r\n[command]\r\nexit\r\n");
    WriteStick("Install_Empty/readme.txt", "nothing\r\n");
    // Each row pairs the folder given to --auto with a fragment of kvrim-sim's refusal; the
    // lower-case "install_test" is refused and the message names the stick's own spelling, so the
    // folder name must match exactly.
    const std::pair<const char*, const char*> rows[] = {
        {"install_test", "the stick has Install_Test"},
        {"Install_Other", "no package folder Install_Other on the stick"},
        {"Install_Hidden", "has no list text"},
        {"Install_Empty", "holds neither install.ini nor install_backup_restore.ini"},
    };
    for (const auto& [folder, reason] : rows) {
        RunResult run = Run("KV_RIM_3_VM", {"--auto", folder});
        // Every refusal exits with 2, which keeps it apart from the exit code 1 of the installer's
        // own failures in the AutoRun rows.
        EXPECT_EQ(run.exitCode, 2) << folder;
        EXPECT_TRUE(run.ShowsPart(reason)) << folder << "\n" << run.Text();
        // A quoted list title would appear only if the installer had been started.
        EXPECT_FALSE(run.ShowsPart("list \"")) << folder << ": the program was started\n" << run.Text();
    }
}

// --identify presses the test keys that the stick's identification file names for the model, so every model
// of the sample stick reaches the package list without a key script of its own.
TEST_F(InstallerScenario, IdentifyReachesTheListOnEveryModel) {
    // Copies every identification and text file of the sample stick; overwrite_existing lets the
    // copy replace files of the same name.
    fs::create_directories(Stick() / "Terminal");
    for (const auto& file : fs::directory_iterator(fs::path(KVRIM_SOURCE_DIR) / "examples/stick/Terminal"))
        fs::copy_file(file.path(), Stick() / "Terminal" / file.path().filename(),
                      fs::copy_options::overwrite_existing);
    WritePackage("Install_Test", "Test package", "exit\r\n");
    // The profile name is the file name without its extension; Run rebuilds the path by appending
    // ".ini".
    for (const auto& profile : fs::directory_iterator(fs::path(KVRIM_SOURCE_DIR) / "examples/terminals")) {
        std::string model = profile.path().stem().string();
        // Clearing the state gives each model a fresh terminal while the stick stays the same.
        fs::remove_all(root_ / "state");
        // The key script only waits for the list and then switches off; the test keys come from
        // --identify.
        RunResult run = Run(model, {"--identify"}, "await list\npower-off\n");
        EXPECT_EQ(run.exitCode, 0) << model << "\n" << run.Text();
        // Only the end of the list line is checked, so the title and the selected index may differ
        // between models.
        EXPECT_TRUE(run.ShowsPart("\"Test package\", \"Info\"]")) << model << "\n" << run.Text();
    }
}

// Without a key script, a run that will wait for the test keys says which keys the model needs; one that ends
// when the screen waits for a person ends at the request for the keys at once, naming them.
TEST_F(InstallerScenario, RunWithoutKeysNamesTheTestKeys) {
    WriteLanguage();
    // The identification names 14, 12 and 11 as test keys, which the expected hints below repeat
    // in order.
    WriteQxIdentification("qx.inf", "14,12,11");
    WritePackage("Install_Test", "Test package", "exit\r\n");
    struct Row {
        const char* option;
        kvtest::RunEnd end;
        const char* lastLine;
    };
    // With --max-time the run waits for keys until the limit ends it with power-off; with
    // --end-when-waiting it ends at once, last showing the waiting line that names the keys.
    const Row rows[] = {
        // Nobody presses the keys: the installer waits until the time limit ends the run.
        {"--max-time", kvtest::RunEnd::TimeLimit, "power-off"},
        {"--end-when-waiting", kvtest::RunEnd::Normal,
         "waiting \"test keys: \\\"text_press_key\\\" (press 14, 12 and 11)\""},
    };
    for (const Row& row : rows) {
        fs::remove_all(root_ / "state");
        // Run resets the expected end to Normal after each check, so it must be set again before
        // every run.
        ExpectRunEnd(row.end);
        std::vector<std::string> options = {"--auto", "Install_Test", row.option};
        // Only the time-limit row takes a value, appended right after the option.
        if (row.end == kvtest::RunEnd::TimeLimit) options.push_back("20000");
        RunResult run = Run("KV_RIM_3_QX", options);
        // The hint is part of a longer line, so a substring search is used.
        EXPECT_TRUE(run.ShowsPart("test keys (press 14, 12 and 11)")) << row.option << "\n" << run.Text();
        EXPECT_TRUE(run.Shows("text \"text_press_key\"")) << row.option << "\n" << run.Text();
        EXPECT_TRUE(run.Shows(row.lastLine)) << row.option << "\n" << run.Text();
    }
}

TEST_F(InstallerScenario, StickWithoutTextsStillEnds) {
    // No language file and no identification file are written; the folder without install.ini is
    // only an extra folder on the stick.
    WritePackage("Install_Test", "Test package", "quit\r\n");
    WriteStick("Install_NoFiles/readme.txt", "no description files");
    RunResult run = Run("KV_RIM_3_VM", {"--auto", "Install_Test"});
    // With no texts to load, the text area is set to an empty string instead of a key.
    EXPECT_TRUE(run.Shows("text \"\"")) << run.Text();
    EXPECT_EQ(run.transcript.back(), "exit 0");
}

TEST_F(InstallerScenario, TextsWithMorePlaceholdersThanValuesAreSafe) {
    // The extra line comes before the key's own line and so replaces it; the template "end
    // %s|%d|%n|%s%s%s%S" must come out as "end |0||", every string placeholder empty, %d as 0 and
    // %n writing nothing.
    WriteLanguage("text_end_program=end %s|%d|%n|%s%s%s%S\r\n");
    WritePackage("Install_Test", "Test package", "quit\r\n");
    RunResult run = Run("KV_RIM_3_VM", {"--auto", "Install_Test"});
    EXPECT_TRUE(run.Shows("text \"end |0||\"")) << run.Text();
    EXPECT_EQ(run.transcript.back(), "exit 0");
}

// ---- a KV_RIM_3 QX: identified by three test keys, list driven by the knob ----

TEST_F(InstallerScenario, KnobChoosesAPackageOnAnIdentifiedTerminal) {
    WriteLanguage();
    WriteQxIdentification();
    WritePackage("Install_A", "Package A", "quit\r\n");
    // Package B's only command is switchoff, which makes its end box ask for switching off.
    WritePackage("Install_B", "Package B", "switchoff\r\n");
    // A storage folder besides the stick on the terminal, used to check the INTERN.TXT marker at
    // the end.
    WriteTerminal("harddisk2/readme.txt", "another storage");
    // The script waits for the key prompt, presses the three test keys, turns the knob one step
    // down to Package B, chooses it with the knob button and confirms the end box the same way.
    RunResult run = Run("KV_RIM_3_QX", {},
                        "await text_press_key\npress 14\npress 12\npress 11\nawait list\n"
                        "knob +1\nknob-press\nawait box\nknob-press\n");
    // After three keys the prompt template "text_press_key_3 %d" that WriteLanguage adds is filled
    // with 3.
    EXPECT_TRUE(run.Shows("text \"text_press_key_3 3\"")) << run.Text();
    std::string list = "list \"Korvane-Installer\" [\"Package A\", \"Package B\", \"Info\"] selected ";
    // The first list line must select index 0; the test stops here when the list never appeared,
    // since the checks below would only repeat that failure.
    ASSERT_TRUE(run.ShowsPart(list + "0")) << run.Text();
    // One knob step moves the selection from 0 to 1.
    EXPECT_TRUE(run.Shows(list + "1")) << run.Text();
    EXPECT_TRUE(run.Shows("box caption=\"Hinweis\" icon=question buttons=ok text=\"text_switchoff_2\""))
        << run.Text();
    EXPECT_TRUE(run.Shows("power-off")) << run.Text();
    // The marker is written on other storage roots of the terminal but not on the stick.
    EXPECT_TRUE(fs::exists(TerminalRoot() / "harddisk2" / "INTERN.TXT")) << "other storage roots are marked";
    EXPECT_FALSE(fs::exists(Stick() / "INTERN.TXT")) << "the stick itself is not marked";
}

TEST_F(InstallerScenario, KeysOfTheIdentificationFileDriveTheList) {
    WriteLanguage();
    WriteQxIdentification();
    WritePackage("Install_A", "Package A", "exit\r\n");
    // Down (23) moves to Info at index 1, Up (22) back to Package A, and Return (20) starts it;
    // the last Return confirms the box.
    RunResult run = Run("KV_RIM_3_QX", {},
                        "await text_press_key\npress 14\npress 12\npress 11\nawait list\n"
                        "press 23\npress 22\npress 20\nawait box\npress 20\n");
    std::string list = "list \"Korvane-Installer\" [\"Package A\", \"Info\"] selected ";
    EXPECT_TRUE(run.Shows(list + "1")) << run.Text();
    // The package ends with exit, so the box shows text_end_program_2 and the terminal stays on.
    EXPECT_TRUE(run.Shows("box caption=\"Hinweis\" icon=question buttons=ok text=\"text_end_program_2\""))
        << run.Text();
    EXPECT_FALSE(run.Shows("power-off")) << run.Text();
    EXPECT_EQ(run.transcript.back(), "exit 0");
}

TEST_F(InstallerScenario, EscapeOnTheListEndsTheProgram) {
    WriteLanguage();
    WriteQxIdentification();
    WritePackage("Install_A", "Package A", "switchoff\r\n");
    // Escape (21) is pressed while the list is shown, so the package and its switchoff command
    // never run.
    RunResult run =
        Run("KV_RIM_3_QX", {}, "await text_press_key\npress 14\npress 12\npress 11\nawait list\npress 21\n");
    EXPECT_FALSE(run.ShowsPart("text_command")) << run.Text();
    EXPECT_FALSE(run.Shows("power-off")) << run.Text();
    EXPECT_EQ(run.transcript.back(), "exit 0");
}

TEST_F(InstallerScenario, InfoLineShowsTheTerminalInformation) {
    WriteLanguage();
    WriteQxIdentification();
    // The folder has no ListEntry, so Info is the only entry and Return opens the information
    // screen.
    WriteStick("Install_Hidden/install.ini", "[global]\r\n[command]\r\nswitchoff\r\n");
    RunResult run = Run("KV_RIM_3_QX", {},
                        "await text_press_key\npress 14\npress 12\npress 11\nawait list\n"
                        "press 20\nawait Version KV-Rim-Installer:V2.15\npress 20\n");
    EXPECT_TRUE(run.Shows("list \"Korvane-Installer\" [\"Info\"] selected 0")) << run.Text();
    // The reported keyboard type matches KbdType=1 of the identification file.
    EXPECT_TRUE(run.ShowsPart("Keyboard-Type: 1 (Matrix)")) << run.Text();
    EXPECT_EQ(run.transcript.back(), "exit 0");
}

TEST_F(InstallerScenario, UnknownTerminalShowsTheInfoScreen) {
    WriteLanguage();
    // The file expects keys 1, 2 and 3 but the script presses 14, 12 and 11, so no identification
    // matches.
    WriteQxIdentification("qx.inf", "1,2,3");
    // Return (20) on the information screen does not end the program; only the later knob-press
    // does.
    RunResult run = Run("KV_RIM_3_QX", {},
                        "await text_press_key\npress 14\npress 12\npress 11\nawait Version KV-Rim-Installer\n"
                        "wait 500\npress 20\nknob-press\n");
    EXPECT_TRUE(run.Shows("text \"text_device_unknown\"")) << run.Text();
    EXPECT_FALSE(run.ShowsPart("list ")) << run.Text();
    EXPECT_EQ(run.transcript.back(), "exit 0") << "only the knob button ends it";
}

// A BIOS that reports an empty text names no hardware: the file's TerminalID is not compared, and the test
// keys identify the terminal.
TEST_F(InstallerScenario, EmptyHardwareIdentifierIsIdentifiedByTheTestKeys) {
    WriteLanguage();
    WriteQxIdentification();
    WritePackage("Install_A", "Package A", "quit\r\n");
    // An empty value for bios.text_identifier makes the BIOS report an empty hardware text.
    RunResult run = Run("KV_RIM_3_QX", {"--set", "bios.text_identifier="},
                        "await text_press_key\npress 14\npress 12\npress 11\nawait list\npress 21\n");
    EXPECT_TRUE(run.Shows("list \"Korvane-Installer\" [\"Package A\", \"Info\"] selected 0")) << run.Text();
    EXPECT_FALSE(run.ShowsPart("text_device_unknown")) << run.Text();
    EXPECT_EQ(run.transcript.back(), "exit 0") << run.Text();
}

TEST_F(InstallerScenario, TwoMatchingIdentificationFilesAreReported) {
    WriteLanguage();
    // Two files with the same TerminalID and test keys both match the pressed keys.
    WriteQxIdentification("a.inf");
    WriteQxIdentification("b.inf");
    RunResult run =
        Run("KV_RIM_3_QX", {},
            "await text_press_key\npress 14\npress 12\npress 11\nawait Version KV-Rim-Installer\nwait 500\n"
            "knob-press\n");
    EXPECT_TRUE(run.Shows("text \"text_device_double\"")) << run.Text();
    EXPECT_EQ(run.transcript.back(), "exit 0");
}

TEST_F(InstallerScenario, StickWithoutIdentificationFilesAsksForNoKeys) {
    WriteLanguage();
    WritePackage("Install_A", "Package A", "quit\r\n");
    // No Terminal folder exists, so the installer never asks for the test keys and goes straight
    // to the information screen.
    RunResult run = Run("KV_RIM_3_QX", {}, "await Version KV-Rim-Installer\nwait 500\nknob-press\n");
    EXPECT_TRUE(run.Shows("text \"text_device_unknown\"")) << run.Text();
    EXPECT_FALSE(run.ShowsPart("text_press_key")) << run.Text();
    EXPECT_EQ(run.transcript.back(), "exit 0");
}

TEST_F(InstallerScenario, PackageForNewerTerminalsRefusesTheOldest) {
    WriteLanguage();
    // An identification file for the KV_RIM profile whose test keys 1, 2 and 3 are the ones the
    // script presses.
    WriteStick(
        "Terminal/kv_rim.inf",
        "[TERMINAL_IDENTIFIKATION]\r\nTerminalID=KV_RIM\r\nDisplayResolutionX=320\r\nKbdType=0\r\n"
        "Key1=1\r\nKey2=2\r\nKey3=3\r\n[KEY_CODES]\r\nKeyReturn=4\r\nKeyEsc=5\r\nKeyUp=6\r\nKeyDown=7\r\n");
    // The package's platform check comes before quit; on this profile it stops the package before
    // quit runs.
    WritePackage("Install_Test", "Test package", "install_platform nokv2\r\nquit\r\n");
    RunResult run =
        Run("KV_RIM", {"--auto", "Install_Test"}, "await text_press_key\npress 1\npress 2\npress 3\n");
    EXPECT_TRUE(run.Shows("text \"text_not_for_kv2\"")) << run.Text();
    EXPECT_FALSE(run.ShowsPart("text_end_program")) << run.Text();
    EXPECT_TRUE(run.Shows("power-off")) << run.Text();
}

TEST_F(InstallerScenario, SwitchOffRequestOutsideARunSwitchesOff) {
    WriteLanguage();
    WriteQxIdentification();
    WritePackage("Install_A", "Package A", "quit\r\n");
    // switch-off is a terminal request from the script, sent while the list is open and no package
    // runs.
    RunResult run = Run("KV_RIM_3_QX", {},
                        "await text_press_key\npress 14\npress 12\npress 11\nawait list\nswitch-off\n");
    EXPECT_FALSE(run.ShowsPart("box ")) << run.Text();
    EXPECT_EQ(run.transcript.back(), "exit 0") << run.Text();
    EXPECT_TRUE(run.Shows("power-off")) << run.Text();
}

TEST_F(InstallerScenario, RegistryRecoveryWithoutTheToolFails) {
    WriteLanguage();
    WriteQxIdentification();
    // A registry backup without the restore tool in the Backup folder.
    WriteStick("Backup/KR3QX01234B12041_wpregbackup.dat", "registry");
    WritePackage("Install_A", "Package A", "quit\r\n");
    RunResult run =
        Run("KV_RIM_3_QX", {},
            "await text_press_key\npress 14\npress 12\npress 11\nawait list\npress 20\nawait box\n"
            "press 20\n");
    // A backup adds the recovery entry at the top of the list, so Return at index 0 chooses it
    // rather than Package A.
    EXPECT_TRUE(run.ShowsPart("[\"text_registry_recovery_1\", \"Package A\", \"Info\"] selected 0"))
        << run.Text();
    EXPECT_TRUE(run.Shows("box caption=\"\" icon=error buttons=ok text=\"text_restore_not_successful\""))
        << run.Text();
    EXPECT_TRUE(run.Shows("power-off")) << run.Text();
}

TEST_F(InstallerScenario, RegistryRecoveryRestoresTheBackupOfThisTerminal) {
    WriteLanguage();
    WriteQxIdentification();
    // The backup holds registry text that must end up unchanged in the terminal's registry.ini.
    WriteStick("Backup/KR3QX01234B12041_wpregbackup.dat", "[HKCU\\Software\\Restored]\n");
    fs::copy_file(fs::path(KVRIM_BIN_DIR) / ".." / "share" / "sample" / "backuprestorewpreg.exe",
                  Stick() / "Backup" / "backuprestorewpreg.exe");
    // A renamed autostart file that the recovery is expected to rename back to autorun.inf.
    WriteTerminal("NandFlash/autorun.kvi", "[autorun]");
    RunResult run =
        Run("KV_RIM_3_QX", {},
            "await text_press_key\npress 14\npress 12\npress 11\nawait list\npress 20\nawait box\n"
            "press 20\n");
    EXPECT_TRUE(run.Shows("box caption=\"Hinweis\" icon=question buttons=ok text=\"text_restore\""))
        << run.Text();
    EXPECT_TRUE(run.Shows("power-off")) << run.Text();
    std::ifstream registry(root_ / "state" / "registry.ini");
    // Reads the whole file; the braces give the default end iterator.
    std::string restored((std::istreambuf_iterator<char>(registry)), {});
    EXPECT_EQ(restored, "[HKCU\\Software\\Restored]\n");
    // The used backup is removed from the stick.
    EXPECT_FALSE(fs::exists(Stick() / "Backup" / "KR3QX01234B12041_wpregbackup.dat"));
    EXPECT_TRUE(fs::exists(TerminalRoot() / "NandFlash" / "autorun.inf")) << "the autostart file is back";
    EXPECT_FALSE(fs::exists(TerminalRoot() / "NandFlash" / "autorun.kvi"));
}

// ---- start-up problems ----

TEST_F(InstallerScenario, MissingWorkerLibraryEndsTheProgram) {
    WriteLanguage();
    WritePackage("Install_Test", "Test package", "quit\r\n");
    // Started from the stick, the program finds no worker library beside it nor in the stick's lib folder.
    fs::copy_file(fs::path(KVRIM_BIN_DIR) / "KVRIMInstaller", Stick() / "KVRIMInstaller.exe");
    RunResult run =
        Run("KV_RIM_3_VM", {"--auto", "Install_Test"}, "await text_dll_not_found\nwait 500\nknob-press\n");
    EXPECT_TRUE(run.Shows("box caption=\"\" icon=error buttons=ok text=\"text_dll_not_found\""))
        << run.Text();
    EXPECT_FALSE(run.ShowsPart("list ")) << run.Text();
    EXPECT_EQ(run.transcript.back(), "exit 1");

    // The stick's lib folder is the second place the library is looked for.
    fs::create_directories(Stick() / "lib");
    // The first run's stick and state are kept; adding the library to lib is the only change
    // before the second run.
    fs::copy_file(fs::path(KVRIM_LIB_DIR) / "KVinstaller.dll", Stick() / "lib" / "KVinstaller.dll");
    run = Run("KV_RIM_3_VM", {"--auto", "Install_Test"});
    EXPECT_FALSE(run.ShowsPart("text_dll_not_found")) << run.Text();
    EXPECT_TRUE(run.Shows("text \"text_end_program\"")) << run.Text();
}

// The lines of the running processes in the debug output: the installer is the terminal's only program at its
// start. The program that the package runs notes its parent, the installer.
TEST_F(InstallerScenario, DebugOutputListsTheRunningProcesses) {
    WriteLanguage();
    // A shell script that writes its parent's process ID into parent.txt on the stick, where the
    // test can read it after the run.
    WriteStick("Install_P/prog.exe", "#!/bin/sh\necho $PPID > \"$KVRIM_STICK/parent.txt\"\n");
    WritePackage("Install_P", "Test package", "callbat prog.exe\r\nquit\r\n");
    RunResult run = Run("KV_RIM_3_VM", {"--auto", "Install_P"});
    std::ifstream parentFile(Stick() / "parent.txt");
    // The parent ID is read in decimal; reading fails and the test stops when the script did not
    // run.
    unsigned long installerId = 0;
    ASSERT_TRUE(parentFile >> installerId) << run.Text();
    char expected[64];
    // The expected line shows the same ID in hexadecimal, e.g. a parent ID of 4660 gives "PID:
    // 1234".
    std::snprintf(expected, sizeof expected, "process: KVRIMInstaller.exe, PID: %lx", installerId);
    // The debug output must hold exactly one process line, the installer's.
    EXPECT_EQ(ProcessLines(), std::vector<std::string>{expected}) << run.Text();
}

TEST_F(InstallerScenario, AutostartFilesAreMovedAside) {
    WriteLanguage();
    WriteTerminal("NandFlash/autorun.inf", "[autorun]");
    WriteTerminal("NandFlash/autoexec.bat", "@echo off");
    // An older autorun.KVI that the move below replaces.
    WriteTerminal("NandFlash/autorun.KVI", "older copy");
    // No package or key script is written; the OLD_BIOS profile still reaches power-off.
    RunResult run = Run("OLD_BIOS", {});
    EXPECT_TRUE(run.Shows("text \"text_autostart_rename\"")) << run.Text();
    EXPECT_TRUE(run.Shows("power-off")) << run.Text();
    EXPECT_FALSE(fs::exists(TerminalRoot() / "NandFlash" / "autorun.inf"));
    EXPECT_FALSE(fs::exists(TerminalRoot() / "NandFlash" / "autoexec.bat"));
    std::ifstream moved(TerminalRoot() / "NandFlash" / "autorun.KVI");
    std::string content((std::istreambuf_iterator<char>(moved)), {});
    // The moved file holds the former autorun.inf content, so the older copy was overwritten.
    EXPECT_EQ(content, "[autorun]");
    EXPECT_TRUE(fs::exists(TerminalRoot() / "NandFlash" / "autoexec.KVI"));
    EXPECT_TRUE(ProcessLines().empty()) << "the processes are listed only on a normal start";
}

TEST_F(InstallerScenario, KeyboardDriverThatNeverStarts) {
    WriteLanguage();
    WritePackage("Install_Test", "Test package", "quit\r\n");
    RunResult run =
        Run("KV_RIM_3_VM", {"--set", "keyboard.init_failures=10"}, "await Fehler/Error\npower-off\n");
    EXPECT_TRUE(run.Shows("box caption=\"Fehler/Error\" icon=error buttons=ok text=\"text_keyb_init\""))
        << run.Text();
    EXPECT_FALSE(run.ShowsPart("list ")) << run.Text();

    // The tenth attempt is the last one that counts.
    run = Run("KV_RIM_3_VM", {"--set", "keyboard.init_failures=9", "--auto", "Install_Test"});
    EXPECT_FALSE(run.ShowsPart("text_keyb_init")) << run.Text();
    EXPECT_TRUE(run.Shows("text \"text_end_program\"")) << run.Text();
}

}  // namespace
}  // namespace installer_scenario

namespace installer_scenario {
namespace {

// ---- the sample stick of the build tree: a Windows CE image for the KV_RIM_3 VM ----

std::string ReadHost(const fs::path& path, size_t offset = 0, size_t length = std::string::npos) {
    // Reads the whole host file in binary mode; a missing file yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Returns length bytes from offset, or the rest of the file for npos; an offset at or past the
    // end gives an empty string, e.g. offset 10 of a 10-byte file.
    return offset < bytes.size() ? bytes.substr(offset, length) : std::string();
}

// Widens ASCII text to two bytes per character, the character byte then a zero byte: "Ab" becomes
// 'A', 0, 'b', 0.
std::string Utf16(const std::string& ascii) {
    std::string bytes;
    for (char c : ascii) bytes += std::string{c, '\0'};
    return bytes;
}

TEST_F(InstallerScenario, SampleStickWritesTheImageAndTheProtocol) {
    // Copies the whole sample stick of the build tree, its folders included.
    fs::copy(fs::path(KVRIM_BIN_DIR) / ".." / "examples" / "stick", Stick(), fs::copy_options::recursive);
    RunResult run = Run("KV_RIM_3_VM", {"--auto", "Install_CE"});
    EXPECT_TRUE(run.Shows("append \"Writing the operating system image...\"")) << run.Text();
    EXPECT_TRUE(run.Shows("append \"Operating system image written.\"")) << run.Text();
    EXPECT_TRUE(run.Shows("text \"Installation finished.\"")) << run.Text();
    EXPECT_FALSE(run.ShowsPart("box ")) << run.Text();
    // No power-off means the run ended by the program's timer with the buses still on.
    EXPECT_FALSE(run.Shows("power-off")) << "the buses are still on: the timer ends without switching off";
    EXPECT_EQ(run.transcript.back(), "exit 0");

    std::string image = ReadHost(Stick() / "Install_CE" / "nk.bin");
    ASSERT_FALSE(image.empty());
    // The bytes of the flash image at the given offset must equal nk.bin; == inside EXPECT_TRUE
    // keeps the binary contents out of the failure message.
    EXPECT_TRUE(ReadHost(root_ / "state" / "nand.img", 0x340000, image.size()) == image)
        << "the image is in the flash";

    std::vector<fs::path> protocols;
    for (const auto& entry : fs::directory_iterator(Stick() / "Protocol")) protocols.push_back(entry.path());
    // Exactly one protocol file must have been written, its name beginning with the prefix checked
    // below.
    ASSERT_EQ(protocols.size(), 1u);
    EXPECT_EQ(protocols[0].filename().string().rfind("kvi_prot_KR3VM04711A07300_", 0), 0u) << protocols[0];
    // The protocol starts with the byte order mark of little-endian UTF-16, followed by the German
    // and English start lines and the appended messages, each ending in CR LF.
    std::string expected =
        "\xFF\xFE" +
        Utf16(
            "Installation (V2.15) wird gestartet: Windows CE image for the KV_RIM_3 VM aus Verzeichnis "
            "Install_CE\r\n"
            "Starting Installation (V2.15) Windows CE image for the KV_RIM_3 VM in directory Install_CE\r\n"
            "Writing the operating system image...\r\nOperating system image written.\r\n");
    EXPECT_TRUE(ReadHost(protocols[0]) == expected);
}

TEST_F(InstallerScenario, SavedRegistryIsNamedInEveryEndMessage) {
    // text_reg_saved is given with a leading blank; the box expected below joins the texts without
    // it.
    WriteLanguage(
        "text_ce=text_ce\r\ntext_ce_2=text_ce_2\r\ntext_registry=text_registry\r\ntext_reg_saved= "
        "text_reg_saved\r\n");
    WriteQxIdentification();
    WritePackage("Install_CE", "Image", "update_wince nk.bin KV_RIM_3_QX\r\nexit\r\n");
    // The image is made at test time by the build tree's tool; the test stops if the tool does not
    // exit with 0.
    std::string make = std::string(KVRIM_BIN_DIR) + "/kvrim-make-image " +
                       (Stick() / "Install_CE" / "nk.bin").string() +
                       " 600000 --text \"KV_RIM_3 QX\" --at 4096";
    ASSERT_EQ(std::system(make.c_str()), 0);
    fs::create_directories(Stick() / "Backup");
    // With the tool on the stick the registry can be saved, so a backup file must appear on the
    // stick after the run.
    fs::copy_file(fs::path(KVRIM_BIN_DIR) / ".." / "share" / "sample" / "backuprestorewpreg.exe",
                  Stick() / "Backup" / "backuprestorewpreg.exe");
    RunResult run =
        Run("KV_RIM_3_QX", {},
            "await text_press_key\npress 14\npress 12\npress 11\nawait list\npress 20\nawait box\n"
            "press 20\n");
    EXPECT_TRUE(run.Shows("append \"text_registry\"")) << run.Text();
    // The end box joins text_end_program_2 and text_reg_saved into one text.
    EXPECT_TRUE(run.Shows(
        "box caption=\"Hinweis\" icon=question buttons=ok text=\"text_end_program_2text_reg_saved\""))
        << run.Text();
    EXPECT_TRUE(fs::exists(Stick() / "Backup" / "KR3QX01234B12041_wpregbackup.dat"));
}

TEST_F(InstallerScenario, FlashFailureInAutomaticModeEndsByTimerAndSwitchesOff) {
    fs::copy(fs::path(KVRIM_BIN_DIR) / ".." / "examples" / "stick", Stick(), fs::copy_options::recursive);
    // The fault setting makes the flash write fail in an automatic run.
    RunResult run = Run("KV_RIM_3_VM", {"--set", "faults.nand_verify=0x340000:6", "--auto", "Install_CE"});
    EXPECT_TRUE(run.ShowsPart("CRITICAL ERROR")) << run.Text();
    EXPECT_FALSE(run.ShowsPart("box ")) << run.Text();
    EXPECT_TRUE(run.Shows("power-off")) << run.Text();
    std::string events = ReadHost(root_ / "state" / "events.log");
    size_t horns = 0;
    // Each search starts one byte past the last match, so every occurrence is counted; exactly
    // three are expected.
    for (size_t at = events.find("horn on 500 75"); at != std::string::npos;
         at = events.find("horn on 500 75", at + 1))
        ++horns;
    EXPECT_EQ(horns, 3u) << events;
    std::vector<fs::path> protocols;
    for (const auto& entry : fs::directory_iterator(Stick() / "Protocol")) protocols.push_back(entry.path());
    // Exactly one protocol file must exist after the failure.
    EXPECT_EQ(protocols.size(), 1u) << "the protocol is saved before the error is shown";
}

// A run that the terminal ends by switching itself off (exit code 0) after a failed flash write, or that
// wrote outside its part of the flash, is told apart from a finished run by the verdict, and under --strict
// by the exit code.
TEST_F(InstallerScenario, StrictRunsExitWithTheirVerdict) {
    fs::copy(fs::path(KVRIM_BIN_DIR) / ".." / "examples" / "stick", Stick(), fs::copy_options::recursive);
    // Each row pairs a setting with the verdict and the exit code --strict must give;
    // bios.present=1 is the row that finishes normally.
    const struct {
        const char* setting;
        const char* verdict;
        int exitCode;
    } rows[] = {
        {"bios.present=1", "finished", 0},
        {"faults.nand_verify=0x340000:6", "critical", 5},
        {"faults.nand_misdirect=0x340000:0x0", "flash-fault", 4},
    };
    for (const auto& row : rows) {
        // Clearing the state gives each row a fresh flash, so one row's fault does not reach the
        // next.
        fs::remove_all(root_ / "state");
        RunResult run = Run("KV_RIM_3_VM", {"--set", row.setting, "--auto", "Install_CE", "--strict"});
        EXPECT_EQ(run.verdict, row.verdict) << row.setting << "\n" << run.Text();
        // Under --strict the exit code follows the verdict, e.g. "critical" gives 5 and
        // "flash-fault" gives 4.
        EXPECT_EQ(run.exitCode, row.exitCode) << row.setting;
    }
}

}  // namespace
}  // namespace installer_scenario
