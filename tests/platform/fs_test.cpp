/*
 * Checks the terminal file system on host folders: names match without case while new names keep
 * their case, paths that leave the terminal are refused, failures set the terminal's error codes,
 * and wildcards follow the terminal's rules. Attributes persist across ResetTerminal and move with
 * copies and renames, and mounted folders appear and disappear as roots. Each path is resolved
 * against the host as it is at the moment of the call. HostileStick repeats the link, pipe and
 * device cases with and without a dry-run's overlay, so both layers keep the same rules.
 */
#include "platform/fs.h"

#include <algorithm>
#include <functional>

#include "platform/errors.h"
#include "terminal_fixture.h"
#include "tests/host_links.h"

namespace {

using kvtest::ReadHostFile;
using kvtest::WriteHostFile;

class FileSystem : public kvtest::TerminalTest {};

// Names keep FindFiles' order so the row comparisons also check it.
std::vector<std::u16string> Names(const std::vector<ce::FindData>& found) {
    std::vector<std::u16string> names;
    for (const ce::FindData& entry : found) names.push_back(entry.name);
    return names;
}

// CreateAlways begins the file empty, so the write needs no seek.
bool WriteTerminalFile(std::u16string_view path, const std::string& content) {
    ce::File file(path, ce::OpenMode::CreateAlways);
    return file.IsOpen() && file.Write(content.data(), content.size()) == content.size();
}

TEST_F(FileSystem, NamesMatchWithoutCaseAndNewNamesKeepTheirCase) {
    WriteHostFile(Fs() / "NandFlash" / "logo.bmp", "BM");
    // A host file found with other letter case on both the folder and the name.
    EXPECT_TRUE(ce::FileExists(u"\\NANDFLASH\\Logo.BMP"));
    // HostPath returns the name case the host file has, not the case that was asked for.
    EXPECT_EQ(ce::HostPath(u"\\nandflash\\LOGO.bmp"), (Fs() / "NandFlash" / "logo.bmp").string());
    EXPECT_TRUE(ce::DirectoryExists(u"\\WINDOWS"));

    // A new file keeps the case given at creation, as the host name shows.
    ASSERT_TRUE(WriteTerminalFile(u"\\nandflash\\NewFile.TXT", "x"));
    EXPECT_EQ(ReadHostFile(Fs() / "NandFlash" / "NewFile.TXT"), "x");
    ASSERT_TRUE(ce::CreateDirectory(u"\\harddisk\\Install_CE"));
    // A later path with another case still reaches the folder created as Install_CE.
    ASSERT_TRUE(WriteTerminalFile(u"\\HARDDISK\\install_ce\\nk.bin", "image"));
    EXPECT_EQ(ReadHostFile(stick_ / "Install_CE" / "nk.bin"), "image");
    // A trailing backslash maps to the stick folder itself, with no separator at its end.
    EXPECT_EQ(ce::HostPath(u"\\Harddisk\\"), stick_.string());
}

TEST_F(FileSystem, PathsThatLeaveTheTerminalAreRefused) {
    struct Row {
        const char16_t* path;
        uint32_t error;
    } refused[] = {
        {u"\\..\\etc\\passwd", ce::kErrorPathNotFound},
        {u"\\Harddisk\\..\\..\\x", ce::kErrorPathNotFound},
        {u"\\NandFlash\\a/../../../x", ce::kErrorInvalidName},
        {u"\\NandFlash\\*.bmp", ce::kErrorInvalidName},
    };
    for (const Row& row : refused) {
        ce::SetLastError(0);
        // A refused path maps to empty text and sets its own error.
        EXPECT_EQ(ce::HostPath(row.path), "") << ce::ToUtf8(row.path);
        EXPECT_EQ(ce::GetLastError(), row.error) << ce::ToUtf8(row.path);
        EXPECT_EQ(ce::GetFileAttributes(row.path), ce::kInvalidAttributes);
    }
    // ".." and "." that stay inside the terminal are allowed: \Harddisk\.. leads to the root, then
    // to Windows.
    EXPECT_EQ(ce::HostPath(u"\\Harddisk\\..\\Windows\\.\\x.dll"), (Fs() / "Windows" / "x.dll").string());
}

TEST_F(FileSystem, FailuresSetTheTerminalsErrorCodes) {
    WriteHostFile(Fs() / "full" / "a.txt", "a");
    WriteHostFile(Fs() / "b.txt", "b");
    // The read-only attribute is set through the terminal, so the host file's permissions play no
    // part in the rows that fail on it.
    ASSERT_TRUE(ce::SetFileAttributes(u"\\b.txt", ce::kAttrReadOnly));
    struct Row {
        const char* label;
        std::function<bool()> call;
        uint32_t error;
    } rows[] = {
        {"open a missing file", [] { return ce::File(u"\\nofile", ce::OpenMode::ReadExisting).IsOpen(); }, 2},
        {"open in a missing folder",
         [] { return ce::File(u"\\nodir\\f", ce::OpenMode::ReadExisting).IsOpen(); }, 3},
        {"create in a missing folder",
         [] { return ce::File(u"\\nodir\\f", ce::OpenMode::CreateAlways).IsOpen(); }, 3},
        {"create a new file that exists",
         [] { return ce::File(u"\\B.TXT", ce::OpenMode::CreateNew).IsOpen(); }, 80},
        {"write a read-only file",
         [] { return ce::File(u"\\b.txt", ce::OpenMode::ReadWriteExisting).IsOpen(); }, 5},
        {"delete a read-only file", [] { return ce::DeleteFile(u"\\b.txt"); }, 5},
        {"delete a missing file", [] { return ce::DeleteFile(u"\\full\\none"); }, 2},
        {"create an existing folder", [] { return ce::CreateDirectory(u"\\FULL"); }, 183},
        {"create a folder in a missing one", [] { return ce::CreateDirectory(u"\\x\\y"); }, 3},
        {"remove a folder that is not empty", [] { return ce::RemoveDirectory(u"\\full"); }, 145},
        {"move onto an existing file", [] { return ce::MoveFile(u"\\full\\a.txt", u"\\b.txt"); }, 183},
        {"copy onto an existing file", [] { return ce::CopyFile(u"\\full\\a.txt", u"\\B.txt", true); }, 80},
        {"copy over a read-only file", [] { return ce::CopyFile(u"\\full\\a.txt", u"\\b.txt", false); }, 5},
        {"copy a missing file", [] { return ce::CopyFile(u"\\full\\z", u"\\c.txt", false); }, 2},
        {"attributes of a missing file",
         [] { return ce::GetFileAttributes(u"\\nodir\\x") != ce::kInvalidAttributes; }, 3},
    };
    // Each row starts from a cleared error so the code checked comes from that call.
    for (const Row& row : rows) {
        ce::SetLastError(0);
        EXPECT_FALSE(row.call()) << row.label;
        EXPECT_EQ(ce::GetLastError(), row.error) << row.label;
    }
    // None of the failed calls touched the files.
    EXPECT_EQ(ReadHostFile(Fs() / "b.txt"), "b");
    EXPECT_EQ(ReadHostFile(Fs() / "full" / "a.txt"), "a");
}

TEST_F(FileSystem, FindFilesMatchesWildcardsAsTheTerminal) {
    for (const char* name : {"logo.bmp", "Logo2.BMP", "readme", "notes.txt"})
        WriteHostFile(Fs() / "NandFlash" / name, "1234");
    std::filesystem::create_directories(Fs() / "NandFlash" / "Sub");
    struct Row {
        const char16_t* pattern;
        std::vector<std::u16string> names;
    } rows[] = {
        {u"\\NandFlash\\*.bmp", {u"logo.bmp", u"Logo2.BMP"}},
        {u"\\NandFlash\\*.*", {u"logo.bmp", u"Logo2.BMP", u"notes.txt", u"readme", u"Sub"}},
        {u"\\nandflash\\*", {u"logo.bmp", u"Logo2.BMP", u"notes.txt", u"readme", u"Sub"}},
        {u"\\NandFlash\\logo?.bmp", {u"Logo2.BMP"}},
        {u"\\NandFlash\\README.*", {u"readme"}},
        {u"\\NandFlash\\*.", {u"readme", u"Sub"}},
        {u"\\NandFlash\\LOGO.BMP", {u"logo.bmp"}},
        {u"\\NandFlash\\", {}},  // a trailing backslash names no entry
    };
    for (const Row& row : rows)
        EXPECT_EQ(Names(ce::FindFiles(row.pattern)), row.names) << ce::ToUtf8(row.pattern);

    // "s*" matches the folder Sub without case, and its attributes mark it as a directory.
    auto found = ce::FindFiles(u"\\NandFlash\\s*");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].attributes & ce::kAttrDirectory, ce::kAttrDirectory);
    found = ce::FindFiles(u"\\NandFlash\\notes.txt");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].size, 4u);
    // A plain file with no attributes set reports kAttrNormal.
    EXPECT_EQ(found[0].attributes, ce::kAttrNormal);

    EXPECT_TRUE(ce::FindFiles(u"\\NandFlash\\*.xyz").empty());
    // No match in an existing folder gives file not found; a missing folder below gives path not
    // found.
    EXPECT_EQ(ce::GetLastError(), ce::kErrorFileNotFound);
    EXPECT_TRUE(ce::FindFiles(u"\\missing\\*").empty());
    EXPECT_EQ(ce::GetLastError(), ce::kErrorPathNotFound);
    // A pattern at the top level lists the stick as Harddisk, with that case, whatever case the
    // pattern uses.
    EXPECT_EQ(Names(ce::FindFiles(u"\\harddisk*")), std::vector<std::u16string>{u"Harddisk"});
}

TEST_F(FileSystem, AttributesLiveBesideTheFilesAndTravelWithThem) {
    ASSERT_TRUE(WriteTerminalFile(u"\\Harddisk\\secret.ini", "s=1"));
    ASSERT_TRUE(ce::SetFileAttributes(u"\\HARDDISK\\Secret.ini", ce::kAttrHidden | ce::kAttrReadOnly));
    // The attributes must still be there after the terminal starts over, as a later program sees
    // them.
    ce::ResetTerminal();  // as a later program on the same terminal
    EXPECT_EQ(ce::GetFileAttributes(u"\\Harddisk\\secret.ini"), ce::kAttrHidden | ce::kAttrReadOnly);
    EXPECT_EQ(ce::FindFiles(u"\\Harddisk\\*")[0].attributes, ce::kAttrHidden | ce::kAttrReadOnly);
    // Only the file itself is on the stick: the attributes leave no extra entry there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(stick_), {}), 1)
        << "nothing else on the stick";

    ASSERT_TRUE(ce::CopyFile(u"\\Harddisk\\secret.ini", u"\\NandFlash\\copy.ini", false));
    EXPECT_EQ(ReadHostFile(Fs() / "NandFlash" / "copy.ini"), "s=1");
    // A copy takes the source's attributes with its content.
    EXPECT_EQ(ce::GetFileAttributes(u"\\NandFlash\\copy.ini"), ce::kAttrHidden | ce::kAttrReadOnly);

    ASSERT_TRUE(ce::CreateDirectory(u"\\Harddisk\\Backup"));
    ASSERT_TRUE(ce::MoveFile(u"\\Harddisk\\secret.ini", u"\\Harddisk\\Backup\\moved.ini"));
    // A move takes the attributes along, and so does moving the folder that holds the file.
    EXPECT_EQ(ce::GetFileAttributes(u"\\Harddisk\\Backup\\moved.ini"), ce::kAttrHidden | ce::kAttrReadOnly);
    ASSERT_TRUE(ce::MoveFile(u"\\Harddisk\\Backup", u"\\Harddisk\\Saved"));
    EXPECT_EQ(ce::GetFileAttributes(u"\\Harddisk\\saved\\MOVED.ini"), ce::kAttrHidden | ce::kAttrReadOnly);

    // The read-only attribute is cleared first; otherwise the delete below would fail with access
    // denied.
    ASSERT_TRUE(ce::SetFileAttributes(u"\\Harddisk\\saved\\moved.ini", ce::kAttrNormal));
    EXPECT_EQ(ce::GetFileAttributes(u"\\Harddisk\\saved\\moved.ini"), ce::kAttrNormal);
    EXPECT_TRUE(ce::DeleteFile(u"\\Harddisk\\saved\\moved.ini"));
    EXPECT_TRUE(ce::RemoveDirectory(u"\\Harddisk\\saved"));
    // The folder is removed from the host too, under its last name.
    EXPECT_FALSE(std::filesystem::exists(stick_ / "Saved"));

    // A file removed outside the terminal leaves nothing behind for the next file of that name.
    ASSERT_TRUE(ce::SetFileAttributes(u"\\NandFlash\\copy.ini", ce::kAttrReadOnly));
    std::filesystem::remove(Fs() / "NandFlash" / "copy.ini");
    ASSERT_TRUE(WriteTerminalFile(u"\\NandFlash\\copy.ini", "new"));
    // The read-only attribute of the file removed on the host does not come back for the new file
    // of that name.
    EXPECT_EQ(ce::GetFileAttributes(u"\\NandFlash\\copy.ini"), ce::kAttrNormal);
}

TEST_F(FileSystem, FileReadsWritesAndRenames) {
    ce::File file(u"\\NandFlash\\data.bin", ce::OpenMode::OpenAlways);
    ASSERT_TRUE(file.IsOpen());
    // OpenAlways on a file that did not exist succeeds with the success code.
    EXPECT_EQ(ce::GetLastError(), ce::kErrorSuccess);
    EXPECT_EQ(file.Write("0123456789", 10), 10u);
    ASSERT_TRUE(file.Seek(4));
    char buffer[16] = {};
    // After 10 bytes and a seek to 4, a read of up to 16 gets the 6 bytes left.
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 6u);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    ASSERT_TRUE(file.Seek(3));
    // Truncating at position 3 cuts the file to "012".
    ASSERT_TRUE(file.Truncate());
    EXPECT_EQ(file.Size(), 3);
    file.Close();
    // A closed File reads nothing and reports an invalid handle.
    EXPECT_EQ(file.Read(buffer, 1), 0u);
    EXPECT_EQ(ce::GetLastError(), ce::kErrorInvalidHandle);

    ASSERT_TRUE(ce::File(u"\\NANDFLASH\\DATA.BIN", ce::OpenMode::OpenAlways).IsOpen());
    // OpenAlways on an existing file opens it but sets already exists, which the caller can use to
    // tell the two cases apart.
    EXPECT_EQ(ce::GetLastError(), ce::kErrorAlreadyExists);
    ASSERT_TRUE(ce::MoveFile(u"\\NandFlash\\data.bin", u"\\NandFlash\\DATA.BIN"));  // only the case changes
    EXPECT_EQ(ReadHostFile(Fs() / "NandFlash" / "DATA.BIN"), "012");
    // After the case-only rename the host has only the new name, not both.
    EXPECT_FALSE(std::filesystem::exists(Fs() / "NandFlash" / "data.bin"));
}

TEST_F(FileSystem, FileCreatedWithAttributes) {
    ce::File marker;
    // Open takes the attributes for a file it creates.
    ASSERT_TRUE(marker.Open(u"\\Harddisk\\INTERN.TXT", ce::OpenMode::CreateAlways, ce::kAttrReadOnly));
    // The read-only attribute applies only to later opens; the creating handle can still write.
    EXPECT_EQ(marker.Write("x", 1), 1u) << "the creating handle may still write";
    marker.Close();
    EXPECT_EQ(ce::GetFileAttributes(u"\\harddisk\\intern.txt"), ce::kAttrReadOnly);
    // A CreateAlways over the now read-only file is refused with access denied.
    EXPECT_FALSE(marker.Open(u"\\Harddisk\\INTERN.TXT", ce::OpenMode::CreateAlways, ce::kAttrNormal));
    EXPECT_EQ(ce::GetLastError(), ce::kErrorAccessDenied);
}

TEST_F(FileSystem, MountedFolders) {
    std::filesystem::path other = root_ / "other";
    WriteHostFile(other / "readme.txt", "r");
    // Mount makes a host folder appear as a terminal root, found without case.
    ce::Mount(u"\\Harddisk2\\", other.string());
    EXPECT_TRUE(ce::FileExists(u"\\HARDDISK2\\README.TXT"));
    EXPECT_EQ(ce::GetFileAttributes(u"\\Harddisk2"), ce::kAttrDirectory);
    // The mount root reports a directory but cannot be removed as one.
    EXPECT_FALSE(ce::RemoveDirectory(u"\\Harddisk2"));
    // Unmount matches without case and without the trailing backslash given to Mount.
    ce::Unmount(u"\\harddisk2");
    EXPECT_FALSE(ce::FileExists(u"\\Harddisk2\\readme.txt"));
}

// Paths read one after another, as a tree walk does, each seeing the host as it is at that moment: folders
// whose names begin alike, a folder replaced on the host, a path with "." and "..".
TEST_F(FileSystem, SuccessivePathsSeeTheHostAsItIs) {
    namespace fs = std::filesystem;
    // Each step may change the host before the read, so every path is resolved against the host as
    // it is then.
    struct Step {
        const char16_t* path;
        const char* content;
        std::function<void(const fs::path&)> before;
    } steps[] = {
        {u"\\NandFlash\\a\\b\\c\\f.txt", "c",
         [](const fs::path& root) { WriteHostFile(root / "a/b/c/f.txt", "c"); }},
        {u"\\NandFlash\\a\\bb\\f.txt", "bb",
         [](const fs::path& root) { WriteHostFile(root / "a/bb/f.txt", "bb"); }},
        {u"\\NandFlash\\a\\b\\f.txt", "b",
         [](const fs::path& root) { WriteHostFile(root / "a/b/f.txt", "b"); }},
        {u"\\NandFlash\\a\\b\\c\\f.txt", "new",
         [](const fs::path& root) {
             // Replacing the whole folder between reads checks that nothing found for an earlier
             // path is reused.
             fs::remove_all(root / "a");
             WriteHostFile(root / "a/b/c/f.txt", "new");
         }},
        {u"\\NandFlash\\a\\.\\b\\..\\B\\C\\F.TXT", "new", nullptr},
        {u"\\NandFlash\\m\\f.txt", "m", [](const fs::path& root) { WriteHostFile(root / "m/f.txt", "m"); }},
        {u"\\NandFlash\\m\\f.txt", "linked",
         [](const fs::path& root) {
             // The folder is moved aside and a relative link to n put in its place; reading
             // through the link is allowed.
             fs::rename(root / "m", root / "m.old");
             WriteHostFile(root / "n/f.txt", "linked");
             fs::create_directory_symlink("n", root / "m");
         }},
        {u"\\NandFlash\\a\\b\\c\\gone.txt", nullptr,
         [](const fs::path& root) { fs::remove_all(root / "a/b"); }},
    };
    for (const Step& step : steps) {
        if (step.before) step.before(Fs() / "NandFlash");
        std::optional<std::string> content = ce::ReadWholeFile(step.path);
        EXPECT_EQ(content.value_or("(none)"), step.content ? step.content : "(none)")
            << ce::ToUtf8(step.path);
    }
    EXPECT_EQ(ce::GetLastError(), ce::kErrorPathNotFound);
    // A folder put aside for a link meanwhile: nothing is written through the link nor where the folder went.
    EXPECT_FALSE(ce::File(u"\\NandFlash\\m\\new.txt", ce::OpenMode::CreateAlways).IsOpen());
    // Creating through the link is refused with access denied, and the checks below show nothing
    // was written at either place.
    EXPECT_EQ(ce::GetLastError(), ce::kErrorAccessDenied);
    EXPECT_FALSE(fs::exists(Fs() / "NandFlash" / "m.old" / "new.txt"));
    EXPECT_FALSE(fs::exists(Fs() / "NandFlash" / "n" / "new.txt"));
}

// A stick folder with links out to the host, a pipe, a socket and a device; the folder they lead to.
// The same with and without a dry-run's overlay over the stick.
class HostileStick : public FileSystem, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        FileSystem::SetUp();
        // With the overlay on, the terminal is reset before the hostile entries are made, so the
        // same entries are met in both runs.
        if (GetParam()) {
            setenv("KVRIM_STICK_OVERLAY", (state_ / "stick-overlay").c_str(), 1);
            ce::ResetTerminal();
        }
        outside_ = root_ / "outside";
        hostlinks::WriteOutside(outside_);
        hostlinks::WriteHostileEntries(stick_ / "S", outside_);
        WriteHostFile(stick_ / "S" / "a.txt", "a");
        // The snapshot of the outside folder is taken after everything is written, to be compared
        // at the end of each test.
        before_ = hostlinks::Snapshot(outside_);
    }
    void TearDown() override {
        // The variable is removed in both runs; unsetting it when it was never set changes
        // nothing.
        unsetenv("KVRIM_STICK_OVERLAY");
        FileSystem::TearDown();
    }
    std::filesystem::path outside_;
    hostlinks::HostTree before_;
};

// Each test runs twice: false without the overlay, true with it.
INSTANTIATE_TEST_SUITE_P(Overlay, HostileStick, ::testing::Bool());

TEST_P(HostileStick, NothingChangesThroughALinkOrOnAPipe) {
    struct Row {
        const char16_t* path;
        std::function<bool(const char16_t*)> call;
        uint32_t error;
    } rows[] = {
        {u"\\Harddisk\\S\\out\\pwned.txt",
         [](auto p) { return ce::File(p, ce::OpenMode::CreateAlways).IsOpen(); }, 5},
        {u"\\Harddisk\\S\\rel\\pwned.txt",
         [](auto p) { return ce::File(p, ce::OpenMode::CreateNew).IsOpen(); }, 5},
        {u"\\Harddisk\\S\\chain\\pwned.txt",
         [](auto p) { return ce::File(p, ce::OpenMode::OpenAlways).IsOpen(); }, 5},
        {u"\\Harddisk\\S\\root\\tmp\\pwned.txt",
         [](auto p) { return ce::File(p, ce::OpenMode::CreateAlways).IsOpen(); }, 5},
        {u"\\Harddisk\\S\\secret.lnk",
         [](auto p) { return ce::File(p, ce::OpenMode::CreateAlways).IsOpen(); }, 5},
        {u"\\Harddisk\\S\\secret.lnk",
         [](auto p) { return ce::File(p, ce::OpenMode::ReadWriteExisting).IsOpen(); }, 5},
        {u"\\Harddisk\\S\\dangling", [](auto p) { return ce::File(p, ce::OpenMode::CreateAlways).IsOpen(); },
         5},
        {u"\\Harddisk\\S\\out\\secret.txt", [](auto p) { return ce::DeleteFile(p); }, 5},
        {u"\\Harddisk\\S\\out\\made", [](auto p) { return ce::CreateDirectory(p); }, 5},
        {u"\\Harddisk\\S\\out\\sub", [](auto p) { return ce::RemoveDirectory(p); }, 5},
        {u"\\Harddisk\\S\\secret.lnk", [](auto p) { return ce::SetFileAttributes(p, ce::kAttrReadOnly); }, 5},
        {u"\\Harddisk\\S\\rel\\secret.txt", [](auto p) { return ce::SetFileAttributes(p, ce::kAttrHidden); },
         5},
        {u"\\Harddisk\\S\\out\\moved.txt", [](auto p) { return ce::MoveFile(u"\\Harddisk\\S\\a.txt", p); },
         5},
        {u"\\Harddisk\\S\\chain\\secret.txt", [](auto p) { return ce::MoveFile(p, u"\\Harddisk\\S\\b.txt"); },
         5},
        {u"\\Harddisk\\S\\out\\copy.txt",
         [](auto p) { return ce::CopyFile(u"\\Harddisk\\S\\a.txt", p, false); }, 5},
        {u"\\Harddisk\\S\\secret.lnk", [](auto p) { return ce::CopyFile(u"\\Harddisk\\S\\a.txt", p, false); },
         5},
        {u"\\Harddisk\\S\\fifo", [](auto p) { return ce::File(p, ce::OpenMode::CreateAlways).IsOpen(); }, 5},
        {u"\\Harddisk\\S\\fifo", [](auto p) { return ce::File(p, ce::OpenMode::ReadExisting).IsOpen(); }, 2},
        {u"\\Harddisk\\S\\FIFO", [](auto p) { return ce::CopyFile(p, u"\\NandFlash\\f", false); }, 2},
        {u"\\Harddisk\\S\\sock", [](auto p) { return ce::File(p, ce::OpenMode::ReadExisting).IsOpen(); }, 2},
        {u"\\Harddisk\\S\\device", [](auto p) { return ce::File(p, ce::OpenMode::ReadExisting).IsOpen(); },
         2},
        {u"\\Harddisk\\S\\loop", [](auto p) { return ce::File(p, ce::OpenMode::ReadExisting).IsOpen(); }, 2},
        {u"\\Harddisk\\S\\dangling", [](auto p) { return ce::File(p, ce::OpenMode::ReadExisting).IsOpen(); },
         2},
        {u"\\Harddisk\\S\\loop\\x", [](auto p) { return ce::File(p, ce::OpenMode::ReadExisting).IsOpen(); },
         3},
    };
    // Every row starts from a cleared error and must fail with its own code.
    for (const Row& row : rows) {
        std::string label = ce::ToUtf8(row.path);
        ce::SetLastError(0);
        EXPECT_FALSE(row.call(row.path)) << label;
        EXPECT_EQ(ce::GetLastError(), row.error) << label;
        // Each refusal with access denied is expected to name its path in the debug log; the fifo
        // rows are left out of this check.
        if (row.error == ce::kErrorAccessDenied && label.find("fifo") == std::string::npos) {
            EXPECT_NE(ReadHostFile(state_ / "debug.log").find(label), std::string::npos) << label;
        }
    }
    // No row changed the outside folder or the stick's own a.txt.
    EXPECT_EQ(hostlinks::Snapshot(outside_), before_);
    EXPECT_EQ(ReadHostFile(stick_ / "S" / "a.txt"), "a");
}

TEST_P(HostileStick, LinksAreReadThroughAndRemovedAsLinks) {
    struct Read {
        const char16_t* path;
        const char* content;
    } reads[] = {
        {u"\\Harddisk\\S\\secret.lnk", "secret"},
        {u"\\Harddisk\\S\\OUT\\Secret.txt", "secret"},
        {u"\\Harddisk\\S\\rel\\sub\\inner.txt", "inner"},
        {u"\\Harddisk\\S\\chain\\sub\\inner.txt", "inner"},
    };
    // Reading through links is allowed, for file links and for folder links, relative or chained.
    for (const Read& read : reads)
        EXPECT_EQ(ce::ReadWholeFile(read.path).value_or("(none)"), read.content) << ce::ToUtf8(read.path);
    ASSERT_TRUE(ce::CopyFile(u"\\Harddisk\\S\\secret.lnk", u"\\NandFlash\\copy.txt", false));
    EXPECT_EQ(ReadHostFile(Fs() / "NandFlash" / "copy.txt"), "secret");

    std::map<std::u16string, uint32_t> listed;
    for (const ce::FindData& entry : ce::FindFiles(u"\\Harddisk\\S\\*"))
        listed[entry.name] = entry.attributes;
    constexpr uint32_t kLinkedFolder = ce::kAttrDirectory | ce::kAttrReparsePoint;
    // Links are marked as reparse points; a dangling link and a loop are listed as linked files.
    constexpr uint32_t kLinkedFile = ce::kAttrNormal | ce::kAttrReparsePoint;
    std::map<std::u16string, uint32_t> expected = {
        {u"a.txt", ce::kAttrNormal}, {u"chain", kLinkedFolder},    {u"dangling", kLinkedFile},
        {u"loop", kLinkedFile},      {u"out", kLinkedFolder},      {u"rel", kLinkedFolder},
        {u"root", kLinkedFolder},    {u"secret.lnk", kLinkedFile},
    };
    EXPECT_EQ(listed, expected) << "pipes, sockets and devices are not listed";

    // Removing a linked folder removes only the link, not the folder it leads to.
    EXPECT_TRUE(ce::RemoveDirectory(u"\\Harddisk\\S\\out"));
    EXPECT_TRUE(ce::RemoveDirectory(u"\\Harddisk\\S\\root"));
    EXPECT_TRUE(ce::DeleteFile(u"\\Harddisk\\S\\secret.lnk"));
    EXPECT_TRUE(ce::DeleteFile(u"\\Harddisk\\S\\dangling"));
    EXPECT_FALSE(ce::DirectoryExists(u"\\Harddisk\\S\\out"));
    EXPECT_FALSE(ce::FileExists(u"\\Harddisk\\S\\secret.lnk"));
    // Without the overlay the link is removed from the stick; with it, the stick keeps the link
    // and only the overlay marks it removed.
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(stick_ / "S" / "out")), GetParam());
    EXPECT_EQ(hostlinks::Snapshot(outside_), before_);
    // Removing the root link did not remove through it: /tmp, reached as root\tmp above, is still
    // there.
    EXPECT_TRUE(std::filesystem::exists("/tmp"));
}

}  // namespace
