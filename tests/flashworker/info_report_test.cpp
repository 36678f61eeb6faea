// The information report through kvrim-worker --info.
#include <gtest/gtest.h>

#include <regex>

#include "tests/flashworker/worker_fixture.h"

namespace {

// The report file's UTF-16 little-endian bytes for an ASCII/UTF-8 text of ASCII characters.
std::string Utf16(const std::string& ascii) { return Wide(ascii); }

// The error_code overload yields an empty list instead of throwing when the stick has no info
// directory.
std::vector<fs::path> InfoCopies(const fs::path& stick) {
    std::vector<fs::path> copies;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(stick / "info", ignored)) copies.push_back(entry.path());
    return copies;
}

class InfoReport : public ::testing::Test {
  protected:
    // Appends "--info" and then the extra arguments after it, and runs on the given profile.
    WorkerRun Info(const std::vector<std::string>& options, const std::string& profile = "KV_RIM_3_VM",
                   const std::vector<std::string>& extra = {}) {
        std::vector<std::string> tail = {"--info"};
        tail.insert(tail.end(), extra.begin(), extra.end());
        return terminal_.Run(options, tail, profile);
    }
    WorkerFixture terminal_;
};

TEST_F(InfoReport, DescribesTheTerminalAndStoresTwoCopies) {
    // The extra argument shows up as the report's "Installer V2.15" line, between the HW line and
    // the block.
    WorkerRun run = Info({}, "KV_RIM_3_VM", {"Installer V2.15\r\n"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string expectedStart =
        "Hardwareversion: KV_RIM_3 VM\r\n"
        "BIOS V3.4.13 2014-03-17\r\n"
        "Windows CE 6.0 R3 (Build 3122)\r\n"
        "FPGA V1.06\r\n"
        "SN: KR3VM04711A07300\r\n"
        "HW: KV-RIM3 VM Rev. C\r\n"
        "Installer V2.15\r\n"
        "Bios parameter\r\n"
        "|-Bios param version: 8\r\n"
        "|-Boot params\r\n"
        "| |-Bootmode: 1\r\n"
        "| |-Bootdelay: 3\r\n"
        "| |-Hostname: KVRIM-KR3VM04711\r\n"
        "| |-BootserverIP: C0A8000A\r\n"
        "|-Logo params\r\n"
        "| |-Logo selected: 0\r\n";
    // Only the head of the report is fixed here; the production lines are checked by find and the
    // display lines at the end.
    EXPECT_EQ(run.out.substr(0, expectedStart.size()), expectedStart);
    EXPECT_NE(
        run.out.find("|-Produktion params\r\n| |-Variante: 0x1000000\r\n|-Produktion params ext\r\n"
                     "| |-Extended Serialnumber: 3 1 KR3VM04711\r\n| |----------------------: A 7 300\r\n"),
        std::string::npos);
    const std::string expectedEnd = "Display x size: 800\r\nDisplay y size: 480\r\nBits per Pixel: 16\r\n";
    EXPECT_EQ(run.out.substr(run.out.size() - expectedEnd.size()), expectedEnd);

    // Both files hold the report as UTF-16 without a byte order mark.
    std::string stored = ReadFile(terminal_.Stick() / "kvi_info.txt");
    // kvi_info.txt holds the same text as stdout, converted to UTF-16 by Utf16.
    EXPECT_EQ(stored, Utf16(run.out));
    std::vector<fs::path> copies = InfoCopies(terminal_.Stick());
    // Exactly one copy in info/. Its name carries the serial and a stamp of eight digits beginning
    // "20", then six digits.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(std::regex_match(copies[0].filename().string(),
                                 std::regex(R"(kvi_info_KR3VM04711A07300_20\d{6}_\d{6}\.txt)")))
        << copies[0];
    // The copy holds the same bytes as kvi_info.txt.
    EXPECT_EQ(ReadFile(copies[0]), stored);
}

TEST_F(InfoReport, EmptySerialGivesTheUnknownCopy) {
    // An empty serial prints as "0" and names the copy with "unkwown", spelled as the code
    // expects.
    WorkerRun run = Info({"--set", "parameter.serial_text="});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("| |-Extended Serialnumber: 3 1 0\r\n"), std::string::npos);
    std::vector<fs::path> copies = InfoCopies(terminal_.Stick());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(
        std::regex_match(copies[0].filename().string(), std::regex(R"(kvi_info_unkwown_20\d{6}_\d{6}\.txt)")))
        << copies[0];
}

TEST_F(InfoReport, OlderBlocksAreShownWithTheirStoredVersionAndNoProduction) {
    for (const char* version : {"3", "4"}) {
        SCOPED_TRACE(version);
        std::error_code ignored;
        // The state is removed so that the version override builds a fresh block in each round.
        fs::remove_all(terminal_.State(), ignored);
        WorkerRun run = Info({"--set", std::string("parameter.version=") + version});
        ASSERT_EQ(run.exitCode, 0);
        EXPECT_NE(run.out.find(std::string("|-Bios param version: ") + version + "\r\n"), std::string::npos);
        EXPECT_NE(run.out.find("| |-Bootdelay: 3\r\n| |-Hostname: KVRIM-KR3VM04711\r\n"), std::string::npos);
        // Versions 3 and 4 still show the boot params but no production section at all.
        EXPECT_EQ(run.out.find("Produktion"), std::string::npos);
    }
}

TEST_F(InfoReport, VersionLettersShowWhichArePresent) {
    ASSERT_EQ(Info({}).exitCode, 0);
    // Production versions 1 to 3 at 592+16, 592+22 and 592+32: numbers, then first and second letter.
    std::string block = ReadFile(terminal_.State() / "param.bin");
    // Each version is six bytes: four numbers, then two letters. A NUL letter prints as "0", so
    // bytes 1,2,3,4,NUL,'B' give "1.2.3.4.0B" and 9,0,0,1,NUL,NUL give "9.0.0.1.00".
    const std::pair<size_t, std::string> versions[] = {
        {592 + 16, std::string("\x01\x02\x03\x04\0B", 6)},
        {592 + 22, std::string("\x05\x06\x07\x08"
                               "C\0",
                               6)},
        {592 + 32, std::string("\x09\x00\x00\x01\0\0", 6)},
    };
    for (const auto& [offset, bytes] : versions) block.replace(offset, bytes.size(), bytes);
    // Four bytes between versions 2 and 3. As a little-endian signed value they are -2, which
    // prints as its own line between those two versions.
    block.replace(592 + 28, 4, std::string("\xFE\xFF\xFF\xFF", 4));
    WriteFile(terminal_.State() / "param.bin", block);
    WorkerRun run = Info({});
    EXPECT_NE(run.out.find("| |----------------------: 1.2.3.4.0B\r\n"
                           "| |----------------------: 5.6.7.8.C0\r\n"
                           "| |----------------------: -2\r\n"
                           "| |----------------------: 9.0.0.1.00\r\n"),
              std::string::npos)
        << run.out;
}

TEST_F(InfoReport, BiosVariantsShapeTheFirstLines) {
    struct Row {
        const char* name;
        std::string profile;
        std::vector<std::string> options;
        std::string expectedStart;
    };
    // KV_RIM ignores the line-18 override, OLD_BIOS prints a "WinCE:" line instead of the BIOS
    // lines, and without the BIOS library the report starts with the display lines.
    const Row rows[] = {
        {"KV_RIM has no line 18", "KV_RIM", {"--set", "bios.info.18=FPGA?"}, "Hardwareversion: KV_RIM\r\n"},
        {"older BIOS",
         "OLD_BIOS",
         {"--set", "bios.version_string=CE 5.0"},
         "Hardwareversion: KV-RIM-2\r\nWinCE: CE 5.0\r\nBios parameter\r\n"},
        {"no BIOS library",
         "KV_RIM_3_VM",
         {"--set", "bios.present=0"},
         "Display x size: 800\r\nDisplay y size: 480\r\nBits per Pixel: 16\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::error_code ignored;
        fs::remove_all(terminal_.State(), ignored);
        fs::remove_all(terminal_.Stick() / "info", ignored);
        WorkerRun run = Info(row.options, row.profile);
        ASSERT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out.substr(0, row.expectedStart.size()), row.expectedStart);
        EXPECT_EQ(run.out.find("FPGA?"), std::string::npos);
    }
    // Without the library the report holds the display lines only, and its copy cannot name the terminal.
    std::vector<fs::path> copies = InfoCopies(terminal_.Stick());
    ASSERT_EQ(copies.size(), 1u);
    // The copy left is the one from the row without the BIOS library.
    EXPECT_NE(copies[0].filename().string().find("kvi_info_unkwown_"), std::string::npos);
}

}  // namespace
