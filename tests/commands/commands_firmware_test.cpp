// Firmware lines of a package run by the installer on kvrim-sim: which terminals each line applies to, the
// worker's error texts and missing words.
#include <gtest/gtest.h>

#include <cstdio>

#include "scenario_fixture.h"

namespace {

using scenario::InstallerRun;
using scenario::ScenarioTest;
namespace fs = std::filesystem;
using scenario::Shows;

// Shown only when a run ends normally; its absence marks a stopped run.
constexpr char kEndText[] = "Installation finished.";

// One line checked on one terminal model. startText appears in the transcript only when the
// command started, and runs says whether it must.
struct ApplicabilityCase {
    const char* name;
    const char* model;
    const char* line;
    const char* startText;
    bool runs;
};

// For update_wince, update_arm7 and update_bios, a trailing "optional" limits the line to the
// named type, as the OwnType and OtherType rows show. update_arm7 never runs on KV_RIM_3_VM or
// KV_RIM, with or without "optional". An optional update_fpga runs on KV_RIM_3_VM but not on
// KV_RIM_1N_VM or KV_RIM_3_QX. Rows that must not run search the shorter text without the file
// name, so any form of the start text counts against them.
const ApplicabilityCase kApplicability[] = {
    {"FpgaOptionalOnVm", "KV_RIM_3_VM", "update_fpga fpga.bin x optional", "Writing the FPGA configuration",
     true},
    {"FpgaOptionalElsewhere", "KV_RIM_1N_VM", "update_fpga fpga.bin x optional",
     "Writing the FPGA configuration", false},
    {"FpgaEverywhere", "KV_RIM_1N_VM", "update_fpga fpga.bin x", "Writing the FPGA configuration", true},
    {"Arm7NeverOnVm", "KV_RIM_3_VM", "update_arm7 arm7.hex KV_RIM_3_VM", "Writing the co-processor program",
     false},
    {"Arm7NeverOnVmOptional", "KV_RIM_3_VM", "update_arm7 arm7.hex KV_RIM_3_VM optional",
     "Writing the co-processor program", false},
    {"Arm7On1n", "KV_RIM_1N_VM", "update_arm7 arm7.hex KV_RIM_3_QX",
     "Writing the co-processor program arm7.hex", true},
    {"Arm7OptionalOtherType", "KV_RIM_1N_VM", "update_arm7 arm7.hex KV_RIM_3_QX optional",
     "Writing the co-processor program", false},
    {"Arm7OptionalOwnType", "KV_RIM_1N_VM", "update_arm7 arm7.hex KV_RIM_1N_VM optional",
     "Writing the co-processor program arm7.hex", true},
    {"WinceOptionalOtherType", "KV_RIM_1N_VM", "update_wince nk.bin KV_RIM_3_VM optional",
     "Writing the operating system image", false},
    {"WinceOptionalOwnType", "KV_RIM_3_VM", "update_wince nk.bin KV_RIM_3_VM optional",
     "Writing the operating system image", true},
    {"WinceEverywhere", "KV_RIM_1N_VM", "update_wince nk.bin KV_RIM_3_VM",
     "Writing the operating system image", true},
    {"FpgaOptionalOnQx", "KV_RIM_3_QX", "update_fpga fpga.bin x optional", "Writing the FPGA configuration",
     false},
    {"Arm7OnQx", "KV_RIM_3_QX", "update_arm7 arm7.hex KV_RIM_3_VM", "Writing the co-processor program", true},
    {"Arm7OnPControl", "KV_RIM_3_P_CONTROL", "update_arm7 arm7.hex x", "Writing the co-processor program",
     true},
    {"Arm7NeverOnKvRim", "KV_RIM", "update_arm7 arm7.hex KV_RIM", "Writing the co-processor program", false},
    {"WinceOptionalOn1nQx", "KV_RIM_1N_QX", "update_wince nk.bin KV_RIM_3_VM optional",
     "Writing the operating system image", false},
    {"WinceOn1nQx", "KV_RIM_1N_QX", "update_wince nk.bin KV_RIM_3_VM", "Writing the operating system image",
     true},
    {"BiosOptionalOtherType", "KV_RIM_3_VM", "update_bios b1.bin b2.bin KV_RIM_1N_VM optional",
     "Writing the BIOS", false},
    {"BiosOptionalOwnType", "KV_RIM_1N_VM", "update_bios b1.bin b2.bin KV_RIM_1N_VM optional",
     "Writing the BIOS", true},
};

class FirmwareApplicability : public ScenarioTest, public ::testing::WithParamInterface<ApplicabilityCase> {};

TEST_P(FirmwareApplicability, RunsOnlyWhereTheLineApplies) {
    const ApplicabilityCase& row = GetParam();
    // Every row writes all five files. That way the command a line names always finds its file,
    // and only applicability decides whether startText shows.
    WritePackage("Install_FW", std::string(row.line) + "\r\n");
    Write(Stick("Install_FW/nk.bin"), scenario::WinceImage("KV_RIM_3 VM"));
    Write(Stick("Install_FW/fpga.bin"), std::string(4096, '\x5A'));
    Write(Stick("Install_FW/arm7.hex"), ":00000001FF\r\n");
    Write(Stick("Install_FW/b1.bin"), std::string(1024, '\x11'));
    Write(Stick("Install_FW/b2.bin"), std::string(1024, '\x22'));
    InstallerRun run = RunInstaller(row.model, "Install_FW");
    EXPECT_EQ(run.transcript.find(row.startText) != std::string::npos, row.runs) << run;
    // A skipped line shows nothing and the run ends normally.
    if (!row.runs) {
        EXPECT_TRUE(Shows(run, kEndText)) << run;
    }
}

// The row's name becomes the test's name, so a failing case is reported by name.
INSTANTIATE_TEST_SUITE_P(Lines, FirmwareApplicability, ::testing::ValuesIn(kApplicability),
                         [](const ::testing::TestParamInfo<ApplicabilityCase>& info) {
                             return info.param.name;
                         });

using FirmwareCommands = ScenarioTest;

TEST_F(FirmwareCommands, WinceImageWrittenAndDoneTextShown) {
    WritePackage("Install_CE", "update_wince nk.bin KV_RIM_3_VM\r\n");
    std::string image = scenario::WinceImage("KV_RIM_3 VM");
    Write(Stick("Install_CE/nk.bin"), image);
    InstallerRun run = RunInstaller("KV_RIM_3_VM", "Install_CE");
    EXPECT_TRUE(Shows(run, "Writing the operating system image...")) << run;
    EXPECT_TRUE(Shows(run, "Operating system image written.")) << run;
    EXPECT_TRUE(Shows(run, kEndText)) << run;
    // The image must be in the simulated flash file at offset 0x340000, where its first seven
    // bytes are compared with "B000FF\n".
    std::string flash = Read(root_ / "state/nand.img");
    // Asserted first, because compare throws when the offset lies past the end of the string.
    ASSERT_GE(flash.size(), 0x340000 + image.size());
    EXPECT_EQ(flash.compare(0x340000, 7, "B000FF\n"), 0);
}

TEST_F(FirmwareCommands, RegistrySavedByTheWorkerIsTold) {
    // On a terminal of variant 3 the worker saves the guidance application's registry with the stick's tool.
    WritePackage("Install_CE", "update_wince nk.bin KV_RIM_3_QX\r\n");
    Write(Stick("Install_CE/nk.bin"), scenario::WinceImage("KV_RIM_3 QX"));
    // The stick's tool goes into Backup, copied from the installed sample.
    fs::create_directories(Stick("Backup"));
    fs::copy_file(fs::path(KVRIM_BIN_DIR) / "../share/sample/backuprestorewpreg.exe",
                  Stick("Backup/backuprestorewpreg.exe"));
    InstallerRun run = RunInstaller("KV_RIM_3_QX", "Install_CE");
    EXPECT_TRUE(Shows(run, "Operating system image written; the registry was saved.")) << run;
    // The plain done text must be absent, so the registry text replaced it rather than following
    // it.
    EXPECT_FALSE(Shows(run, "Operating system image written.")) << run;
    // The search string holds a backslash and n, the form a line break inside a shown text takes
    // in the transcript.
    EXPECT_NE(run.transcript.find("\\nThe registry of the guidance application was saved on the stick."),
              std::string::npos)
        << run;
}

TEST_F(FirmwareCommands, WorkerErrorIsWrappedAndStopsTheRun) {
    // An image made for another terminal: the worker refuses it with its own text.
    WritePackage("Install_CE", "update_wince nk.bin KV_RIM_3_VM\r\ncopy nk.bin \\NandFlash\\after.bin\r\n");
    Write(Stick("Install_CE/nk.bin"), scenario::WinceImage("KV_RIM_1N QX"));
    InstallerRun run = RunInstaller("KV_RIM_3_VM", "Install_CE");
    // The wrapper text is followed by the worker's text. The missing done text and the missing
    // after.bin show that the copy line after update_wince never ran.
    EXPECT_NE(run.transcript.find("The flash library reported an error:\\n"), std::string::npos) << run;
    EXPECT_FALSE(Shows(run, "Operating system image written.")) << run;
    EXPECT_FALSE(fs::exists(Terminal("NandFlash/after.bin")));
}

// An Intel HEX program for the co-processor of a KV_RIM_3 terminal: its marker text at address 0.
std::string Arm7Program() {
    // Builds one data record: the byte count, two address bytes of 0, type 0, the marker, then the
    // checksum. With this marker the bytes sum to 1296, whose low byte is 0x10, so the checksum is
    // F0. The end-of-file record follows, whose single byte 01 gives checksum FF.
    const std::string marker = "Comment: KV3 LPC";
    // The count is the marker's 16 bytes, which fits in a char; the address is 0 and type 0 marks
    // data.
    std::string record = {static_cast<char>(marker.size()), 0, 0, 0};
    record += marker;
    unsigned sum = 0;
    // Two hex digits and the terminating null fill the buffer exactly.
    char hex[3];
    std::string line = ":";
    for (char byte : record) {
        sum += static_cast<unsigned char>(byte);
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(byte));
        line += hex;
    }
    // The checksum is the two's complement of the sum's low byte. The final mask turns a sum
    // ending in 00 into 00 instead of 0x100.
    std::snprintf(hex, sizeof hex, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + hex + "\r\n:00000001FF\r\n";
}

// One package line and the form in which the end text must reach the transcript.
struct KeysAfterCase {
    const char* name;
    const char* line;
    const char* endShown;  // how the end text reaches the screen
};

// The copy row is the comparison: there the same end text comes in a box with caption, question
// icon and ok button.
const KeysAfterCase kKeysAfter[] = {
    // After a new co-processor program the keys are not trusted: the end text is shown without a box.
    {"AfterArm7", "update_arm7 arm7.hex KV_RIM_3_QX", "text \"Installation finished. Press Return to end.\""},
    {"AfterCopy", "copy arm7.hex \\NandFlash\\arm7.hex",
     "box caption=\"Hinweis\" icon=question buttons=ok "
     "text=\"Installation finished. Press Return to end.\""},
};

class KeysAfterTheRun : public ScenarioTest, public ::testing::WithParamInterface<KeysAfterCase> {};

TEST_P(KeysAfterTheRun, AreUnavailableOnlyAfterArm7) {
    WritePackage("Install_A", std::string(GetParam().line) + "\r\n");
    Write(Stick("Install_A/arm7.hex"), Arm7Program());
    // Chosen from the list with Return, so that the end text would ask for a key.
    InstallerRun run = RunInstaller(
        "KV_RIM_3_QX", "", "", "await list\npress 20\nawait Installation finished\nwait 100000\npower-off\n");
    // No package is named; the key script picks it from the list, waits for the end text and
    // powers off, so the run ends whichever form the end text takes.
    EXPECT_NE(run.transcript.find(GetParam().endShown), std::string::npos) << run;
}

INSTANTIATE_TEST_SUITE_P(Lines, KeysAfterTheRun, ::testing::ValuesIn(kKeysAfter),
                         [](const ::testing::TestParamInfo<KeysAfterCase>& info) { return info.param.name; });

// One failing flash write. The fault setting reaches kvrim-sim through "--set", and shown is part
// of the worker's text with its line breaks written as backslash sequences.
struct FlashFaultCase {
    const char* name;
    const char* line;
    const char* fault;
    const char* shown;  // part of the worker's text as the transcript shows it
};

const FlashFaultCase kFlashFaults[] = {
    {"Wince", "update_wince nk.bin KV_RIM_3_VM", "faults.nand_verify=0x340000:6",
     "CRITICAL ERROR! \\r\\nCouldn't write CE-Bin-File!"},
    {"Fpga", "update_fpga fpga.bin 1", "faults.nand_verify=0x40000:6",
     "CRITICAL ERROR! \\r\\nCouldn't write FPGA DATA!"},
    {"Bios", "update_bios bios1.bin bios2.bin KV_RIM_3_VM", "faults.nand_verify=0:6",
     "CRITICAL ERROR! \\r\\nCouldn't write Bios1 Bin File!"},
};

class FailedFlashWrite : public ScenarioTest, public ::testing::WithParamInterface<FlashFaultCase> {};

TEST_P(FailedFlashWrite, IsShownUnchangedAndStopsTheRun) {
    const FlashFaultCase& row = GetParam();
    WritePackage("Install_FW", std::string(row.line) + "\r\ncopy install.ini \\NandFlash\\after.ini\r\n");
    Write(Stick("Install_FW/nk.bin"), scenario::WinceImage("KV_RIM_3 VM"));
    Write(Stick("Install_FW/fpga.bin"), "FPGA V5X" + std::string(500, '\x5A'));
    std::string bios2(0x2345, '\x22');
    // bios2 gets "VERSION: VM" at offset 100, replacing 11 bytes, the length of that text. Every
    // row writes all the files, so each command finds its inputs.
    bios2.replace(100, 11, "VERSION: VM");
    Write(Stick("Install_FW/bios1.bin"), std::string(0x4000, '\x11'));
    Write(Stick("Install_FW/bios2.bin"), bios2);
    InstallerRun run = RunInstaller("KV_RIM_3_VM", "Install_FW", std::string("--set ") + row.fault);
    EXPECT_NE(run.transcript.find(row.shown), std::string::npos) << run;
    // Without the wrapper text, the worker's text was shown unchanged. The missing after.ini and
    // the missing end text show that the run stopped at the failed line.
    EXPECT_EQ(run.transcript.find("The flash library reported an error"), std::string::npos) << run;
    EXPECT_FALSE(fs::exists(Terminal("NandFlash/after.ini"))) << run;
    EXPECT_FALSE(Shows(run, kEndText)) << run;
}

INSTANTIATE_TEST_SUITE_P(Commands, FailedFlashWrite, ::testing::ValuesIn(kFlashFaults),
                         [](const ::testing::TestParamInfo<FlashFaultCase>& info) {
                             return info.param.name;
                         });

// A firmware line with a word missing. startText is the command's start text, which must not show.
struct MissingWordsCase {
    const char* name;
    const char* line;
    const char* startText;
};

const MissingWordsCase kMissingWords[] = {
    {"BiosWithoutHardware", "update_bios b1.bin b2.bin", "Writing the BIOS"},
    {"WinceWithoutHardware", "update_wince nk.bin", "Writing the operating system image"},
    {"FpgaWithoutSecondArgument", "update_fpga fpga.bin", "Writing the FPGA configuration"},
    {"Arm7WithoutFile", "update_arm7", "Writing the co-processor program"},
};

class FirmwareMissingWords : public ScenarioTest, public ::testing::WithParamInterface<MissingWordsCase> {};

TEST_P(FirmwareMissingWords, RefusedWithTheLineAndNoWorkerCall) {
    const MissingWordsCase& row = GetParam();
    // The copy line after the refused one must not run, so the refusal stops the run.
    WritePackage("Install_FW", std::string(row.line) + "\r\ncopy install.ini \\NandFlash\\after.ini\r\n");
    // On KV_RIM_1N_VM all four commands run when complete, per the applicability table, so only
    // the missing word keeps them from starting.
    InstallerRun run = RunInstaller("KV_RIM_1N_VM", "Install_FW");
    EXPECT_TRUE(Shows(run, std::string("Wrong parameters in the line: ") + row.line)) << run;
    // No start text means the worker was never reached.
    EXPECT_EQ(run.transcript.find(row.startText), std::string::npos) << run;
    EXPECT_FALSE(fs::exists(Terminal("NandFlash/after.ini")));
}

INSTANTIATE_TEST_SUITE_P(Lines, FirmwareMissingWords, ::testing::ValuesIn(kMissingWords),
                         [](const ::testing::TestParamInfo<MissingWordsCase>& info) {
                             return info.param.name;
                         });

}  // namespace
