// The shell's folder-tree copy that the restore uses.
#include "platform/shell.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "terminal_files_fixture.h"

namespace {

// Each test starts with a source tree under \Harddisk\save\tecu that holds a file in the pool
// subfolder and one file at its top.
class ShellTreeCopy : public TerminalFilesTest {
  protected:
    void SetUp() override {
        TerminalFilesTest::SetUp();
        WriteFile(u"\\Harddisk\\save\\tecu\\pool\\object.bin", "pool");
        WriteFile(u"\\Harddisk\\save\\tecu\\settings.ini", "settings");
    }

    // Copies with the flags that the restore passes; the operation's result.
    static int Copy(std::u16string from, std::u16string to) {
        // SHFileOperation takes lists that end in two nulls; the pushed null plus the one that
        // c_str adds make that end.
        from.push_back(u'\0');
        to.push_back(u'\0');
        ce::ShFileOpStruct operation;
        operation.operation = ce::kFileOpCopy;
        operation.from = from.c_str();
        operation.to = to.c_str();
        operation.flags = 1556;
        return ce::SHFileOperation(&operation);
    }
};

// One destination case: the folder made beforehand (if any), the destination passed to the copy,
// and where the pool file must end up.
struct TreeCopyCase {
    const char* name;
    const char16_t* existingFolder;  // made before the copy; null for none
    const char16_t* destination;
    const char16_t* copiedFile;  // where the tree's pool file lands
};

// With no destination, the source tree becomes the destination itself. In a folder of another
// name, it lands below as tecu. In TECU, whose name differs only in case, it is merged in with no
// nested tecu.
const TreeCopyCase kTreeCopies[] = {
    {"NewDestinationBecomesTheTree", nullptr, u"\\NandFlash\\config\\tecu",
     u"\\NandFlash\\config\\tecu\\pool\\object.bin"},
    {"FolderOfAnotherNameGetsItBelow", u"\\NandFlash\\plugindata", u"\\NandFlash\\plugindata",
     u"\\NandFlash\\plugindata\\tecu\\pool\\object.bin"},
    {"FolderOfTheSameNameIsMergedInto", u"\\NandFlash\\plugindata\\TECU", u"\\NandFlash\\plugindata\\TECU",
     u"\\NandFlash\\plugindata\\TECU\\pool\\object.bin"},
};

class ShellTreeCopies : public ShellTreeCopy, public ::testing::WithParamInterface<TreeCopyCase> {};

TEST_P(ShellTreeCopies, PlacesTheTreesFiles) {
    const TreeCopyCase& row = GetParam();
    // Writing kept.txt creates the existing folder, and the file later shows that the copy did not
    // wipe it.
    if (row.existingFolder) WriteFile(std::u16string(row.existingFolder) + u"\\kept.txt", "kept");
    EXPECT_EQ(Copy(u"\\Harddisk\\save\\tecu", row.destination), 0);
    EXPECT_EQ(ReadFile(row.copiedFile), "pool");
    // What the destination held stays beside the copy.
    if (row.existingFolder) {
        EXPECT_EQ(ReadFile(std::u16string(row.existingFolder) + u"\\kept.txt"), "kept");
    }
}

// The row's name becomes the test name, so it must consist only of letters, digits and
// underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Destinations, ShellTreeCopies, ::testing::ValuesIn(kTreeCopies),
                         [](const ::testing::TestParamInfo<TreeCopyCase>& info) { return info.param.name; });

TEST_F(ShellTreeCopy, ReadOnlyFilesOfAnEarlierCopyAreReplaced) {
    WriteFile(u"\\NandFlash\\tecu\\settings.ini", "old");
    // The read-only mark on the earlier copy must not stop the overwrite; the test expects the new
    // contents.
    ASSERT_TRUE(ce::SetFileAttributes(u"\\NandFlash\\tecu\\settings.ini", ce::kAttrReadOnly));
    EXPECT_EQ(Copy(u"\\Harddisk\\save\\tecu", u"\\NandFlash\\tecu"), 0);
    EXPECT_EQ(ReadFile(u"\\NandFlash\\tecu\\settings.ini"), "settings");
}

TEST_F(ShellTreeCopy, TreeIntoItselfIsRefused) {
    // The destination lies inside the source; the copy must return nonzero and must not start a
    // nested save folder.
    EXPECT_NE(Copy(u"\\Harddisk\\save", u"\\Harddisk\\save\\tecu\\inner"), 0);
    EXPECT_FALSE(ce::DirectoryExists(u"\\Harddisk\\save\\tecu\\inner\\save"));
}

TEST_F(ShellTreeCopy, MissingSourceFails) {
    // The result is the error code itself rather than a plain failure flag, and the destination is
    // not created.
    EXPECT_EQ(Copy(u"\\Harddisk\\none", u"\\NandFlash\\x"), static_cast<int>(ce::kErrorFileNotFound));
    EXPECT_FALSE(ce::DirectoryExists(u"\\NandFlash\\x"));
}

TEST_F(ShellTreeCopy, OtherOperationsAreRefused) {
    ce::ShFileOpStruct operation;
    // Only the operation code is set; the test expects any code other than a copy to be refused
    // with kErrorInvalidParameter.
    operation.operation = 3;
    EXPECT_EQ(ce::SHFileOperation(&operation), static_cast<int>(ce::kErrorInvalidParameter));
}

}  // namespace
