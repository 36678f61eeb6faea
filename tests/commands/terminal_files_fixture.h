// A fresh simulated terminal in this test process: its own state folder and stick, files written and read
// through the terminal's file system.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/fs.h"
#include "platform/terminal.h"

class TerminalFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvrim_cmd_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        std::filesystem::create_directories(root_ / "stick");
        ::setenv("KVRIM_STATE", (root_ / "state").c_str(), 1);
        ::setenv("KVRIM_STICK", (root_ / "stick").c_str(), 1);
        ::setenv("KVRIM_BIN_DIR", KVRIM_BIN_DIR, 1);
        ce::ResetTerminal();
    }

    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    static void WriteFile(ce::WStringView path, std::string_view bytes) {
        std::u16string folder(path.substr(0, path.rfind(u'\\')));
        for (size_t slash = folder.find(u'\\', 1);; slash = folder.find(u'\\', slash + 1)) {
            ce::CreateDirectory(folder.substr(0, slash));
            if (slash == std::u16string::npos) break;
        }
        ce::File file(path, ce::OpenMode::CreateAlways);
        ASSERT_TRUE(file.IsOpen());
        ASSERT_EQ(file.Write(bytes.data(), bytes.size()), bytes.size());
    }

    static std::string ReadFile(ce::WStringView path) {
        ce::File file(path, ce::OpenMode::ReadExisting);
        std::string bytes;
        char chunk[4096];
        while (size_t read = file.Read(chunk, sizeof chunk)) bytes.append(chunk, read);
        return bytes;
    }

    std::filesystem::path root_;
};
