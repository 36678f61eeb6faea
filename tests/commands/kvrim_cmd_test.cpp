// The terminal's cmd.exe (kvrim-cmd), started as the installer starts it.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/thread.h"
#include "terminal_files_fixture.h"

namespace {

// Each test starts cmd.exe as its own process on the terminal that TerminalFilesTest sets up, then
// checks the exit code and the terminal's files.
class CommandShell : public TerminalFilesTest {
  protected:
    // Runs cmd.exe with the command line in the working folder; its exit code.
    static uint32_t RunShell(ce::WStringView commandLine, ce::WStringView workingFolder = u"") {
        ce::Process shell;
        // A shell that cannot be started yields 0xFFFFFFFF, which equals neither 0 nor 1, so every
        // exit code check below fails instead of passing by chance.
        if (!shell.Start(u"cmd.exe", commandLine, workingFolder)) return 0xFFFFFFFF;
        // The wait has no limit, so a shell that never returns hangs the test;
        // BatchFileThatCallsItselfEnds depends on this.
        shell.Wait(ce::kInfinite);
        return shell.ExitCode();
    }
};

TEST_F(CommandShell, RecursiveRemoveTakesTheWholeTree) {
    WriteFile(u"\\NandFlash\\tree\\a.txt", "a");
    WriteFile(u"\\NandFlash\\tree\\sub\\profiles\\b.txt", "b");
    // The read-only file inside the tree checks that rd /s /q removes it too; if it stayed, the
    // folder would still exist.
    ASSERT_TRUE(ce::SetFileAttributes(u"\\NandFlash\\tree\\a.txt", ce::kAttrReadOnly));
    // A file beside the tree checks that the removal stops at the named folder.
    WriteFile(u"\\NandFlash\\other.txt", "other");
    EXPECT_EQ(RunShell(u"/C rd /s /q \\NandFlash\\tree"), 0u);
    EXPECT_FALSE(ce::DirectoryExists(u"\\NandFlash\\tree"));
    EXPECT_TRUE(ce::FileExists(u"\\NandFlash\\other.txt"));
}

TEST_F(CommandShell, RemoveWithoutTreeOptionKeepsAFolderThatIsNotEmpty) {
    WriteFile(u"\\NandFlash\\tree\\a.txt", "a");
    // The lower-case /c switch is taken like /C; rd without /s fails on a folder that holds a
    // file, with exit code 1.
    EXPECT_EQ(RunShell(u"/c rd \\NandFlash\\tree"), 1u);
    EXPECT_TRUE(ce::FileExists(u"\\NandFlash\\tree\\a.txt"));
}

TEST_F(CommandShell, PathAboveTheRootRemovesNothing) {
    std::filesystem::create_directories(root_ / "outside");
    // The folder is made on the host under root_, and the path climbs from the terminal's root
    // toward it; the shell must fail with 1 and leave it in place.
    EXPECT_EQ(RunShell(u"/C rd /s /q \\..\\..\\outside"), 1u);
    EXPECT_TRUE(std::filesystem::exists(root_ / "outside"));
}

TEST_F(CommandShell, BatchFileRunsItsLinesWithItsArguments) {
    WriteFile(u"\\Harddisk\\Install_B\\a.txt", "payload");
    WriteFile(u"\\Harddisk\\Install_B\\old1.tmp", "1");
    WriteFile(u"\\Harddisk\\Install_B\\old2.tmp", "2");
    // %1 and %2 become the two arguments, %% becomes one %, as the "100% copy.txt" check shows,
    // and the bare a.txt resolves against the working folder; the md and rmdir pair leaves no
    // folder behind.
    WriteFile(u"\\Harddisk\\Install_B\\run.bat",
              "@echo off\r\n"
              "REM folders and files of the package (%1) for %2\r\n"
              "mkdir \\NandFlash\\one\\two\\three\r\n"
              "copy %1\\a.txt \\NandFlash\\one\\two\r\n"
              "copy a.txt \"\\NandFlash\\one\\100%% copy.txt\"\r\n"
              "del %1\\*.tmp\r\n"
              "md \\NandFlash\\empty\r\n"
              "rmdir \\NandFlash\\empty\r\n"
              "format c:\r\n");
    // The working folder is what the batch file's relative "copy a.txt" resolves against.
    uint32_t exitCode =
        RunShell(u"/c \\Harddisk\\Install_B\\run.bat \\Harddisk\\Install_B second", u"\\Harddisk\\Install_B");
    EXPECT_EQ(ReadFile(u"\\NandFlash\\one\\two\\a.txt"), "payload");
    EXPECT_EQ(ReadFile(u"\\NandFlash\\one\\100% copy.txt"), "payload");
    EXPECT_TRUE(ce::DirectoryExists(u"\\NandFlash\\one\\two\\three"));
    EXPECT_FALSE(ce::FileExists(u"\\Harddisk\\Install_B\\old1.tmp"));
    EXPECT_FALSE(ce::FileExists(u"\\Harddisk\\Install_B\\old2.tmp"));
    EXPECT_FALSE(ce::DirectoryExists(u"\\NandFlash\\empty"));
    // The unknown line is skipped and reported; the shell tells that a line failed.
    EXPECT_NE(DebugLog().find("cmd: skipped: format c:"), std::string::npos) << DebugLog();
    // Every other line succeeds, yet the one skipped line is enough to make the exit code 1.
    EXPECT_EQ(exitCode, 1u);
}

TEST_F(CommandShell, MissingBatchFileFails) { EXPECT_EQ(RunShell(u"/c \\Harddisk\\none.bat"), 1u); }

TEST_F(CommandShell, BatchFileThatCallsItselfEnds) {
    // The second line starts the same batch file again; the run must still end with 1, and the
    // first line must have run.
    WriteFile(u"\\Harddisk\\loop.bat", "md \\NandFlash\\looped\r\n\\Harddisk\\loop.bat\r\n");
    EXPECT_EQ(RunShell(u"/c \\Harddisk\\loop.bat"), 1u);
    EXPECT_TRUE(ce::DirectoryExists(u"\\NandFlash\\looped"));
}

}  // namespace
