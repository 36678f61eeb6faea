// A terminal of one model for the flash operation tests: kvrim-worker runs on a fresh state folder and stick,
// and the flash and parameter block they leave behind.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/flashworker/worker_fixture.h"

constexpr size_t kChecksumOffset = 4;

class FlashTerminal : public WorkerFixture {
  public:
    // `settings`: profile overrides ("section.key=value") for every run, e.g. the parameter block's version.
    explicit FlashTerminal(std::string profile, std::vector<std::string> settings = {})
        : profile_(std::move(profile)), settings_(std::move(settings)) {}

    // Creates the terminal's flash and parameter block with a call that does nothing.
    void Boot() const { EXPECT_EQ(Call("").exitCode, 0); }

    WorkerRun Call(const std::string& commandLine, const std::vector<std::string>& extraOptions = {}) const {
        // A flash of 4 MiB holds every region that the operations write and keeps the comparisons quick.
        std::vector<std::string> options = {"--set", "nand.size=4194304"};
        for (const std::string& setting : settings_) options.insert(options.end(), {"--set", setting});
        options.insert(options.end(), extraOptions.begin(), extraOptions.end());
        return Worker(commandLine, options, profile_);
    }

    // Puts a file on the stick ("folder/name") and gives its terminal path.
    std::string PutFile(const std::string& name, const std::string& bytes) const {
        WriteFile(Stick() / name, bytes);
        std::string path = "\\Harddisk\\" + name;
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    }

    std::string Flash() const { return ReadFile(State() / "nand.img"); }
    void SetParam(const std::string& block) const { WriteFile(State() / "param.bin", block); }
    std::string Events() const { return ReadFile(State() / "events.log"); }

  private:
    std::string profile_;
    std::vector<std::string> settings_;
};

// The command line of a table row, its "@" (if any) standing for the file's terminal path.
inline std::string WithFilePath(std::string commandLine, const std::string& path) {
    size_t at = commandLine.find('@');
    if (at != std::string::npos) commandLine.replace(at, 1, path);
    return commandLine;
}

// What kvrim-worker prints for a returned text: the text, and a line end unless it has one.
inline std::string Printed(const std::string& text) {
    return text.empty() || text.back() == '\n' ? text : text + "\n";
}

inline std::string Erased(size_t length) { return std::string(length, '\xFF'); }

// Compares flash contents without printing them: a mismatch names its first differing offset.
inline ::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    return ::testing::AssertionFailure() << "lengths " << actual.size() << " and " << expected.size()
                                         << ", first difference at offset " << at;
}

inline void PutU32(std::string& bytes, size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<char>(value >> (8 * i));
}

inline uint16_t U16At(const std::string& bytes, size_t offset) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes.at(offset)) |
                                 static_cast<uint8_t>(bytes.at(offset + 1)) << 8);
}

// The checksum that a flash operation stores: the complement of the byte sum over `length` bytes of the new
// block, summed while the checksum field still held the value of the block it read.
inline uint16_t SealedChecksum(const std::string& before, const std::string& after, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i) {
        bool checksumByte = i == kChecksumOffset || i == kChecksumOffset + 1;
        sum += static_cast<uint8_t>(checksumByte ? before.at(i) : after.at(i));
    }
    return static_cast<uint16_t>(~sum);
}
