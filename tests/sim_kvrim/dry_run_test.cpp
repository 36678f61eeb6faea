// A dry-run of the sample stick leaves the stick as it was: every package on several models, the stick made
// read-only and its files compared byte for byte, with their times and permissions, before and after;
// --changes lists what each run did, and --write-stick writes to the stick as a real run does.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "tests/host_links.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void MakeWritable(const fs::path& folder, bool writable) {
    std::string command = "chmod -R " + std::string(writable ? "u+w" : "a-w") + " '" + folder.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

class DryRun : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kvrim_dry_run_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::copy(fs::path(KVRIM_BIN_DIR) / ".." / "examples" / "stick", Stick(), fs::copy_options::recursive);
        // A backup package: a real run saves the terminal's settings onto the stick; it also copies a file
        // onto
        // the terminal.
        fs::create_directories(Stick() / "Install_Save");
        std::ofstream(Stick() / "Install_Save/install.ini", std::ios::binary)
            << "[global]\r\nListEntry=Save\r\n[command]\r\nbackup_restore_intern Saved backup\r\n"
            << "copy install.ini \\NandFlash\\saved.ini\r\n";
        // A batch file (run by cmd.exe, a program of its own) changes files of both layers of the stick; the
        // installer then reads what it wrote.
        fs::create_directories(Stick() / "Install_Batch");
        std::ofstream(Stick() / "Install_Batch/install.ini", std::ios::binary)
            << "[global]\r\nListEntry=Batch\r\n[command]\r\ncallbat work.bat\r\n"
            << "copy \\Harddisk\\Made\\data.txt \\NandFlash\\from_batch.txt\r\n";
        std::ofstream(Stick() / "Install_Batch/data.txt", std::ios::binary) << "data";
        std::ofstream(Stick() / "Install_Batch/work.bat", std::ios::binary)
            << "md \\Harddisk\\Made\r\ncopy %1\\data.txt \\Harddisk\\Made\\data.txt\r\n"
            << "copy %1\\data.txt \\Harddisk\\Install_Off\\new.txt\r\nrd /s /q \\Harddisk\\Install_Off\r\n";
        MakeWritable(Stick(), false);
    }
    void TearDown() override {
        MakeWritable(Stick(), true);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path Stick() const { return root_ / "stick"; }

    // Runs FOLDER on MODEL (test keys pressed), kvrim-sim's command between BEFORE and AFTER; the exit code.
    int Run(const std::string& model, const std::string& folder, const std::string& options,
            const std::string& before = "", const std::string& after = "") {
        std::string command = "timeout 120 " + before + "'" + KVRIM_BIN_DIR + "/kvrim-sim' --state '" +
                              (root_ / ("state_" + model)).string() + "' --profile '" + KVRIM_SOURCE_DIR +
                              "/examples/terminals/" + model + ".ini' --stick '" + Stick().string() +
                              "' --auto " + folder + " --identify --time-scale 0.01 --max-time 3000000 " +
                              options + after + " >/dev/null 2>&1 </dev/null";
        int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path root_;
};

TEST_F(DryRun, LeavesTheStickAsItWas) {
    const hostlinks::HostTree before = hostlinks::Snapshot(Stick());
    for (const char* model : {"KV_RIM_3_VM", "KV_RIM_3_QX", "KV_RIM"}) {
        for (const char* folder : {"Install_CE", "Install_Off", "Install_Save", "Install_Batch"}) {
            fs::path changes = root_ / (std::string(model) + folder + ".json");
            Run(model, folder, "--changes '" + changes.string() + "'");
            EXPECT_TRUE(hostlinks::Snapshot(Stick()) == before)
                << model << " " << folder << " changed the stick";
            std::string json = Read(changes);
            EXPECT_NE(json.find("\"stickFiles\":{\"created\":["), std::string::npos)
                << model << " " << folder;
            // The backup saved the folder Saved, into the copy of the stick.
            if (std::string(folder) == "Install_Save") {
                EXPECT_NE(json.find("\"\\\\Harddisk\\\\Saved\""), std::string::npos) << model << ": " << json;
                // Its copy line made a file of the terminal.
                EXPECT_NE(json.find("{\"terminalFiles\":{\"created\":[\"\\\\NandFlash\\\\saved.ini\"]"),
                          std::string::npos)
                    << model << ": " << json;
            }
        }
    }
    // The image of Install_CE (3158065 bytes, made by the build) went to the flash at 0x340000 on the VM
    // terminal only, and its status lines went into a protocol file on the stick.
    EXPECT_NE(Read(root_ / "KV_RIM_3_VMInstall_CE.json")
                  .find("\"flashWritten\":[{\"start\":3407872,\"end\":6565937}]"),
              std::string::npos)
        << Read(root_ / "KV_RIM_3_VMInstall_CE.json");
    EXPECT_NE(Read(root_ / "KV_RIM_3_QXInstall_CE.json").find("\"flashWritten\":[]"), std::string::npos)
        << Read(root_ / "KV_RIM_3_QXInstall_CE.json");
    EXPECT_NE(Read(root_ / "KV_RIM_3_VMInstall_CE.json").find("\"\\\\Harddisk\\\\Protocol\\\\kvi_prot_"),
              std::string::npos)
        << Read(root_ / "KV_RIM_3_VMInstall_CE.json");

    // The batch file's changes, seen by the installer that started it: the file it made went to the terminal,
    // the package folder it removed is listed as deleted with every file of it on the stick.
    std::string batch = Read(root_ / "KV_RIM_3_VMInstall_Batch.json");
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(Stick() / "Install_Off"))
        files.insert(entry.path().filename().string());
    std::string deleted = "\"deleted\":[\"\\\\Harddisk\\\\Install_Off\"";
    for (const std::string& file : files) deleted += ",\"\\\\Harddisk\\\\Install_Off\\\\" + file + "\"";
    EXPECT_NE(batch.find("{\"terminalFiles\":{\"created\":[\"\\\\NandFlash\\\\from_batch.txt\"]"),
              std::string::npos)
        << batch;
    EXPECT_NE(batch.find("\"\\\\Harddisk\\\\Made\",\"\\\\Harddisk\\\\Made\\\\data.txt\""), std::string::npos)
        << batch;
    EXPECT_NE(batch.find(deleted + "]"), std::string::npos) << batch;
}

// Where the host lets a test mount the stick read-only (in a mount namespace of its own), a write that
// reached the stick would fail: each package still finishes, its writes listed among the stick's files.
TEST_F(DryRun, RunsOnAStickMountedReadOnly) {
    const std::string stick = "'" + Stick().string() + "'";
    const std::string mount =
        "unshare -rm sh -c \"mount --bind " + stick + " " + stick + " && mount -o remount,bind,ro " + stick;
    if (std::system((mount + "\" >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "this host mounts no folder read-only for a test";
    for (const char* folder : {"Install_CE", "Install_Save", "Install_Batch"}) {
        fs::path changes = root_ / (std::string(folder) + ".json");
        EXPECT_EQ(
            Run("KV_RIM_3_VM", folder, "--changes '" + changes.string() + "'", mount + " && exec ", "\""), 0)
            << folder;
        EXPECT_NE(Read(changes).find("\"stickFiles\":{\"created\":[\"\\\\Harddisk\\\\"), std::string::npos)
            << folder << ": " << Read(changes);
    }
}

TEST_F(DryRun, WriteStickWritesAsARealRun) {
    MakeWritable(Stick(), true);
    EXPECT_EQ(Run("KV_RIM_3_VM", "Install_Save", "--write-stick"), 0);
    EXPECT_TRUE(fs::is_directory(Stick() / "Saved" / "config"));
}

}  // namespace
