// copy and delete lines of a package run by the installer on kvrim-sim.
#include <gtest/gtest.h>

#include "scenario_fixture.h"

namespace {

using scenario::InstallerRun;
using scenario::ScenarioTest;
using scenario::Shows;
namespace fs = std::filesystem;

// Model for the runs that don't depend on the terminal type.
constexpr char kModel[] = "KV_RIM_3_VM";
// Text the installer shows when a run reaches its end.
constexpr char kEndText[] = "Installation finished.";

using CopyCommand = ScenarioTest;

// The destination's folders new and deeper don't exist before the run.
TEST_F(CopyCommand, CreatesEveryMissingFolderOfTheDestination) {
    WritePackage("Install_F", "copy a.txt \\NandFlash\\new\\deeper\\a.txt\r\n");
    Write(Stick("Install_F/a.txt"), "payload");
    InstallerRun run = RunInstaller(kModel, "Install_F");
    EXPECT_EQ(Read(Terminal("NandFlash/new/deeper/a.txt")), "payload");
    // The transcript shows backslashes doubled, so each one is written as four in this literal.
    EXPECT_TRUE(Shows(run, "a.txt copied to \\\\NandFlash\\\\new\\\\deeper\\\\a.txt.")) << run;
    EXPECT_TRUE(Shows(run, kEndText)) << run;
}

// A source starting with a backslash is a full path, and \Harddisk is the stick. data.ini is taken
// from the stick's root rather than the package folder, and it replaces the existing file.
TEST_F(CopyCommand, AbsoluteSourceReplacesTheDestination) {
    WritePackage("Install_F", "copy \\Harddisk\\data.ini \\NandFlash\\data.ini\r\n");
    Write(Stick("data.ini"), "new");
    Write(Terminal("NandFlash/data.ini"), "old");
    RunInstaller(kModel, "Install_F");
    EXPECT_EQ(Read(Terminal("NandFlash/data.ini")), "new");
}

TEST_F(CopyCommand, MissingSourceIsReportedWithTheSystemTextAndTheRunGoesOn) {
    WritePackage("Install_F", "copy missing.txt \\NandFlash\\x.txt\r\ncopy a.txt \\NandFlash\\a.txt\r\n");
    Write(Stick("Install_F/a.txt"), "payload");
    InstallerRun run = RunInstaller(kModel, "Install_F");
    // A missing source is reported with error 2 and the system's message text. The run goes on, so
    // the second line still copies.
    EXPECT_TRUE(
        Shows(run, "missing.txt could not be copied: error 2, The system cannot find the file specified."))
        << run;
    EXPECT_EQ(Read(Terminal("NandFlash/a.txt")), "payload");
    EXPECT_TRUE(Shows(run, kEndText)) << run;
}

struct Nokv2Case {
    const char* model;
    bool copied;
};

// nokv2 skips the copy on KV_RIM only.
const Nokv2Case kNokv2Cases[] = {
    {"KV_RIM", false},
    {"KV_RIM_3_VM", true},
    {"KV_RIM_1N_QX", true},
};

class CopyNokv2 : public ScenarioTest, public ::testing::WithParamInterface<Nokv2Case> {};

TEST_P(CopyNokv2, CopiesEverywhereButOnTheOldestTerminal) {
    WritePackage("Install_F", "copy a.txt \\NandFlash\\a.txt nokv2\r\n");
    Write(Stick("Install_F/a.txt"), "payload");
    InstallerRun run = RunInstaller(GetParam().model, "Install_F");
    EXPECT_EQ(fs::exists(Terminal("NandFlash/a.txt")), GetParam().copied) << run;
    EXPECT_TRUE(Shows(run, kEndText)) << run;
}

INSTANTIATE_TEST_SUITE_P(Models, CopyNokv2, ::testing::ValuesIn(kNokv2Cases),
                         [](const ::testing::TestParamInfo<Nokv2Case>& info) { return info.param.model; });

TEST_F(CopyCommand, PathOutOfTheFileSystemIsRefusedAndTheRunGoesOn) {
    // \..\.. would climb out of the simulated file system. The copy fails with error 3, nothing
    // lands in root_ or its parent, and the next line still runs.
    WritePackage("Install_F", "copy a.txt \\..\\..\\escaped.txt\r\ncopy a.txt \\NandFlash\\a.txt\r\n");
    Write(Stick("Install_F/a.txt"), "payload");
    InstallerRun run = RunInstaller(kModel, "Install_F");
    EXPECT_TRUE(Shows(run, "a.txt could not be copied: error 3")) << run;
    EXPECT_FALSE(fs::exists(root_ / "escaped.txt"));
    EXPECT_FALSE(fs::exists(root_.parent_path() / "escaped.txt"));
    EXPECT_EQ(Read(Terminal("NandFlash/a.txt")), "payload");
}

TEST_F(CopyCommand, MissingDestinationStopsTheRun) {
    // A copy line with no destination shows the no-file-name message and ends the run, so the
    // second line never copies.
    WritePackage("Install_F", "copy a.txt\r\ncopy a.txt \\NandFlash\\a.txt\r\n");
    Write(Stick("Install_F/a.txt"), "payload");
    InstallerRun run = RunInstaller(kModel, "Install_F");
    EXPECT_TRUE(Shows(run, "The command copy has no file name.")) << run;
    EXPECT_FALSE(fs::exists(Terminal("NandFlash/a.txt")));
}

// Unlike a missing source, a destination folder that can't be made ends the run. The message names
// the source by its full stick path.
TEST_F(CopyCommand, DestinationThatCannotBeMadeStopsTheRun) {
    // A file stands where the destination's folder would be.
    Write(Terminal("NandFlash/blocked"), "file");
    WritePackage("Install_F",
                 "copy a.txt \\NandFlash\\blocked\\sub\\a.txt\r\ncopy a.txt \\NandFlash\\a.txt\r\n");
    Write(Stick("Install_F/a.txt"), "payload");
    InstallerRun run = RunInstaller(kModel, "Install_F");
    EXPECT_TRUE(Shows(run, "The file \\\\Harddisk\\\\Install_F\\\\a.txt could not be copied.")) << run;
    EXPECT_EQ(Read(Terminal("NandFlash/blocked")), "file");
    EXPECT_FALSE(fs::exists(Terminal("NandFlash/a.txt")));
}

// The same blocked destination, but for the autorun.kvi copy no failure is shown and the next line
// still copies.
TEST_F(CopyCommand, AutostartCopyThatCannotBeMadeIsPassedOver) {
    Write(Terminal("NandFlash/blocked"), "file");
    WritePackage("Install_F",
                 "copy \\NandFlash\\autorun.kvi \\NandFlash\\blocked\\autorun.inf\r\n"
                 "copy a.txt \\NandFlash\\a.txt\r\n");
    Write(Terminal("NandFlash/autorun.kvi"), "[autorun]");
    Write(Stick("Install_F/a.txt"), "payload");
    InstallerRun run = RunInstaller(kModel, "Install_F");
    EXPECT_EQ(run.transcript.find("autorun.kvi could not be copied"), std::string::npos) << run;
    EXPECT_EQ(Read(Terminal("NandFlash/a.txt")), "payload");
}

class DeleteCommand : public ScenarioTest {
  protected:
    // A logo, a second bitmap, and a text file that *.bmp must not match.
    void WriteBitmaps() {
        Write(Terminal("NandFlash/logo.bmp"), "logo");
        Write(Terminal("NandFlash/other.bmp"), "other");
        Write(Terminal("NandFlash/keep.txt"), "text");
    }
};

// not_logo spares logo.bmp while the other bitmaps matching *.bmp go.
TEST_F(DeleteCommand, NotLogoKeepsTheBootLogo) {
    WriteBitmaps();
    WritePackage("Install_D", "delete \\NandFlash\\*.bmp not_logo\r\n");
    InstallerRun run = RunInstaller(kModel, "Install_D");
    EXPECT_TRUE(fs::exists(Terminal("NandFlash/logo.bmp")));
    EXPECT_FALSE(fs::exists(Terminal("NandFlash/other.bmp")));
    EXPECT_TRUE(fs::exists(Terminal("NandFlash/keep.txt")));
    EXPECT_TRUE(Shows(run, "File \\\\NandFlash\\\\other.bmp deleted.")) << run;
}

TEST_F(DeleteCommand, HiddenAndSystemFilesStay) {
    WriteBitmaps();
    Write(Terminal("NandFlash/hidden.bmp"), "hidden");
    Write(Terminal("NandFlash/system.bmp"), "system");
    // Attributes are set on the simulated terminal for each model before the run. Files with these
    // attributes are left by delete.
    SetTerminalAttributes(kModel, u"\\NandFlash\\hidden.bmp", ce::kAttrHidden);
    SetTerminalAttributes(kModel, u"\\NandFlash\\system.bmp", ce::kAttrSystem);
    WritePackage("Install_D", "delete \\NandFlash\\*.bmp\r\n");
    RunInstaller(kModel, "Install_D");
    EXPECT_TRUE(fs::exists(Terminal("NandFlash/hidden.bmp")));
    EXPECT_TRUE(fs::exists(Terminal("NandFlash/system.bmp")));
    EXPECT_FALSE(fs::exists(Terminal("NandFlash/other.bmp")));
}

TEST_F(DeleteCommand, NotLogoKeepsTheBootLogoWhateverTheSpelling) {
    WriteBitmaps();
    // Drive and pattern in capitals still match, and not_logo still spares logo.bmp, so these
    // comparisons ignore case.
    WritePackage("Install_D", "delete \\NANDFLASH\\*.BMP not_logo\r\n");
    RunInstaller(kModel, "Install_D");
    EXPECT_TRUE(fs::exists(Terminal("NandFlash/logo.bmp")));
    EXPECT_FALSE(fs::exists(Terminal("NandFlash/other.bmp")));
}

TEST_F(DeleteCommand, WithoutNotLogoEveryMatchGoesReadOnlyToo) {
    WriteBitmaps();
    WritePackage("Install_D", "delete \\NandFlash\\*.bmp\r\n");
    // Without not_logo, logo.bmp goes even though it is read-only.
    SetTerminalAttributes(kModel, u"\\NandFlash\\logo.bmp", ce::kAttrReadOnly);
    RunInstaller(kModel, "Install_D");
    EXPECT_FALSE(fs::exists(Terminal("NandFlash/logo.bmp")));
    EXPECT_FALSE(fs::exists(Terminal("NandFlash/other.bmp")));
    EXPECT_TRUE(fs::exists(Terminal("NandFlash/keep.txt")));
}

TEST_F(DeleteCommand, NeverRemovesAProfilesFolder) {
    Write(Terminal("NandFlash/app/profiles/user.db"), "profile");
    Write(Terminal("NandFlash/app/data/cache.bin"), "cache");
    Write(Terminal("NandFlash/app/top.ini"), "top");
    Write(Terminal("NandFlash/profiles/other.db"), "profile");
    Write(Terminal("NandFlash/gone/sub/file.txt"), "gone");
    // \NandFlash\* removes files and whole folders but skips any folder named profiles at any
    // depth. The folder above it, app, stays, while app's other content goes.
    WritePackage("Install_D", "delete \\NandFlash\\*\r\n");
    InstallerRun run = RunInstaller(kModel, "Install_D");
    EXPECT_EQ(Read(Terminal("NandFlash/app/profiles/user.db")), "profile");
    EXPECT_EQ(Read(Terminal("NandFlash/profiles/other.db")), "profile");
    EXPECT_FALSE(fs::exists(Terminal("NandFlash/app/data")));
    EXPECT_FALSE(fs::exists(Terminal("NandFlash/app/top.ini")));
    EXPECT_FALSE(fs::exists(Terminal("NandFlash/gone")));
    EXPECT_TRUE(Shows(run, "Folder \\\\NandFlash\\\\gone removed.")) << run;
}

TEST_F(DeleteCommand, FolderThatCannotBeEmptiedGoesToTheShell) {
    // A hidden file stays in the tree delete; the shell's recursive remove takes it.
    Write(Terminal("NandFlash/cache/hidden.dat"), "hidden");
    Write(Terminal("NandFlash/cache/plain.dat"), "plain");
    SetTerminalAttributes(kModel, u"\\NandFlash\\cache\\hidden.dat", ce::kAttrHidden);
    WritePackage("Install_D", "delete \\NandFlash\\cache\r\n");
    InstallerRun run = RunInstaller(kModel, "Install_D");
    EXPECT_FALSE(fs::exists(Terminal("NandFlash/cache"))) << run;
    EXPECT_TRUE(Shows(run, "Removing the folder \\\\NandFlash\\\\cache...")) << run;
    EXPECT_TRUE(Shows(run, "Folder \\\\NandFlash\\\\cache removed.")) << run;
    // Events records the shell's arguments: /C rd /s /q followed by the folder.
    EXPECT_NE(Events().find("\"/C rd /s /q \\\\NandFlash\\\\cache\""), std::string::npos) << Events();
}

// The parameter is the path written after delete.
class PatternWithoutMatch : public DeleteCommand, public ::testing::WithParamInterface<const char*> {};

TEST_P(PatternWithoutMatch, DeletesAndShowsNothing) {
    Write(Terminal("NandFlash/sub/file.txt"), "kept");
    WritePackage("Install_D",
                 std::string("delete ") + GetParam() + "\r\ncopy install.ini \\NandFlash\\after.ini\r\n");
    InstallerRun run = RunInstaller(kModel, "Install_D");
    // Neither a deleted nor a removed message appears, and the copy line after it still runs, so a
    // pattern without a match does not stop the run.
    EXPECT_EQ(run.transcript.find("deleted"), std::string::npos) << run;
    EXPECT_EQ(run.transcript.find("removed"), std::string::npos) << run;
    EXPECT_EQ(Read(Terminal("NandFlash/sub/file.txt")), "kept");
    EXPECT_TRUE(fs::exists(Terminal("NandFlash/after.ini")));
}

// A name that matches nothing, and a folder with a trailing backslash, which names no entry.
INSTANTIATE_TEST_SUITE_P(Patterns, PatternWithoutMatch,
                         ::testing::Values("\\NandFlash\\*.none", "\\NandFlash\\sub\\",
                                           "\\NANDFLASH\\SUB\\"));

struct RefusedDeleteCase {
    const char* name;
    const char* line;
};

// A delete with no path, or with a path lacking a backslash, is refused.
const RefusedDeleteCase kRefusedDeletes[] = {
    {"WithoutPath", "delete"},
    {"WithoutBackslash", "delete *.bmp"},
};

class DeleteRefused : public DeleteCommand, public ::testing::WithParamInterface<RefusedDeleteCase> {};

TEST_P(DeleteRefused, StopsTheRunAndDeletesNothing) {
    WriteBitmaps();
    Write(Stick("Install_D/x.bmp"), "stick");
    WritePackage("Install_D",
                 std::string(GetParam().line) + "\r\ncopy install.ini \\NandFlash\\after.ini\r\n");
    InstallerRun run = RunInstaller(kModel, "Install_D");
    EXPECT_TRUE(Shows(run, "The command delete has no file name.")) << run;
    // x.bmp on the stick shows that a relative pattern is not applied to the package folder.
    EXPECT_TRUE(fs::exists(Stick("Install_D/x.bmp")));
    EXPECT_TRUE(fs::exists(Terminal("NandFlash/other.bmp")));
    // The run stops at the refused line, so the copy after it never runs.
    EXPECT_FALSE(fs::exists(Terminal("NandFlash/after.ini")));
}

INSTANTIATE_TEST_SUITE_P(Lines, DeleteRefused, ::testing::ValuesIn(kRefusedDeletes),
                         [](const ::testing::TestParamInfo<RefusedDeleteCase>& info) {
                             return info.param.name;
                         });

TEST_F(DeleteCommand, PathAboveTheRootDeletesNothing) {
    WriteBitmaps();
    Write(root_ / "outside.bmp", "host");
    // \..\..\*.bmp would reach root_ on the host. Nothing is deleted there or on the terminal, and
    // the run still reaches its end text.
    WritePackage("Install_D", "delete \\..\\..\\*.bmp\r\n");
    InstallerRun run = RunInstaller(kModel, "Install_D");
    EXPECT_TRUE(fs::exists(root_ / "outside.bmp"));
    EXPECT_TRUE(fs::exists(Terminal("NandFlash/other.bmp")));
    EXPECT_TRUE(Shows(run, kEndText)) << run;
}

}  // namespace
