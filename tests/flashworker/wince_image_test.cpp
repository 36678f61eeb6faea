// -w and the file search, through kvrim-worker runs (the real library) and, for the search, directly.
#include <gtest/gtest.h>

#include <optional>

#include "flashworker/worker.h"
#include "platform/terminal.h"
#include "tests/flashworker/worker_fixture.h"

namespace {

// Images are searched and written in parts of 0x80000 bytes. Part 1 therefore starts at 0x340000 +
// 0x80000 = 0x3C0000, the address the log check at 549 expects.
constexpr size_t kPart = 0x80000;
constexpr size_t kImageStart = 0x340000;
// The image path, then ":" and the hardware name that the terminal must match.
const std::string kImageCommand = "-w \\Harddisk\\Install_CE\\nk.bin:KV_RIM_3_VM";
// The identifier as UTF-16 little-endian bytes, the form -w looks for in the image.
const std::string kImageText = Wide("KV_RIM_3 VM");

class FileSearch : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("KVRIM_STATE", terminal_.State().c_str(), 1);
        setenv("KVRIM_PROFILE",
               (std::string(KVRIM_SOURCE_DIR) + "/examples/terminals/KV_RIM_3_VM.ini").c_str(), 1);
        setenv("KVRIM_SET", "nand.size=8388608", 1);
        // The stick stands for \Harddisk, so Search writes to Stick()/image.bin and searches
        // \Harddisk\image.bin.
        setenv("KVRIM_STICK", terminal_.Stick().c_str(), 1);
        setenv("KVRIM_LIB_PATH", KVRIM_LIB_DIR, 1);
        // Resets the in-process terminal so it takes up the settings just placed in the
        // environment.
        ce::ResetTerminal();
    }
    int Search(const std::string& content, const std::u16string& text, int width) {
        WriteFile(terminal_.Stick() / "image.bin", content);
        return flashworker::FileContainsText(u"\\Harddisk\\image.bin", text, width);
    }
    WorkerFixture terminal_;
};

TEST_F(FileSearch, FindsTheTextWhereverItLies) {
    struct Row {
        const char* name;
        std::string content;
        std::u16string text;
        int width;
        int expected;
    };
    const std::string ascii = "VERSION: VM";
    // The "across parts" rows place the text over a part boundary. Width 2 matches the text as
    // UTF-16 and width 1 as 8-bit bytes. "KV_RIM" is found only when a NUL of the same width
    // follows it. An empty text is found in any non-empty file but not in an empty one.
    const Row rows[] = {
        {"at the start", MakeImage(kPart * 2, kImageText, 0), u"KV_RIM_3 VM", 2, 1},
        {"across parts 0 and 1", MakeImage(kPart * 2, kImageText, kPart - 7), u"KV_RIM_3 VM", 2, 1},
        {"across parts 2 and 3", MakeImage(kPart * 4, kImageText, 3 * kPart - 21), u"KV_RIM_3 VM", 2, 1},
        {"at the very end", MakeImage(kPart + 100, kImageText, kPart + 100 - kImageText.size()),
         u"KV_RIM_3 VM", 2, 1},
        {"absent", MakeImage(kPart * 3), u"KV_RIM_3 VM", 2, 0},
        {"one byte short", MakeImage(kPart * 2, kImageText.substr(0, 21), kPart - 3), u"KV_RIM_3 VM", 2, 0},
        {"8-bit across parts", MakeImage(kPart * 2, ascii, kPart - 5), u"VERSION: VM", 1, 1},
        {"8-bit text is not found in wide form", MakeImage(kPart, Wide(ascii), 10), u"VERSION: VM", 1, 0},
        {"KV_RIM must end", MakeImage(kPart, Wide("KV_RIM_2"), 10), u"KV_RIM", 2, 0},
        {"KV_RIM ended", MakeImage(kPart, Wide("KV_RIM") + std::string(2, '\0'), 10), u"KV_RIM", 2, 1},
        {"KV_RIM 8-bit must end", MakeImage(kPart, "KV_RIM_2", 10), u"KV_RIM", 1, 0},
        {"KV_RIM 8-bit ended", MakeImage(kPart, std::string("KV_RIM") + '\0', 10), u"KV_RIM", 1, 1},
        {"empty text", MakeImage(10), u"", 2, 1},
        {"empty file", "", u"", 2, 0},
        {"file shorter than the text", "K", u"KV_RIM_3 VM", 2, 0},
    };
    for (const Row& row : rows) EXPECT_EQ(Search(row.content, row.text, row.width), row.expected) << row.name;
}

TEST_F(FileSearch, MissingFileCountsAsFound) {
    // A file that cannot be opened counts as found (1), not as a mismatch.
    EXPECT_EQ(flashworker::FileContainsText(u"\\Harddisk\\missing.bin", u"KV_RIM_3 VM", 2), 1);
}

// -w through kvrim-worker.
class WinceImage : public ::testing::Test {
  protected:
    void PutImage(const std::string& image) { WriteFile(terminal_.Stick() / "Install_CE" / "nk.bin", image); }
    // Boots the terminal with a first harmless call, so that the flash and block exist to compare with.
    void BootWith(const std::vector<std::string>& options) {
        std::error_code ignored;
        fs::remove_all(terminal_.State(), ignored);
        // An empty command line only boots the terminal, creating the flash and the block.
        ASSERT_EQ(terminal_.Worker("", options).exitCode, 0);
        // The block must exist at its full 1256 bytes before anything is compared with it.
        ASSERT_EQ(terminal_.ParamBin().size(), 1256u);
        // Two parts from the image start are all that later comparisons cover.
        flashBefore_ = terminal_.Nand(kImageStart, 2 * kPart);
        paramBefore_ = terminal_.ParamBin();
    }
    void ExpectNothingWritten(const std::string& why) {
        EXPECT_TRUE(terminal_.Nand(kImageStart, 2 * kPart) == flashBefore_) << why;
        EXPECT_TRUE(terminal_.ParamBin() == paramBefore_) << why;
    }
    WorkerFixture terminal_;
    std::string flashBefore_;
    std::string paramBefore_;
};

TEST_F(WinceImage, WritesThePartsAndRecordsTheImage) {
    struct Row {
        size_t size;
        bool secondPart;
    };
    // kPart fills exactly one part, and kPart + 1 needs a second one. The largest size spans four
    // parts, though the log checks cover only parts 0 and 1.
    for (const Row& row : {Row{kPart, false}, Row{kPart + 1, true}, Row{3 * kPart + 4321, true}}) {
        SCOPED_TRACE(row.size);
        BootWith({});
        std::string image = MakeImage(row.size, kImageText, 100);
        PutImage(image);
        WorkerRun run = terminal_.Worker(kImageCommand);
        ASSERT_EQ(run.exitCode, 0) << run.out;
        // A successful -w prints nothing.
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(terminal_.Nand(kImageStart, row.size) == image);

        std::string block = terminal_.ParamBin();
        uint32_t sum = 0;
        for (char c : image) sum += static_cast<uint8_t>(c);
        // The block records the image start at 108, a fixed value at 112, the size at 116 and the
        // byte sum of the image at 120. The sum of unsigned bytes wraps modulo 2^32.
        EXPECT_EQ(U32At(block, 108), 0x340000u);
        EXPECT_EQ(U32At(block, 112), 0x3014FFF1u);
        EXPECT_EQ(U32At(block, 116), row.size);
        EXPECT_EQ(U32At(block, 120), sum);
        std::string summed = block;
        // The block checksum follows the same rule as in parameter_block_test: the sum is taken
        // with the old checksum still in bytes 4-5.
        summed.replace(4, 2, paramBefore_.substr(4, 2));
        uint32_t blockSum = 0;
        for (char c : summed) blockSum += static_cast<uint8_t>(c);
        EXPECT_EQ(uint32_t{static_cast<uint8_t>(block[4])} | uint32_t{static_cast<uint8_t>(block[5])} << 8,
                  ~blockSum & 0xFFFF);

        std::string log = terminal_.DebugLog();
        EXPECT_NE(log.find("write to NAND part 0 at 0x00340000"), std::string::npos);
        EXPECT_EQ(log.find("write to NAND part 1 at 0x003c0000") != std::string::npos, row.secondPart);
        EXPECT_NE(log.find("write bios parameter"), std::string::npos);
    }
}

TEST_F(WinceImage, RefusesWhatDoesNotFitAndWritesNothing) {
    struct Row {
        const char* name;
        std::optional<std::string> image;  // none: no file
        std::string commandLine;
        std::vector<std::string> options;
        std::string expected;
    };
    const std::string good = MakeImage(kPart, kImageText, 64);
    // Only the wide identifier counts, so an 8-bit copy is refused. A 4194304-byte flash leaves
    // 0xC0000 bytes from 0x340000, far below 5 parts. The size is refused before the identifier is
    // searched. With -e and "yes", an empty file is still refused.
    const Row rows[] = {
        {"no hardware name",
         good,
         "-w \\Harddisk\\Install_CE\\nk.bin",
         {},
         "ERROR! Missing the Hardwareidentifier!"},
        {"other hardware",
         good,
         "-w \\Harddisk\\Install_CE\\nk.bin:KV_RIM_3_QX",
         {},
         "ERROR! The expected bin file is incompatible to the identified Hardware! HW: KV_RIM_3 VM SW: "
         "KV_RIM_3_QX"},
        {"image without the text",
         MakeImage(kPart, Wide("KV_RIM_3 QX"), 64),
         kImageCommand,
         {},
         "ERROR! The bin file is incompatible to the identified Hardware! HW: KV_RIM_3 VM "},
        {"8-bit text only",
         MakeImage(kPart, "KV_RIM_3 VM", 64),
         kImageCommand,
         {},
         "ERROR! The bin file is incompatible to the identified Hardware! HW: KV_RIM_3 VM "},
        {"missing file",
         std::nullopt,
         kImageCommand,
         {},
         "ERROR! Can't open the bin file \\Harddisk\\Install_CE\\nk.bin!"},
        {"unsupported block",
         good,
         kImageCommand,
         {"--set", "parameter.version=6"},
         "ERROR! The bios parameter version 6 is unsupported!"},
        {"flash too small",
         MakeImage(5 * kPart, kImageText, 64),
         kImageCommand,
         {"--set", "nand.size=4194304"},
         "ERROR! The Windows CE bin file \\Harddisk\\Install_CE\\nk.bin does not fit into the flash!"},
        {"too large, and made for another terminal: the size is checked first",
         MakeImage(5 * kPart, Wide("KV_RIM_3 QX"), 64),
         kImageCommand,
         {"--set", "nand.size=4194304"},
         "ERROR! The Windows CE bin file \\Harddisk\\Install_CE\\nk.bin does not fit into the flash!"},
        {"empty file",
         std::string(),
         "-e -w \\Harddisk\\Install_CE\\nk.bin",
         {"--answer", "yes"},
         "ERROR! The Windows CE bin file is empty!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BootWith(row.options);
        std::error_code ignored;
        // BootWith does not clear the stick, so the previous row's image is removed; the nullopt
        // row then has no file.
        fs::remove(terminal_.Stick() / "Install_CE" / "nk.bin", ignored);
        if (row.image) PutImage(*row.image);
        WorkerRun run = terminal_.Worker(row.commandLine, row.options);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, row.expected + "\n");
        ExpectNothingWritten(row.name);
    }
}

// A sparse file of 1 TiB: searching it for the identifier would read all of it before the size refuses it.
TEST_F(WinceImage, ImageFarLargerThanTheFlashIsRefusedBeforeItIsRead) {
    BootWith({});
    PutImage("");
    std::error_code error;
    // resize_file creates a sparse file. If the filesystem refuses 1 TiB, the test is skipped
    // rather than failed.
    fs::resize_file(terminal_.Stick() / "Install_CE" / "nk.bin", uintmax_t{1} << 40, error);
    if (error) GTEST_SKIP() << "no sparse file of 1 TiB here: " << error.message();
    WorkerRun run = terminal_.Worker(kImageCommand);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out,
              "ERROR! The Windows CE bin file \\Harddisk\\Install_CE\\nk.bin does not fit into the flash!\n");
    ExpectNothingWritten("1 TiB image");
}

TEST_F(WinceImage, TruncatedParameterBlockIsRefused) {
    BootWith({});
    PutImage(MakeImage(kPart, kImageText, 64));
    // Cut before the version field: the block reads as version 0.
    WriteFile(terminal_.State() / "param.bin", paramBefore_.substr(0, 6));
    WorkerRun run = terminal_.Worker(kImageCommand);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "ERROR! The bios parameter version 0 is unsupported!\n");
    EXPECT_TRUE(terminal_.Nand(kImageStart, 2 * kPart) == flashBefore_);
    // The refusal leaves the cut block as it was, without rewriting it.
    EXPECT_EQ(terminal_.ParamBin().size(), 6u);
}

TEST_F(WinceImage, WithoutSafetyChecksTheUserDecides) {
    const std::string foreign = MakeImage(kPart + 10, Wide("KV_RIM_1N QX"), 64);
    BootWith({});
    PutImage(foreign);
    // With -e, a missing hardware name is not refused, and declining ends with exit 0 and nothing
    // written. The question goes to events.log, and the incompatibility goes to the debug log
    // instead of the output.
    WorkerRun declined = terminal_.Worker("-e -w \\Harddisk\\Install_CE\\nk.bin", {"--answer", "no"});
    EXPECT_EQ(declined.exitCode, 0);
    EXPECT_EQ(declined.out, "");
    ExpectNothingWritten("declined");
    std::string events = ReadFile(terminal_.State() / "events.log");
    EXPECT_NE(events.find("Install it anyhow?"), std::string::npos);
    EXPECT_NE(terminal_.DebugLog().find("ERROR! The bin file is incompatible to the identified Hardware!"),
              std::string::npos);

    WorkerRun accepted =
        terminal_.Worker("-e -w \\Harddisk\\Install_CE\\nk.bin:KV_RIM_1N_QX", {"--answer", "yes"});
    EXPECT_EQ(accepted.exitCode, 0) << accepted.out;
    // Once the user agrees, the foreign image is written and its size recorded at 116.
    EXPECT_TRUE(terminal_.Nand(kImageStart, foreign.size()) == foreign);
    EXPECT_EQ(U32At(terminal_.ParamBin(), 116), foreign.size());
}

TEST_F(WinceImage, PartThatNeverVerifiesIsCriticalAndLeavesTheBlock) {
    // Every run takes its own --set, so the fault is given to both the boot and the -w run. It
    // spoils six read-backs of part 1 at 0x3C0000.
    BootWith({"--set", "faults.nand_verify=0x3C0000:6"});
    std::string image = MakeImage(2 * kPart, kImageText, 64);
    PutImage(image);
    WorkerRun run = terminal_.Worker(kImageCommand, {"--set", "faults.nand_verify=0x3C0000:6"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(
        run.out,
        "Kritischer Fehler! \r\nCE-Bin-File kann nicht geschrieben werden!\r\nBitte kontaktieren Sie Ihren "
        "Service! \r\nCRITICAL ERROR! \r\nCouldn't write CE-Bin-File! \r\nPlease contact your Service!\r\n");
    // Unlike the FPGA case, the block stays unchanged, while part 0 is already in the flash.
    EXPECT_TRUE(terminal_.ParamBin() == paramBefore_);
    EXPECT_TRUE(terminal_.Nand(kImageStart, kPart) == image.substr(0, kPart));
}

TEST_F(WinceImage, PartThatVerifiesOnTheSixthAttemptIsWritten) {
    // Five spoiled read-backs still verify, as in nand_flash_test, so the image is recorded.
    BootWith({"--set", "faults.nand_verify=0x340000:5"});
    std::string image = MakeImage(kPart, kImageText, 64);
    PutImage(image);
    WorkerRun run = terminal_.Worker(kImageCommand, {"--set", "faults.nand_verify=0x340000:5"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(U32At(terminal_.ParamBin(), 116), kPart);
}

class RegistryBackup : public WinceImage {
  protected:
    // Copies the sample backuprestorewpreg.exe into the stick's Backup folder and puts a valid
    // image in place for every test.
    void SetUp() override {
        fs::create_directories(terminal_.Stick() / "Backup");
        fs::copy_file(fs::path(KVRIM_BIN_DIR) / ".." / "share" / "sample" / "backuprestorewpreg.exe",
                      terminal_.Stick() / "Backup" / "backuprestorewpreg.exe");
        PutImage(MakeImage(kPart, kImageText, 64));
    }
    fs::path Stored(const std::string& name) const {
        // The stored copy is named after the terminal name: name + "_wpregbackup.dat".
        return terminal_.Stick() / "Backup" / (name + "_wpregbackup.dat");
    }
    const std::string guidanceKey_ = "registry.keys=Software\\Brevik\\Wayplot";
};

TEST_F(RegistryBackup, TerminalsWithTheGuidanceKeySaveItFirst) {
    struct Row {
        const char* mode;
        std::vector<std::string> name;
        const char* stored;  // null: no backup
    };
    // Modes 0 and 3 store a backup; 1 and 4 do not. Mode 3 without --name stores it as "unknown".
    const Row rows[] = {
        {"0", {"--name", "KR3VM04711A07300"}, "KR3VM04711A07300"},
        {"3", {}, "unknown"},
        {"1", {"--name", "KR3VM04711A07300"}, nullptr},
        {"4", {}, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        std::error_code ignored;
        // The state is removed so that each mode boots a fresh terminal.
        fs::remove_all(terminal_.State(), ignored);
        std::vector<std::string> options = {"--mode", row.mode, "--set", guidanceKey_};
        options.insert(options.end(), row.name.begin(), row.name.end());
        WorkerRun run = terminal_.Worker(kImageCommand, options);
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_EQ(run.err.find("registry backup stored") != std::string::npos, row.stored != nullptr)
            << run.err;
        if (row.stored) {
            EXPECT_TRUE(fs::exists(Stored(row.stored)));
            // The stored copy is removed so that the next row starts without one.
            fs::remove(Stored(row.stored));
        }
        // wpregbackup.dat on the stick root is not left behind after a new backup is stored.
        EXPECT_FALSE(fs::exists(terminal_.Stick() / "wpregbackup.dat"));
        // The image is still written and recorded after the backup.
        EXPECT_EQ(U32At(terminal_.ParamBin(), 116), kPart);
    }
}

TEST_F(RegistryBackup, NoKeyNoBackup) {
    // Mode 0 and a name are not enough; without the registry key nothing is stored.
    WorkerRun run = terminal_.Worker(kImageCommand, {"--mode", "0", "--name", "X"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.err.find("registry backup stored"), std::string::npos);
    EXPECT_FALSE(fs::exists(Stored("X")));
    EXPECT_FALSE(fs::exists(terminal_.Stick() / "wpregbackup.dat"));
}

TEST_F(RegistryBackup, ExistingStoredCopyIsKeptAndNotReported) {
    WriteFile(Stored("X"), "older backup");
    WorkerRun run = terminal_.Worker(kImageCommand, {"--mode", "0", "--name", "X", "--set", guidanceKey_});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.err.find("registry backup stored"), std::string::npos);
    // An existing copy is neither overwritten nor reported.
    EXPECT_EQ(ReadFile(Stored("X")), "older backup");
    EXPECT_TRUE(fs::exists(terminal_.Stick() / "wpregbackup.dat"));
}

}  // namespace
