// Finding the install packages on the stick.
#include "installer/package_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "terminal_fixture.h"

namespace installer {
namespace {

class PackageListTest : public TerminalTest {
  protected:
    // Folders are made directly below the stick root that every test here searches.
    void Folder(const char16_t* name) {
        ASSERT_TRUE(ce::CreateDirectory(ce::WString(u"\\Harddisk\\") + name));
    }
};

// Entries are numbered from 1 to Count, which is why the loop starts at 1.
std::vector<std::pair<std::string, int>> Entries(PackageList& list) {
    std::vector<std::pair<std::string, int>> entries;
    for (size_t n = 1; n <= list.Count(); ++n) {
        std::optional<PackageEntry> entry = list.Get(n);
        entries.emplace_back(ce::ToUtf8(entry->folderName), entry->kind);
    }
    return entries;
}

// Only folders named Install… that hold install.ini count. install_backup_restore.ini adds a
// backup and a restore entry for the same folder. A folder without install.ini is only logged with
// error 2, and a folder named otherwise or a plain file is skipped.
TEST_F(PackageListTest, FindsInstallFoldersWithDescriptionFiles) {
    Folder(u"Install");
    WriteFile(u"\\Harddisk\\Install\\install.ini", "[global]\n");
    Folder(u"Install_Both");
    WriteFile(u"\\Harddisk\\Install_Both\\install.ini", "[global]\n");
    WriteFile(u"\\Harddisk\\Install_Both\\install_backup_restore.ini", "[global]\n");
    Folder(u"Install_Empty");
    Folder(u"Other");
    WriteFile(u"\\Harddisk\\Other\\install.ini", "[global]\n");
    WriteFile(u"\\Harddisk\\Install_file.ini", "[global]\n");

    PackageList& list = Packages();
    FindPackages(list, u"Harddisk");
    std::vector<std::pair<std::string, int>> entries = Entries(list);
    // The entries are sorted because the order in which folders are found is not what this test
    // checks.
    std::sort(entries.begin(), entries.end());
    const std::vector<std::pair<std::string, int>> expected = {{"Install", kInstallPackage},
                                                               {"Install_Both", kInstallPackage},
                                                               {"Install_Both", kBackupEntry},
                                                               {"Install_Both", kRestoreEntry}};
    EXPECT_EQ(entries, expected);
    EXPECT_NE(DebugLog().find("File install.ini in Folder \\Harddisk\\Install_Empty not found. Error:2"),
              std::string::npos)
        << DebugLog();
    // The four entries sit at positions 1 to 4, so 0 and 5 give nothing.
    EXPECT_FALSE(list.Get(5).has_value());
    EXPECT_FALSE(list.Get(0).has_value());
}

TEST_F(PackageListTest, KeepsInstallBackupRestoreOrderWithinAFolder) {
    Folder(u"Install_Both");
    WriteFile(u"\\Harddisk\\Install_Both\\install.ini", "[global]\n");
    WriteFile(u"\\Harddisk\\Install_Both\\install_backup_restore.ini", "[global]\n");
    PackageList& list = Packages();
    FindPackages(list, u"Harddisk");
    const std::vector<std::pair<std::string, int>> expected = {
        {"Install_Both", kInstallPackage}, {"Install_Both", kBackupEntry}, {"Install_Both", kRestoreEntry}};
    EXPECT_EQ(Entries(list), expected);
    list.SetListPosition(3, 1, u"Restore");
    ASSERT_TRUE(list.FindByListPosition(1).has_value());
    EXPECT_EQ(list.FindByListPosition(1)->kind, kRestoreEntry);
    EXPECT_FALSE(list.FindByListPosition(-1).has_value()) << "entries without a line are never chosen";
}

TEST_F(PackageListTest, NoPackagesGiveAnEmptyList) {
    PackageList& list = Packages();
    FindPackages(list, u"Harddisk");
    EXPECT_EQ(list.Count(), 0u);
}

}  // namespace
}  // namespace installer
