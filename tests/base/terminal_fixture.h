// A fresh simulated terminal for each test: its own state folder, removed afterwards, and helpers that write
// and read files on it by their terminal paths.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/fs.h"
#include "platform/terminal.h"

class TerminalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kvbase-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        stateDir = pattern;
        setenv("KVRIM_STATE", stateDir.c_str(), 1);
        setenv("KVRIM_PROFILE", KVRIM_SOURCE_DIR "/examples/terminals/KV_RIM_3_VM.ini", 1);
        ce::ResetTerminal();
        ce::Terminal();
    }
    void TearDown() override { std::filesystem::remove_all(stateDir); }

    static void WriteBytes(const std::u16string& path, const std::string& bytes) {
        ce::File file(path, ce::OpenMode::CreateAlways);
        ASSERT_TRUE(file.IsOpen()) << "cannot create the fixture file";
        ASSERT_EQ(file.Write(bytes.data(), bytes.size()), bytes.size());
    }
    static std::string ReadBytes(const std::u16string& path) {
        ce::File file(path, ce::OpenMode::ReadExisting);
        std::string bytes;
        char chunk[256];
        for (size_t got; (got = file.Read(chunk, sizeof chunk)) > 0;) bytes.append(chunk, got);
        return bytes;
    }
    // UTF-16 little-endian bytes of a text, optionally after the byte order mark.
    static std::string Utf16Le(const std::u16string& text, bool byteOrderMark = true) {
        std::string bytes = byteOrderMark ? std::string("\xFF\xFE", 2) : std::string();
        for (char16_t c : text) {
            bytes += static_cast<char>(c & 0xFF);
            bytes += static_cast<char>(c >> 8);
        }
        return bytes;
    }

    std::string stateDir;
};
