// call and callbat lines of a package run by the installer on kvrim-sim, with the terminal's cmd.exe.
#include <gtest/gtest.h>

#include "scenario_fixture.h"

namespace {

using scenario::InstallerRun;
using scenario::ScenarioTest;
using scenario::Shows;
namespace fs = std::filesystem;

constexpr char kModel[] = "KV_RIM_3_VM";
constexpr char kEndText[] = "Installation finished.";

using ProgramCommands = ScenarioTest;

TEST_F(ProgramCommands, CallbatRunsTheBatchFileWithThePackageFolderAndWaits) {
    Write(Stick("Install_B/run.bat"),
          "@echo off\r\n"
          "rem a folder and a file of the package\r\n"
          "md \\NandFlash\\batch\\sub\r\n"
          "copy %1\\a.txt \\NandFlash\\batch\\sub\\a.txt\r\n"
          "echo package %1\r\n"
          "frobnicate now\r\n");
    Write(Stick("Install_B/a.txt"), "payload");
    // The line after callbat finds the batch file's copy only when callbat waited for the batch file.
    WritePackage("Install_B",
                 "callbat run.bat\r\ncopy \\NandFlash\\batch\\sub\\a.txt \\NandFlash\\after.txt\r\n");
    InstallerRun run = RunInstaller(kModel, "Install_B");
    EXPECT_TRUE(Shows(run, "cmd.exe started.")) << run;
    EXPECT_NE(run.transcript.find("hint \"package \\\\Harddisk\\\\Install_B\""), std::string::npos) << run;
    EXPECT_TRUE(Shows(run, "cmd.exe finished.")) << run;
    EXPECT_EQ(Read(Terminal("NandFlash/after.txt")), "payload");
    EXPECT_TRUE(Shows(run, kEndText)) << run;
    EXPECT_NE(Events().find("/c \\\\Harddisk\\\\Install_B\\\\run.bat \\\\Harddisk\\\\Install_B"),
              std::string::npos)
        << Events();
    EXPECT_NE(DebugLog().find("cmd: skipped: frobnicate now"), std::string::npos) << DebugLog();
    // The line the shell did not run is shown in the transcript, before the batch file ends.
    size_t note = run.transcript.find("note \"cmd.exe did not run: frobnicate now\"\n");
    EXPECT_NE(note, std::string::npos) << run;
    EXPECT_LT(note, run.transcript.find("cmd.exe finished.")) << run;
}

TEST_F(ProgramCommands, CallStartsTheProgramAndEndsTheInstaller) {
    Write(Stick("Install_P/prog.exe"), "#!/bin/sh\nexit 0\n");
    WritePackage("Install_P", "call prog.exe\r\ncopy install.ini \\NandFlash\\after.ini\r\n");
    InstallerRun run = RunInstaller(kModel, "Install_P");
    EXPECT_TRUE(Shows(run, "Harddisk\\\\Install_P\\\\prog.exe started.")) << run;
    EXPECT_NE(Events().find("start \"Harddisk\\\\Install_P\\\\prog.exe\""), std::string::npos) << Events();
    EXPECT_FALSE(Shows(run, kEndText)) << run;
    EXPECT_FALSE(fs::exists(Terminal("NandFlash/after.ini")));
    EXPECT_NE(DebugLog().find("Dauer "), std::string::npos);
}

TEST_F(ProgramCommands, CallWithoutProgramStopsTheRun) {
    WritePackage("Install_P", "call\r\ncopy install.ini \\NandFlash\\after.ini\r\n");
    InstallerRun run = RunInstaller(kModel, "Install_P");
    EXPECT_TRUE(Shows(run, "The command call has no file name.")) << run;
    EXPECT_FALSE(fs::exists(Terminal("NandFlash/after.ini")));
}

struct FailedStartCase {
    const char* name;
    const char* answer;  // key script lines that answer the question box
    bool goesOn;
    int questions;  // how often the question is asked
};

const char kQuestion[] =
    "Harddisk\\\\Install_P\\\\prog.exe could not be started. Go on with the installation?";

const FailedStartCase kFailedStarts[] = {
    {"GoOn", "knob-press\n", true, 1},
    // After an abort the package list is shown again, where the automatic start chooses the package once
    // more: the question comes again.
    {"Abort", "knob +1\nknob-press\nawait could not be started\npower-off\n", false, 2},
};

class ProgramThatCannotStart : public ScenarioTest, public ::testing::WithParamInterface<FailedStartCase> {};

TEST_P(ProgramThatCannotStart, AsksWhetherToGoOn) {
    const FailedStartCase& row = GetParam();
    Write(Stick("Install_P/prog.exe"), "not a program of the terminal");
    WritePackage("Install_P", "callbat prog.exe\r\ncopy install.ini \\NandFlash\\after.ini\r\n");
    InstallerRun run =
        RunInstaller(kModel, "Install_P", "", std::string("await could not be started\n") + row.answer);
    int questions = 0;
    for (size_t at = run.transcript.find(kQuestion); at != std::string::npos;
         at = run.transcript.find(kQuestion, at + 1))
        ++questions;
    EXPECT_EQ(questions, row.questions) << run;
    EXPECT_EQ(fs::exists(Terminal("NandFlash/after.ini")), row.goesOn) << run;
}

INSTANTIATE_TEST_SUITE_P(Answers, ProgramThatCannotStart, ::testing::ValuesIn(kFailedStarts),
                         [](const ::testing::TestParamInfo<FailedStartCase>& info) {
                             return info.param.name;
                         });

}  // namespace
