/*
 * Checks that ce::Library finds a plugin by a terminal-style name and reports failed loads and
 * lookups. Every copy the test places is the same plugin, so TestPluginAnswer returning 42 shows
 * that the name reached working code.
 */
#include "platform/library.h"

#include "platform/errors.h"
#include "terminal_fixture.h"

namespace {

class Libraries : public kvtest::TerminalTest {
  protected:
    void Place(const std::filesystem::path& target) {
        std::filesystem::create_directories(target.parent_path());
        // copy_file throws if the target already exists, so each path can be placed only once per
        // test.
        std::filesystem::copy_file(KVRIM_LIB_DIR "/libkvtestplug.so", target);
    }
    static int Answer(const ce::Library& library) {
        auto answer = library.Function<int (*)()>("TestPluginAnswer");
        // A null lookup gives -1, so a missing symbol fails the comparison with 42 instead of
        // calling through a null pointer.
        return answer ? answer() : -1;
    }
};

TEST_F(Libraries, FoundByNameInTheTerminalsFoldersAndHostFolders) {
    // Each name differs in case or extension from its host file. parameter.dll is found as
    // libparameter.so through the second KVRIM_LIB_PATH entry, after the missing "nothing" folder.
    Place(Fs() / "Windows" / "Bios.DLL");
    Place(root_ / "libs" / "libparameter.so");
    Place(stick_ / "Tools" / "helper.dll");
    setenv("KVRIM_LIB_PATH", (root_.string() + "/nothing:" + (root_ / "libs").string()).c_str(), 1);
    struct Row {
        const char16_t* name;
    } rows[] = {{u"bios.dll"}, {u"parameter.dll"}, {u"\\harddisk\\tools\\HELPER.dll"}, {u"kvtestplug.dll"}};
    for (const Row& row : rows) {
        ce::Library library(row.name);
        ASSERT_TRUE(library.IsLoaded()) << ce::ToUtf8(row.name);
        EXPECT_EQ(Answer(library), 42) << ce::ToUtf8(row.name);
    }
}

TEST_F(Libraries, MissingLibrariesAndFunctions) {
    ce::Library library;
    EXPECT_FALSE(library.Load(u"arm7_spi.dll"));
    EXPECT_EQ(ce::GetLastError(), ce::kErrorModNotFound);
    kvtest::WriteHostFile(Fs() / "Windows" / "broken.dll", "not a library");
    EXPECT_FALSE(library.Load(u"broken.dll"));
    EXPECT_EQ(ce::GetLastError(), ce::kErrorModNotFound);

    // The stick's file of that name is no library, yet the load succeeds and answers 42, so the
    // stick's copy is not the one loaded.
    kvtest::WriteHostFile(stick_ / "kvtestplug.dll", "a library of the terminal, not of this host");
    ASSERT_TRUE(library.Load(u"kvtestplug.dll"));
    EXPECT_EQ(library.Symbol("GetInfo"), nullptr);
    EXPECT_EQ(ce::GetLastError(), ce::kErrorProcNotFound);
    // After the move only the target holds the library.
    ce::Library moved = std::move(library);
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_EQ(Answer(moved), 42);
}

}  // namespace
