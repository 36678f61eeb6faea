// The simulated terminal that every fuzz entry point runs on: one state folder and stick per process, made at
// the first input and removed at exit, and a clock so fast that a timeout of seconds passes in microseconds.
#pragma once
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/clock.h"
#include "platform/text.h"
#include "platform/terminal.h"

namespace fuzz {

constexpr double kFuzzTimeScale = 1e-6;

class FuzzTerminal {
public:
    static FuzzTerminal& Get() {
        static FuzzTerminal terminal;
        return terminal;
    }

    // Writes the input as a file of the stick; returns its terminal path ("\Harddisk\<name>").
    ce::WString WriteStickFile(const std::string& name, const uint8_t* data, size_t size) const {
        std::ofstream out(stick_ / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        return u"\\Harddisk\\" + ce::FromUtf8(name);
    }

    std::filesystem::path StickFolder() const { return stick_; }

private:
    FuzzTerminal() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvrim_fuzz_XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        root_ = pattern;
        stick_ = root_ / "stick";
        std::filesystem::create_directories(stick_);
        ::setenv("KVRIM_STATE", (root_ / "state").c_str(), 1);
        ::setenv("KVRIM_STICK", stick_.c_str(), 1);
        ::setenv("KVRIM_BOX_ANSWER", "no", 1);
        ce::ResetTerminal();
        ce::Terminal();
        ce::SetTimeScale(kFuzzTimeScale);
        std::atexit([] { RemoveAll(); });
    }

    static void RemoveAll() {
        std::error_code ignored;
        std::filesystem::remove_all(Get().root_, ignored);
    }

    std::filesystem::path root_;
    std::filesystem::path stick_;
};

// UTF-16 LE text from the input's byte pairs (an odd last byte is dropped).
inline ce::WString WideFromBytes(const uint8_t* data, size_t size) {
    ce::WString text;
    for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    return text;
}

}  // namespace fuzz
