// Unzipping items of the password-protected logo archive into a folder of the terminal.
#include "installer/logo_archive.h"

#include <gtest/gtest.h>

#include "logo_files.h"

namespace {

namespace fs = std::filesystem;
using installer::DecompressFile;
using logo_test::kArchivePassword;

// Value that every failing DecompressFile call in these tests must return; success is 0.
constexpr uint32_t kInvalidArgument = 0x80070057;

// Content of an item: long enough to be compressed, different for every name.
std::string ItemContent(const std::string& name) {
    std::string content;
    // The bytes repeat with period 251 (i * 7 mod 251 cycles), so the content compresses. The
    // offset from the name's length and first letter, and the name appended at the end, make each
    // item's bytes differ. For "a.bmp" the first byte is (0 + 5 * 31 + 97) % 251 = 1.
    for (int i = 0; i < 3000; ++i) content += static_cast<char>((i * 7 + name.size() * 31 + name[0]) % 251);
    return content + name;
}

// SetUp starts an 800x480, 16-bit terminal for each test; LogoTerminal's TearDown removes its host
// folders afterwards.
class DecompressFileTest : public logo_test::LogoTerminal {
  protected:
    void SetUp() override { StartTerminal(800, 480, 16); }

    // An archive on the stick holding the named items, each with ItemContent; `zipOptions` go to the zip
    // tool.
    fs::path MakeArchive(const std::vector<std::string>& items,
                         const std::string& password = kArchivePassword, const std::string& zipOptions = "") {
        // The source folder and the old archive are removed first. Without that, zip would add to
        // an existing archive, and the table-driven tests would keep the previous row's items or
        // encryption.
        fs::path source = root_ / "source";
        fs::remove_all(source);
        for (const std::string& item : items) logo_test::WriteHostFile(source / item, ItemContent(item));
        // The stick folder is the one the code under test reaches as \Harddisk, as the calls below
        // with \Harddisk\logos.zip show.
        fs::path archive = Stick() / "logos.zip";
        fs::remove(archive);
        logo_test::MakeZip(archive, source, items, password, zipOptions);
        return archive;
    }

    // Renames an item of the archive with the zip tool's note editor, so that its stored name can be
    // anything.
    static void RenameItem(const fs::path& archive, const std::string& from, const std::string& to) {
        // zipnote -w reads "@ old" followed by "@=new" and rewrites the name stored in the archive
        // without zipping again, so the stored name need not be a path that exists on the host.
        std::string command =
            "printf '@ %s\\n@=%s\\n@ (comment above this line)\\n@ (zip file comment below this "
            "line)\\n' '" +
            from + "' '" + to + "' | zipnote -w '" + archive.string() + "'";
        // An ASSERT in a void helper only leaves this helper; the calling test goes on.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Lists only plain files directly in the terminal root, sorted, so a test can require it to be
    // empty after a failed call; files in subfolders are not listed.
    std::vector<std::string> RootFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(TerminalRoot()))
            if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The whole log is read on each call; the missing-arguments test compares its length before
    // and after a call.
    std::string DebugLog() const { return logo_test::ReadHostFile(root_ / "state" / "debug.log"); }
};

// The requested names differ from the stored ones only in case. Each file is written under the
// name stored in the archive, and the item not asked for stays unzipped.
TEST_F(DecompressFileTest, UnzipsTheItemWhoseNameMatchesWithoutCase) {
    MakeArchive({"LOGO_03_800.BMP", "logo_00_800.bmp", "logo_03_640.bmp"});
    const struct {
        const char16_t* item;
        const char* file;
    } rows[] = {{u"logo_03_800.bmp", "LOGO_03_800.BMP"}, {u"Logo_00_800.BMP", "logo_00_800.bmp"}};
    for (const auto& row : rows) {
        // \Harddisk\logos.zip is the archive on the stick; "\" is the terminal root,
        // TerminalRoot() on the host.
        EXPECT_EQ(DecompressFile(u"\\Harddisk\\logos.zip", u"\\", kArchivePassword, row.item), 0u)
            << row.file;
        EXPECT_EQ(logo_test::ReadHostFile(TerminalRoot() / row.file), ItemContent(row.file));
    }
    EXPECT_FALSE(fs::exists(TerminalRoot() / "logo_03_640.bmp"));
}

TEST_F(DecompressFileTest, UnzipsEveryItemWithoutItemName) {
    MakeArchive({"a.bmp", "b.bmp"});
    fs::create_directories(TerminalRoot() / "Logos");
    // The folder is given as "\logos" while the host folder is "Logos", so the target folder is
    // also found without regard to case. A null item name unzips every item.
    EXPECT_EQ(DecompressFile(u"\\Harddisk\\logos.zip", u"\\logos", kArchivePassword, nullptr), 0u);
    EXPECT_EQ(logo_test::ReadHostFile(TerminalRoot() / "Logos" / "a.bmp"), ItemContent("a.bmp"));
    EXPECT_EQ(logo_test::ReadHostFile(TerminalRoot() / "Logos" / "b.bmp"), ItemContent("b.bmp"));
}

TEST_F(DecompressFileTest, UnzipsStoredAndUnencryptedItems) {
    const struct {
        const char* name;
        const char* password;
        const char* zipOptions;
    } rows[] = {{"stored, encrypted", kArchivePassword, "-0"}, {"deflated, not encrypted", "", ""}};
    for (const auto& row : rows) {
        MakeArchive({"logo_00_800.bmp"}, row.password, row.zipOptions);
        EXPECT_EQ(DecompressFile(u"\\Harddisk\\logos.zip", u"\\", kArchivePassword, u"logo_00_800.bmp"), 0u)
            << row.name;
        EXPECT_TRUE(logo_test::ReadHostFile(TerminalRoot() / "logo_00_800.bmp") ==
                    ItemContent("logo_00_800.bmp"))
            << row.name;
    }
}

TEST_F(DecompressFileTest, ReplacesAnOlderFileOfTheSameName) {
    MakeArchive({"logo_00_800.bmp"});
    // An existing file of the item's name must be overwritten, not kept or renamed.
    logo_test::WriteHostFile(TerminalRoot() / "logo_00_800.bmp", "older logo");
    EXPECT_EQ(DecompressFile(u"\\Harddisk\\logos.zip", u"\\", kArchivePassword, u"logo_00_800.bmp"), 0u);
    EXPECT_EQ(logo_test::ReadHostFile(TerminalRoot() / "logo_00_800.bmp"), ItemContent("logo_00_800.bmp"));
}

// A wrong password, damaged data or a cut archive unzips nothing and leaves no part of an item behind; an
// older file of the item's name stays as it was.
TEST_F(DecompressFileTest, FailedItemLeavesNothingBehind) {
    // Each row spoils a fresh archive in its own way; a null password must fail like a wrong one.
    const struct {
        const char* name;
        const char* password;
        void (*spoil)(const fs::path& archive);
    } rows[] = {
        {"wrong password", "wrong", [](const fs::path&) {}},
        {"no password", nullptr, [](const fs::path&) {}},
        {"damaged data", kArchivePassword,
         [](const fs::path& archive) {
             std::string bytes = logo_test::ReadHostFile(archive);
             // Flips one byte a fixed distance into the archive, inside its single item; the row
             // expects the whole call to fail.
             bytes[30 + 15 + 12 + 20] ^= 0x5A;
             logo_test::WriteHostFile(archive, bytes);
         }},
        {"cut archive", kArchivePassword,
         [](const fs::path& archive) {
             std::string bytes = logo_test::ReadHostFile(archive);
             // Keeping only the first half drops the end of the archive, including the central
             // directory that zip writes after the items.
             logo_test::WriteHostFile(archive, bytes.substr(0, bytes.size() / 2));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::path archive = MakeArchive({"logo_00_800.bmp"});
        // Written before every call; it must come through the failed call unchanged.
        logo_test::WriteHostFile(TerminalRoot() / "logo_00_800.bmp", "older logo");
        row.spoil(archive);
        EXPECT_EQ(DecompressFile(u"\\Harddisk\\logos.zip", u"\\", row.password, u"logo_00_800.bmp"),
                  kInvalidArgument);
        EXPECT_EQ(logo_test::ReadHostFile(TerminalRoot() / "logo_00_800.bmp"), "older logo");
        // With the older file gone, any partial or temporary file that the failed call left in the
        // root makes the next check fail.
        fs::remove(TerminalRoot() / "logo_00_800.bmp");
        EXPECT_EQ(RootFiles(), std::vector<std::string>{});
    }
}

TEST_F(DecompressFileTest, DamagedArchiveIsNotExtracted) {
    MakeArchive({"logo_00_800.bmp"});
    // Starts with "PK" as zip files do, but has no archive structure; with a null item name the
    // call would unzip everything, yet it must write nothing.
    logo_test::WriteHostFile(Stick() / "logos.zip", "PK not really an archive");
    EXPECT_EQ(DecompressFile(u"\\Harddisk\\logos.zip", u"\\", kArchivePassword, nullptr), kInvalidArgument);
    EXPECT_EQ(RootFiles(), std::vector<std::string>{});
}

TEST_F(DecompressFileTest, RefusesMissingArgumentsWithTheirDebugTexts) {
    MakeArchive({"logo_00_800.bmp"});
    const struct {
        const char* name;
        const char16_t* archive;
        const char16_t* folder;
        const char* debugText;
    } rows[] = {
        {"no archive", nullptr, u"\\", "<DecompressFile>: invalid file string.\n"},
        {"empty archive", u"", u"\\", "<DecompressFile>: invalid file string.\n"},
        {"no folder", u"\\Harddisk\\logos.zip", nullptr, "<DecompressFile>: invalid out file string.\n"},
        {"empty folder", u"\\Harddisk\\logos.zip", u"", "<DecompressFile>: invalid out file string.\n"},
        {"missing folder", u"\\Harddisk\\logos.zip", u"\\NoSuchFolder",
         "<DecompressFile>: SetUnzipBaseDir failed.\n"},
        {"missing archive", u"\\Harddisk\\none.zip", u"\\", nullptr},
    };
    for (const auto& row : rows) {
        // Only the debug text written by this call is compared. ReadHostFile gives an empty string
        // for a missing log, so the first row starts at 0.
        size_t logged = DebugLog().size();
        EXPECT_EQ(DecompressFile(row.archive, row.folder, kArchivePassword, u"logo_00_800.bmp"),
                  kInvalidArgument)
            << row.name;
        std::string written = DebugLog().substr(logged);
        // A null debugText requires the call to log nothing, as for an archive that doesn't exist.
        if (row.debugText) {
            EXPECT_NE(written.find(row.debugText), std::string::npos) << row.name << ": " << written;
        } else {
            EXPECT_EQ(written, "") << row.name;
        }
    }
    // None of the refused calls may have unzipped the one item into the root.
    EXPECT_EQ(RootFiles(), std::vector<std::string>{});
}

TEST_F(DecompressFileTest, NoMatchingItemUnzipsNothing) {
    MakeArchive({"logo_03_640.bmp"});
    // The only stored item differs in more than case from the requested name, so the call fails
    // and writes nothing.
    EXPECT_EQ(DecompressFile(u"\\Harddisk\\logos.zip", u"\\", kArchivePassword, u"logo_03_800.bmp"),
              kInvalidArgument);
    EXPECT_EQ(RootFiles(), std::vector<std::string>{});
}

// Items are only ever written as files of the target folder: a name with a folder part, a drive or ".." is
// refused, the archive's other items are still unzipped.
TEST_F(DecompressFileTest, ItemNamesCannotLeaveTheTargetFolder) {
    // Five of the six items get names that climb out of the folder, name a drive or have a folder
    // part, or are ".."; only plain.bmp keeps a plain name.
    fs::path archive = MakeArchive({"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp", "plain.bmp"});
    RenameItem(archive, "a.bmp", "../up.bmp");
    RenameItem(archive, "b.bmp", "..\\\\up2.bmp");
    RenameItem(archive, "c.bmp", "C:drive.bmp");
    RenameItem(archive, "d.bmp", "sub/deeper.bmp");
    RenameItem(archive, "e.bmp", "..");
    fs::create_directories(TerminalRoot() / "Logos");
    // Still 0: refused items are skipped and the others unzipped.
    EXPECT_EQ(DecompressFile(u"\\Harddisk\\logos.zip", u"\\Logos", kArchivePassword, nullptr), 0u);
    std::vector<std::string> written;
    // Searches the whole state folder and the stick for any .bmp, so a file written above the
    // target folder, under a drive or in a subfolder would show up.
    for (const fs::path& place : {root_ / "state", Stick()}) {
        for (const auto& entry : fs::recursive_directory_iterator(place))
            if (entry.is_regular_file() && entry.path().extension() == ".bmp")
                written.push_back(fs::relative(entry.path(), root_).string());
    }
    EXPECT_EQ(written, std::vector<std::string>{"state/fs/Logos/plain.bmp"});
    // Asking for a refused item by its stored name fails as well.
    EXPECT_EQ(DecompressFile(u"\\Harddisk\\logos.zip", u"\\Logos", kArchivePassword, u"sub/deeper.bmp"),
              kInvalidArgument);
    // The refusal is logged with the name as stored in the archive.
    EXPECT_NE(DebugLog().find("<DecompressFile>: item name refused: ../up.bmp"), std::string::npos);
}

}  // namespace
