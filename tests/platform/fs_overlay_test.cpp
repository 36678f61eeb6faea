// A dry-run's stick: changes go to the overlay, reads, listings and attributes show the overlay over the
// stick, and the stick itself (made read-only) keeps every byte, time and permission.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "platform/errors.h"
#include "platform/fs.h"
#include "terminal_fixture.h"
#include "tests/host_links.h"

namespace {

namespace fs = std::filesystem;
using kvtest::ReadHostFile;
using kvtest::WriteHostFile;

// The expected lists in these tests are in case-insensitive name order, so comparing whole vectors
// also checks the order FindFiles returns.
std::vector<std::u16string> Names(std::u16string_view pattern) {
    std::vector<std::u16string> names;
    for (const ce::FindData& entry : ce::FindFiles(pattern)) names.push_back(entry.name);
    return names;
}

// The default CreateAlways starts from an empty file; with ReadWriteExisting the seek to Size()
// makes the write an append.
bool Write(std::u16string_view path, const std::string& content,
           ce::OpenMode mode = ce::OpenMode::CreateAlways) {
    ce::File file(path, mode);
    // Seeking to the current size puts the write at the end, so an existing file keeps its content
    // before the new bytes.
    if (!file.IsOpen() || !file.Seek(static_cast<int64_t>(file.Size()))) return false;
    return file.Write(content.data(), content.size()) == content.size();
}

// "(none)" stands for a missing file, so an expected value can state that nothing was read.
std::string Read(std::u16string_view path) { return ce::ReadWholeFile(path).value_or("(none)"); }

// Removes a folder with all it shows, as a recursive delete of the shell does.
bool RemoveTree(const std::u16string& folder) {
    // Folders are emptied by recursion and files deleted; the first failure stops the walk and
    // returns false.
    for (const ce::FindData& entry : ce::FindFiles(folder + u"\\*")) {
        std::u16string path = folder + u"\\" + entry.name;
        if (!((entry.attributes & ce::kAttrDirectory) ? RemoveTree(path) : ce::DeleteFile(path)))
            return false;
    }
    // The folder goes last, because RemoveDirectory refuses a folder that still shows entries.
    return ce::RemoveDirectory(folder);
}

// Builds a stick on the host, makes it read-only, snapshots it and points the terminal at an
// overlay in the state folder; TearDown checks that the snapshot is unchanged.
class StickOverlay : public kvtest::TerminalTest {
  protected:
    void SetUp() override {
        TerminalTest::SetUp();
        WriteHostFile(stick_ / "top.txt", "top");
        // The line break in this name also shows in the listings below, checking that such names
        // pass through unchanged.
        WriteHostFile(stick_ / "x\ntop.txt", "x");  // a host name that holds a line break
        WriteHostFile(stick_ / "Pkg" / "install.ini", "ini");
        WriteHostFile(stick_ / "Pkg" / "image.bin", "IMAGE");
        WriteHostFile(stick_ / "Pkg" / "Sub" / "a.txt", "a");
        WriteHostFile(stick_ / "Pkg" / "Sub" / "b.txt", "b");
        fs::create_directories(stick_ / "Empty");
        // With write permission taken away on the host, a write that reached the stick itself
        // would fail, and the snapshot would catch any other change.
        std::system(("chmod -R a-w '" + stick_.string() + "'").c_str());
        // The snapshot is taken after chmod so it holds the read-only permissions TearDown
        // compares against.
        before_ = hostlinks::Snapshot(stick_);
        setenv("KVRIM_STICK_OVERLAY", (state_ / "stick-overlay").c_str(), 1);
        // ResetTerminal makes the terminal read KVRIM_STICK_OVERLAY; without it the variable set
        // just above has no effect.
        ce::ResetTerminal();
    }
    void TearDown() override {
        // The comparison runs before write permission is given back, since restoring it changes
        // permissions the snapshot holds.
        EXPECT_EQ(hostlinks::Snapshot(stick_), before_) << "the stick changed";
        // Write permission is restored so the base TearDown can remove the stick.
        std::system(("chmod -R u+w '" + stick_.string() + "'").c_str());
        unsetenv("KVRIM_STICK_OVERLAY");
        TerminalTest::TearDown();
    }
    hostlinks::HostTree before_;
};

TEST_F(StickOverlay, WritesAreReadBackAndAttributesChangeOnTheOverlay) {
    EXPECT_EQ(Read(u"\\Harddisk\\Pkg\\install.ini"), "ini");
    // Other letter case reaches the same file; ReadWriteExisting with the seek in Write appends,
    // so 3 + 5 bytes read back as "ini+more".
    ASSERT_TRUE(Write(u"\\HARDDISK\\pkg\\INSTALL.INI", "+more", ce::OpenMode::ReadWriteExisting));
    EXPECT_EQ(Read(u"\\Harddisk\\Pkg\\install.ini"), "ini+more");
    std::vector<ce::FindData> found = ce::FindFiles(u"\\Harddisk\\Pkg\\install.ini");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, u"install.ini");
    // The listing gives the stick's own name case and the overlay's size of 8, not the stick's 3.
    EXPECT_EQ(found[0].size, 8u);

    // Attributes can be set on a file of the read-only stick because they go to the overlay.
    ASSERT_TRUE(ce::SetFileAttributes(u"\\Harddisk\\top.txt", ce::kAttrHidden | ce::kAttrReadOnly));
    EXPECT_EQ(ce::GetFileAttributes(u"\\Harddisk\\top.txt"), ce::kAttrHidden | ce::kAttrReadOnly);
    EXPECT_EQ(Read(u"\\Harddisk\\top.txt"), "top");
    // The read-only attribute set just above now makes the delete fail with access denied, while
    // the content is untouched.
    EXPECT_FALSE(ce::DeleteFile(u"\\Harddisk\\top.txt"));
    EXPECT_EQ(ce::GetLastError(), ce::kErrorAccessDenied);

    ASSERT_TRUE(ce::CopyFile(u"\\Harddisk\\Pkg\\image.bin", u"\\NandFlash\\image.bin", false));
    // A copy from the stick to NandFlash writes to the real host folder, outside the overlay.
    EXPECT_EQ(ReadHostFile(Fs() / "NandFlash" / "image.bin"), "IMAGE");
    ASSERT_TRUE(ce::CopyFile(u"\\Harddisk\\Pkg\\Sub\\a.txt", u"\\Harddisk\\Pkg\\image.bin", false));
    EXPECT_EQ(Read(u"\\Harddisk\\Pkg\\image.bin"), "a");
    // "New\.." is resolved before anything is made, so New need not exist and is not created, as
    // the listing shows.
    ASSERT_TRUE(Write(u"\\Harddisk\\Empty\\New\\..\\made.txt", "made"));
    EXPECT_EQ(Names(u"\\Harddisk\\Empty\\*"), std::vector<std::u16string>{u"made.txt"});
    // A path that reaches the stick from elsewhere writes to the overlay all the same.
    for (const char16_t* path :
         {u"\\NandFlash\\..\\Harddisk\\Pkg\\Sub\\b.txt", u"\\.\\harddisk\\Pkg\\Sub\\a.txt"}) {
        // Both paths lead into the stick after "..", "." and case are resolved, and the write
        // still lands in the overlay.
        ASSERT_TRUE(Write(path, "over")) << ce::ToUtf8(path);
        EXPECT_EQ(Read(path), "over") << ce::ToUtf8(path);
    }
}

TEST_F(StickOverlay, DeletedNamesVanishUntilMadeAgain) {
    // The delete with another letter case removes image.bin; the stick keeps it, and the overlay
    // hides it from now on.
    ASSERT_TRUE(ce::DeleteFile(u"\\Harddisk\\Pkg\\IMAGE.bin"));
    EXPECT_FALSE(ce::FileExists(u"\\Harddisk\\Pkg\\image.bin"));
    EXPECT_EQ(ce::GetFileAttributes(u"\\Harddisk\\Pkg\\image.bin"), ce::kInvalidAttributes);
    EXPECT_EQ(ce::GetLastError(), ce::kErrorFileNotFound);
    EXPECT_EQ(Names(u"\\Harddisk\\Pkg\\*"), (std::vector<std::u16string>{u"install.ini", u"Sub"}));
    // A second delete fails with file not found; the hidden name counts as gone.
    EXPECT_FALSE(ce::DeleteFile(u"\\Harddisk\\Pkg\\image.bin"));
    EXPECT_EQ(ce::GetLastError(), ce::kErrorFileNotFound);

    // Made again after its delete, the file takes the new name case, unlike a write over a shown
    // file, which keeps its name.
    ASSERT_TRUE(Write(u"\\Harddisk\\Pkg\\Image.BIN", "new"));
    EXPECT_EQ(Read(u"\\Harddisk\\Pkg\\image.bin"), "new");
    EXPECT_EQ(Names(u"\\Harddisk\\Pkg\\*"),
              (std::vector<std::u16string>{u"Image.BIN", u"install.ini", u"Sub"}));

    // A folder of both layers goes only when what it shows is gone; made again, it starts empty.
    ASSERT_TRUE(Write(u"\\Harddisk\\Pkg\\Sub\\c.txt", "c"));
    ASSERT_TRUE(ce::CreateDirectory(u"\\Harddisk\\Pkg\\Sub\\Deep"));
    ASSERT_TRUE(Write(u"\\Harddisk\\Pkg\\Sub\\Deep\\d.txt", "d"));
    // Sub shows stick files and overlay files and a folder, so it is not empty.
    EXPECT_FALSE(ce::RemoveDirectory(u"\\Harddisk\\Pkg\\Sub"));
    EXPECT_EQ(ce::GetLastError(), ce::kErrorDirNotEmpty);
    ASSERT_TRUE(RemoveTree(u"\\Harddisk\\Pkg\\Sub"));
    EXPECT_FALSE(ce::DirectoryExists(u"\\Harddisk\\Pkg\\Sub"));
    EXPECT_FALSE(ce::FileExists(u"\\Harddisk\\Pkg\\Sub\\a.txt"));
    EXPECT_EQ(ce::GetFileAttributes(u"\\Harddisk\\Pkg\\Sub\\a.txt"), ce::kInvalidAttributes);
    // With Sub gone, a path under it reports path not found, not file not found.
    EXPECT_EQ(ce::GetLastError(), ce::kErrorPathNotFound);
    ASSERT_TRUE(ce::CreateDirectory(u"\\Harddisk\\Pkg\\SUB"));
    // The folder made again shows none of the stick's old files, and an empty listing sets file
    // not found.
    EXPECT_TRUE(Names(u"\\Harddisk\\Pkg\\SUB\\*").empty());
    EXPECT_EQ(ce::GetLastError(), ce::kErrorFileNotFound);
    EXPECT_FALSE(ce::FileExists(u"\\Harddisk\\Pkg\\Sub\\a.txt"));
}

TEST_F(StickOverlay, RenamesCarryWhatTheStickShows) {
    ASSERT_TRUE(ce::MoveFile(u"\\Harddisk\\Pkg\\install.ini", u"\\Harddisk\\Pkg\\setup.ini"));
    // The moved file carries the stick's content to its new name.
    EXPECT_EQ(Read(u"\\Harddisk\\Pkg\\setup.ini"), "ini");
    EXPECT_FALSE(ce::FileExists(u"\\Harddisk\\Pkg\\install.ini"));
    // A move that changes only the letter case is allowed.
    ASSERT_TRUE(ce::MoveFile(u"\\Harddisk\\top.txt", u"\\Harddisk\\TOP.TXT"));
    EXPECT_EQ(Names(u"\\Harddisk\\t*"), std::vector<std::u16string>{u"TOP.TXT"});
    // The old case still reads the file, because names match without case.
    EXPECT_EQ(Read(u"\\Harddisk\\top.txt"), "top");

    ASSERT_TRUE(ce::DeleteFile(u"\\Harddisk\\Pkg\\Sub\\b.txt"));
    ASSERT_TRUE(Write(u"\\Harddisk\\Pkg\\Sub\\c.txt", "c"));
    // Moving a folder carries what both layers show: a.txt from the stick and c.txt from the
    // overlay, without the deleted b.txt.
    ASSERT_TRUE(ce::MoveFile(u"\\Harddisk\\Pkg\\Sub", u"\\Harddisk\\Moved"));
    EXPECT_FALSE(ce::DirectoryExists(u"\\Harddisk\\Pkg\\Sub"));
    EXPECT_EQ(Names(u"\\Harddisk\\Moved\\*"), (std::vector<std::u16string>{u"a.txt", u"c.txt"}));
    EXPECT_EQ(Read(u"\\Harddisk\\Moved\\a.txt"), "a");
    // A move off the stick writes the real host file on NandFlash and hides the source on the
    // stick.
    ASSERT_TRUE(ce::MoveFile(u"\\Harddisk\\Pkg\\image.bin", u"\\NandFlash\\image.bin"));
    EXPECT_EQ(ReadHostFile(Fs() / "NandFlash" / "image.bin"), "IMAGE");
    EXPECT_EQ(Names(u"\\Harddisk\\*"),
              (std::vector<std::u16string>{u"Empty", u"Moved", u"Pkg", u"TOP.TXT", u"x\ntop.txt"}));
}

TEST_F(StickOverlay, WildcardsSeeBothLayers) {
    ASSERT_TRUE(ce::DeleteFile(u"\\Harddisk\\Pkg\\Sub\\b.txt"));
    ASSERT_TRUE(Write(u"\\Harddisk\\Pkg\\Sub\\c.txt", "c"));
    ASSERT_TRUE(Write(u"\\Harddisk\\Pkg\\Sub\\d.log", "d"));
    // A.TXT matches a.txt without case, so it writes over it and the shown name stays a.txt.
    ASSERT_TRUE(Write(u"\\Harddisk\\Pkg\\Sub\\A.TXT", "A"));  // written over a.txt, which keeps its name
    EXPECT_EQ(Read(u"\\Harddisk\\Pkg\\Sub\\a.txt"), "A");
    struct Row {
        const char16_t* pattern;
        std::vector<std::u16string> names;
    } rows[] = {
        {u"\\Harddisk\\Pkg\\Sub\\*", {u"a.txt", u"c.txt", u"d.log"}},
        {u"\\Harddisk\\Pkg\\Sub\\*.txt", {u"a.txt", u"c.txt"}},
        {u"\\Harddisk\\Pkg\\Sub\\?.*", {u"a.txt", u"c.txt", u"d.log"}},
        {u"\\Harddisk\\Pkg\\Sub\\b.txt", {}},
        {u"\\Harddisk\\*", {u"Empty", u"Pkg", u"top.txt", u"x\ntop.txt"}},
    };
    for (const Row& row : rows) EXPECT_EQ(Names(row.pattern), row.names) << ce::ToUtf8(row.pattern);
}

TEST_F(StickOverlay, ChangesKeepTheTerminalsErrorCodes) {
    // Removing Empty first gives the "deleted folder" row a folder that exists on the stick but is
    // deleted in the overlay.
    ASSERT_TRUE(RemoveTree(u"\\Harddisk\\Empty"));
    struct Row {
        const char* what;
        std::function<bool()> call;
        uint32_t error;
    } rows[] = {
        {"new file over a stick file",
         [] { return ce::File(u"\\Harddisk\\top.txt", ce::OpenMode::CreateNew).IsOpen(); },
         ce::kErrorFileExists},
        {"folder over a stick folder", [] { return ce::CreateDirectory(u"\\Harddisk\\Pkg"); },
         ce::kErrorAlreadyExists},
        {"copy onto a stick file",
         [] { return ce::CopyFile(u"\\Harddisk\\top.txt", u"\\Harddisk\\Pkg\\install.ini", true); },
         ce::kErrorFileExists},
        {"move onto a stick file",
         [] { return ce::MoveFile(u"\\Harddisk\\top.txt", u"\\Harddisk\\Pkg\\install.ini"); },
         ce::kErrorAlreadyExists},
        {"copy onto itself",
         [] { return ce::CopyFile(u"\\Harddisk\\top.txt", u"\\HARDDISK\\TOP.txt", false); },
         ce::kErrorSharingViolation},
        {"write into a deleted folder", [] { return Write(u"\\Harddisk\\Empty\\x.txt", "x"); },
         ce::kErrorPathNotFound},
        {"write into a stick file", [] { return Write(u"\\Harddisk\\top.txt\\x.txt", "x"); },
         ce::kErrorPathNotFound},
        {"delete a stick folder as a file", [] { return ce::DeleteFile(u"\\Harddisk\\Pkg"); },
         ce::kErrorAccessDenied},
        {"delete the stick", [] { return ce::RemoveDirectory(u"\\Harddisk"); }, ce::kErrorAccessDenied},
    };
    for (const Row& row : rows) {
        // Clearing the error before each call makes sure the code checked was set by that row's
        // call.
        ce::SetLastError(0);
        EXPECT_FALSE(row.call()) << row.what;
        EXPECT_EQ(ce::GetLastError(), row.error) << row.what;
    }
    // After all the failed calls, content and listing are as before, less the Empty folder removed
    // above.
    EXPECT_EQ(Read(u"\\Harddisk\\Pkg\\install.ini"), "ini");
    EXPECT_EQ(Names(u"\\Harddisk\\*"), (std::vector<std::u16string>{u"Pkg", u"top.txt", u"x\ntop.txt"}));
}

TEST_F(StickOverlay, AnotherProcessOfTheTerminalSeesTheSameOverlay) {
    EXPECT_EQ(Names(u"\\Harddisk\\Pkg\\*"),
              (std::vector<std::u16string>{u"image.bin", u"install.ini", u"Sub"}));
    // The child changes the overlay in its own process; the parent then sees the changes, so the
    // overlay's state is kept on the host, not in process memory.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // ResetTerminal in the child makes it start from the terminal's state as found on the
        // host.
        ce::ResetTerminal();
        bool done = ce::DeleteFile(u"\\Harddisk\\Pkg\\image.bin") &&
                    Write(u"\\Harddisk\\Pkg\\log.txt", "log") &&
                    ce::MoveFile(u"\\Harddisk\\Pkg\\install.ini", u"\\Harddisk\\Pkg\\old.ini") &&
                    ce::DeleteFile(u"\\Harddisk\\x\ntop.txt");
        ::_exit(done ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Names(u"\\Harddisk\\Pkg\\*"), (std::vector<std::u16string>{u"log.txt", u"old.ini", u"Sub"}));
    EXPECT_FALSE(ce::FileExists(u"\\Harddisk\\Pkg\\image.bin"));
    EXPECT_EQ(Read(u"\\Harddisk\\Pkg\\old.ini"), "ini");
    // The child's delete of the name with a line break shows in the parent's listing too.
    EXPECT_EQ(Names(u"\\Harddisk\\*"), (std::vector<std::u16string>{u"Empty", u"Pkg", u"top.txt"}));
}

TEST_F(StickOverlay, ALinkInTheOverlayLeadsNoChangeOutside) {
    fs::path outside = root_ / "outside";
    hostlinks::WriteOutside(outside);
    hostlinks::HostTree outsideBefore = hostlinks::Snapshot(outside);
    // Writing a file first makes the overlay's files folder exist, so the links below can be
    // placed inside it.
    ASSERT_TRUE(Write(u"\\Harddisk\\made.txt", "m"));  // the overlay's files exist
    // These links replace the overlay's Pkg folder and top.txt with links that lead outside the
    // stick and overlay.
    fs::create_directory_symlink(outside, state_ / "stick-overlay" / "files" / "Pkg");
    fs::create_symlink(outside / "secret.txt", state_ / "stick-overlay" / "files" / "top.txt");
    for (const char16_t* path : {u"\\Harddisk\\Pkg\\pwned.txt", u"\\Harddisk\\top.txt"}) {
        ce::SetLastError(0);
        // Writes through either link fail with access denied instead of following it.
        EXPECT_FALSE(Write(path, "x")) << ce::ToUtf8(path);
        EXPECT_EQ(ce::GetLastError(), ce::kErrorAccessDenied) << ce::ToUtf8(path);
    }
    EXPECT_FALSE(ce::SetFileAttributes(u"\\Harddisk\\top.txt", ce::kAttrHidden));
    EXPECT_FALSE(ce::MoveFile(u"\\Harddisk\\made.txt", u"\\Harddisk\\Pkg\\made.txt"));
    // Attribute changes and moves through the links are refused too, and the snapshot shows the
    // outside folder unchanged.
    EXPECT_EQ(hostlinks::Snapshot(outside), outsideBefore);
}

}  // namespace

// Host paths in either layer map back to the terminal path they stand for; anything outside both
// gives empty text.
TEST_F(StickOverlay, HostFoldersOfBothLayersHaveTheirTerminalPath) {
    const fs::path overlay = state_ / "stick-overlay";
    struct Row {
        fs::path host;
        std::u16string terminal;
    } rows[] = {
        {stick_ / "Pkg" / "Sub", u"\\Harddisk\\Pkg\\Sub"},
        {overlay / "files" / "Pkg" / "Sub", u"\\Harddisk\\Pkg\\Sub"},
        {overlay / "files", u"\\Harddisk"},
        {Fs() / "NandFlash", u"\\NandFlash"},
        {overlay / "deleted.txt", u""},
        {stick_.string() + "x", u""},
        {root_, u""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ce::TerminalPathOfHost(row.host.string()), row.terminal) << row.host;
}
