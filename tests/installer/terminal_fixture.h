// A fresh simulated terminal for each test: its own state folder and stick, files written and read through
// the terminal's file system, and the debug output of the test so far.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/fs.h"
#include "platform/terminal.h"

class TerminalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvrim_test_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        std::filesystem::create_directories(root_ / "stick");
        ::setenv("KVRIM_STATE", (root_ / "state").c_str(), 1);
        ::setenv("KVRIM_STICK", (root_ / "stick").c_str(), 1);
        ce::ResetTerminal();
    }

    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    static void WriteFile(ce::WStringView path, std::string_view bytes) {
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

    static std::string DebugLog() {
        std::ifstream in(ce::StateFile("debug.log"), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path root_;
};

// UTF-16 LE bytes of a text, with the byte order mark when asked.
inline std::string Utf16Le(std::u16string_view text, bool byteOrderMark = true) {
    std::string bytes = byteOrderMark ? std::string("\xFF\xFE") : std::string();
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}
