// The booted terminal's display and the key layout that the stick's identification file gives it.
#include "sim/screen/terminal_display.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/terminal.h"

namespace {

namespace fs = std::filesystem;
using kvsim::ScreenLayout;

// Each test gets its own temporary folder named after the process id. TearDown clears KVRIM_SET
// and resets the terminal, so the overrides and the booted terminal of one test do not reach the
// next.
class TerminalDisplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("terminal_display_test_" + std::to_string(getpid()));
        // The folder is removed before it is created, so files left by an earlier run with the
        // same process id cannot show up in this one.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        unsetenv("KVRIM_SET");
        ce::ResetTerminal();
        fs::remove_all(dir_);
    }
    // Boots a new terminal of the profile, with overrides.
    void Boot(const std::string& profile, const std::string& sets = "") {
        // Every Boot starts with an empty state folder, which it hands over through KVRIM_STATE.
        fs::remove_all(dir_ / "state");
        setenv("KVRIM_STATE", (dir_ / "state").c_str(), 1);
        // The profile is looked up by name under the source tree's examples folder. For example,
        // "KV_RIM_3_QX" becomes examples/terminals/KV_RIM_3_QX.ini.
        setenv("KVRIM_PROFILE",
               (std::string(KVRIM_SOURCE_DIR) + "/examples/terminals/" + profile + ".ini").c_str(), 1);
        // An empty override string unsets KVRIM_SET, so overrides from an earlier Boot in the same
        // test are not applied again.
        if (sets.empty()) {
            unsetenv("KVRIM_SET");
        } else {
            setenv("KVRIM_SET", sets.c_str(), 1);
        }
        // The reset comes before Terminal(), so the terminal is built from the variables set just
        // above rather than reused from the previous Boot.
        ce::ResetTerminal();
        ce::Terminal();
    }

    fs::path dir_;
};

// Each case boots one profile with its overrides and asks for the display of one program. For the
// QX, bios.present=0 turns off both large fonts and the large list. display.width=600 keeps large
// fonts but drops the large list. The update tool's file name selects the UpdateTool layout.
TEST_F(TerminalDisplayTest, DisplayOfTheProfileAndTheProgram) {
    struct Case {
        const char* profile;
        const char* sets;
        const char* program;
        int width, height, bpp;
        bool largeFonts, largeList;
        ScreenLayout layout;
    };
    const std::vector<Case> cases = {
        {"KV_RIM_3_VM", "", "KVRIMInstaller.exe", 800, 480, 16, false, false, ScreenLayout::Installer},
        {"KV_RIM_3_QX", "", "KVRIMInstaller.exe", 800, 480, 16, true, true, ScreenLayout::Installer},
        {"KV_RIM_3_CODESYS", "", "KVRIMInstaller.exe", 800, 480, 16, true, true, ScreenLayout::Installer},
        {"KV_RIM_3_QX", "bios.present=0", "KVRIMInstaller.exe", 800, 480, 16, false, false,
         ScreenLayout::Installer},
        {"KV_RIM_3_QX", "display.width=600", "KVRIMInstaller.exe", 600, 480, 16, true, false,
         ScreenLayout::Installer},
        {"KV_RIM", "display.bpp=32", "KVRIMInstaller.exe", 320, 240, 32, false, false,
         ScreenLayout::Installer},
        {"KV_RIM_1N_QX", "", "z41_update_tool.EXE", 480, 272, 16, false, false, ScreenLayout::UpdateTool},
    };
    for (const auto& c : cases) {
        Boot(c.profile, c.sets);
        kvsim::DisplaySetup d = kvsim::TerminalDisplay(c.program);
        // The profile, overrides and program are joined so that a failed expectation names its
        // case.
        std::string row = std::string(c.profile) + " " + c.sets + " " + c.program;
        EXPECT_EQ(d.width, c.width) << row;
        EXPECT_EQ(d.height, c.height) << row;
        EXPECT_EQ(d.bitsPerPixel, c.bpp) << row;
        EXPECT_EQ(d.largeFonts, c.largeFonts) << row;
        EXPECT_EQ(d.largeList, c.largeList) << row;
        EXPECT_EQ(d.layout, c.layout) << row;
    }
}

// other.inf carries a different TerminalID, so it must be skipped. qx.INF matches despite its
// lower-case section name, spaces around '=', CRLF line ends, a leading ';' comment line and an
// upper-case extension.
TEST_F(TerminalDisplayTest, KeyLayoutFromTheIdentificationFileOfTheModel) {
    fs::create_directories(dir_ / "stick" / "terminal");
    std::ofstream(dir_ / "stick" / "terminal" / "other.inf")
        << "[TERMINAL_IDENTIFIKATION]\nTerminalID=KV_RIM\n[KEY_CODES]\nKeyEsc=1\n";
    std::ofstream(dir_ / "stick" / "terminal" / "qx.INF") << "; the QX\r\n[terminal_identifikation]\r\n"
                                                             "TerminalID = KV_RIM_3 QX\r\n\r\n[KEY_CODES]\r\n"
                                                             "KeyReturn=20\r\nKeyEsc=21\r\nKeyUp=65535\r\n"
                                                             "KeyDown=x\r\n";
    Boot("KV_RIM_3_QX");
    kvsim::KeyLayout layout = kvsim::TerminalKeyLayout((dir_ / "stick").string());
    // The model comes from the booted profile, and file holds only the file's name, not its path.
    EXPECT_EQ(layout.model, "KV_RIM_3 QX");
    EXPECT_EQ(layout.file, "qx.INF");
    EXPECT_EQ(layout.returnKey, 20);
    EXPECT_EQ(layout.escapeKey, 21);
    // Both 65535 and a non-number leave the key unset, so the field tests false.
    EXPECT_FALSE(layout.upKey) << "0xFFFF names no key";
    EXPECT_FALSE(layout.downKey) << "not a number";

    // No file on the stick carries the VM's identification. The model is still reported, but file
    // stays empty and no key is set.
    Boot("KV_RIM_3_VM");
    kvsim::KeyLayout none = kvsim::TerminalKeyLayout((dir_ / "stick").string());
    EXPECT_EQ(none.model, "KV_RIM_3 VM");
    EXPECT_TRUE(none.file.empty());
    EXPECT_FALSE(none.escapeKey);
    EXPECT_FALSE(kvsim::TerminalKeyLayout("").escapeKey) << "no stick";
}

}  // namespace
