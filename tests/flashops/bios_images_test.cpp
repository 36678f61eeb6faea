// -b through kvrim-worker: where the two BIOS images go, what is refused before the flash is touched, and
// what the parameter block records.
#include "tests/flashops/flashops_fixture.h"

namespace {

// Image 1 fits well inside either image-1 region, 0x8000 or 0x10000 bytes, so only the rows that
// pass their own size1 test the region limits.
constexpr size_t kImage1Size = 0x4000;
// After every successful write, the parameter block's first word must hold exactly this length of
// image 2.
constexpr size_t kImage2Size = 0x2345;

// The two images as they lie on the stick, and the "-b path1:path2" tail naming both. Callers
// append ":hardware" or use the tail in place of "@".
struct BiosFiles {
    std::string image1;
    std::string image2;
    std::string commandTail;  // "-b file1:file2"
};

// Image 1 is the start of the MakeImage sequence. Image 2 is that sequence from byte 1000 on, with
// `banner` pasted over it from offset 100. An empty banner leaves image 2 as made, which is how
// the rows build an image 2 without a banner.
BiosFiles PutBiosFiles(const FlashTerminal& terminal, const std::string& banner, size_t size1 = kImage1Size,
                       size_t size2 = kImage2Size) {
    // Image 2 takes its bytes from further along the same sequence, so that the two images differ.
    BiosFiles files{MakeImage(size1), MakeImage(size2 + 1000).substr(1000), ""};
    files.image2.replace(100, banner.size(), banner);
    // PutFile turns "Install_Bios/bios1.bin" into the terminal path
    // "\Harddisk\Install_Bios\bios1.bin", which the refusal messages below quote.
    std::string path1 = terminal.PutFile("Install_Bios/bios1.bin", files.image1);
    std::string path2 = terminal.PutFile("Install_Bios/bios2.bin", files.image2);
    // The hardware name is not part of the tail, so a row can leave it out to provoke "Missing the
    // Hardwareidentifier".
    files.commandTail = "-b " + path1 + ":" + path2;
    return files;
}

// The place of image 2 follows the hardware name on the command line, not the profile. With "-e" a
// name that does not match the terminal is still accepted, and its place is used.
TEST(BiosImages, Image2GoesWhereTheHardwareNameSays) {
    struct Row {
        const char* profile;
        const char* safety;    // "" or "-e "
        const char* hardware;  // on the command line
        const char* banner;    // in image 2
        // 0x8000 in every row naming KV_RIM_2, 0x10000 for every other name, "SOMETHING_ELSE"
        // included.
        uint32_t image2Address;
        // The number of block bytes the stored checksum covers: 444 for the KV_RIM profile, 1256
        // for the others.
        size_t versionLength;
        // Extra profile overrides. The last row makes the terminal's type unknown, so any image 2
        // passes.
        std::vector<std::string> settings = {};
    };
    const Row rows[] = {
        {"KV_RIM", "", "KV_RIM_2", "BIOS (v3.2.", 0x8000, 444},
        {"KV_RIM_3_VM", "", "KV_RIM_3_VM", "VERSION: VM", 0x10000, 1256},
        {"KV_RIM_3_QX", "", "KV_RIM_3_QX", "VERSION: KV-RIM3", 0x10000, 1256},
        {"KV_RIM_1N_QX", "", "KV_RIM_1N_QX", "VERSION: KV-RIM1N", 0x10000, 1256},
        {"KV_RIM", "-e ", "KV_RIM_3_VM", "BIOS (v3.2.", 0x10000, 444},
        {"KV_RIM_3_VM", "-e ", "KV_RIM_2", "VERSION: VM", 0x8000, 1256},
        {"KV_RIM_3_QX", "-e ", "SOMETHING_ELSE", "VERSION: KV-RIM3", 0x10000, 1256},
        // A terminal of unknown type has no banner: any image 2 passes.
        {"KV_RIM_3_QX", "-e ", "KV_RIM_3_VM", "", 0x10000, 1256, {"bios.text_identifier=KV_RIM_9"}},
    };
    for (const Row& row : rows) {
        // The trace names the row as "profile [-e ]hardware", since one loop runs every row.
        SCOPED_TRACE(std::string(row.profile) + " " + row.safety + row.hardware);
        FlashTerminal terminal(row.profile, row.settings);
        terminal.Boot();
        // Read after Boot, so the expected checksum is computed against the block the worker
        // itself reads.
        std::string paramBefore = terminal.ParamBin();
        BiosFiles files = PutBiosFiles(terminal, row.banner);
        WorkerRun run = terminal.Call(row.safety + files.commandTail + ":" + row.hardware);
        // ASSERT returns from the whole test, so a failed run also skips the rows after it.
        ASSERT_EQ(run.exitCode, 0) << run.out;
        // Image 1 always starts at offset 0 of the flash.
        EXPECT_TRUE(SameBytes(terminal.Nand(0, kImage1Size), files.image1));
        EXPECT_TRUE(SameBytes(terminal.Nand(row.image2Address, kImage2Size), files.image2));
        // Only an image 2 at 0x8000 checks that 0x10000 stays erased. In the 0x10000 layout,
        // 0x8000 lies inside image 1's 64 KiB region, so it is not checked.
        uint32_t otherPlace = row.image2Address == 0x8000 ? 0x10000 : 0x8000;
        if (otherPlace == 0x10000) {
            EXPECT_TRUE(SameBytes(terminal.Nand(otherPlace, 0x100), Erased(0x100)));
        }
        std::string param = terminal.ParamBin();
        // The length word at offset 0 becomes 0x2345, the size of image 2.
        EXPECT_EQ(U32At(param, 0), kImage2Size);
        // The checksum at offset 4 is summed over versionLength bytes, with the checksum field
        // still holding the value of the block before.
        EXPECT_EQ(U16At(param, kChecksumOffset), SealedChecksum(paramBefore, param, row.versionLength));
        // Bytes from 8 on must be untouched; only the length word and the checksum field may
        // change.
        EXPECT_TRUE(SameBytes(param.substr(8), paramBefore.substr(8)));
    }
}

// Every refusal exits with 1, prints exactly its message, and leaves the flash image and the
// parameter block byte for byte as they were.
TEST(BiosImages, RefusalsWriteNothing) {
    struct Row {
        const char* name;
        std::string profile;
        std::vector<std::string> settings;
        std::string banner;
        size_t size1;
        size_t size2;
        std::string commandLine;  // "@" stands for "-b file1:file2"
        std::string expected;
    };
    // Most rows run on this profile and put its own banner into image 2, so only the field under
    // test is wrong.
    const std::string vm = "KV_RIM_3_VM";
    const std::string vmBanner = "VERSION: VM";
    // The region limits follow the place of image 2. For the KV_RIM_2 layout, image 1 gets 0x8000
    // bytes and image 2 gets 0x40000 - 0x8000 = 229376. For the VM layout, image 1 gets 0x10000
    // and image 2 gets 0x30000 = 196608. For the last row, nand.size=131072 comes after Call's 4
    // MiB default, and image 2 at 0x10000 of 0x20000 bytes would end at 0x30000, past the flash.
    const Row rows[] = {
        {"no first file",
         vm,
         {},
         vmBanner,
         kImage1Size,
         kImage2Size,
         "-b :x.bin:KV_RIM_3_VM",
         "ERROR! No filename obtained!"},
        {"no second file",
         vm,
         {},
         vmBanner,
         kImage1Size,
         kImage2Size,
         "-b \\Harddisk\\a.bin",
         "ERROR! Missing the second Filename!"},
        {"no hardware",
         vm,
         {},
         vmBanner,
         kImage1Size,
         kImage2Size,
         "@",
         "ERROR! Missing the Hardwareidentifier!"},
        {"no hardware after -e",
         vm,
         {},
         vmBanner,
         kImage1Size,
         kImage2Size,
         "-e @",
         "ERROR! Missing the Hardwareidentifier!"},
        {"parameter version 5",
         vm,
         {"parameter.version=5"},
         vmBanner,
         kImage1Size,
         kImage2Size,
         "@:KV_RIM_3_VM",
         "ERROR! The bios parameter version 5 is unsupported!"},
        {"other hardware",
         vm,
         {},
         vmBanner,
         kImage1Size,
         kImage2Size,
         "@:KV_RIM_3_QX",
         "ERROR! The expexted bin file is incompatible to the identified Hardware! HW: KV_RIM_3 VM SW: "
         "KV_RIM_3_QX"},
        {"banner of another terminal",
         vm,
         {},
         "VERSION: KV-RIM3",
         kImage1Size,
         kImage2Size,
         "@:KV_RIM_3_VM",
         "ERROR! The bin file is incompatible to the identified Hardware! HW: KV_RIM_3 VM "},
        {"image 2 without the banner",
         "KV_RIM",
         {},
         "",
         kImage1Size,
         kImage2Size,
         "@:KV_RIM_2",
         "ERROR! The bin file is incompatible to the identified Hardware! HW: KV_RIM "},
        {"missing image 1",
         vm,
         {},
         vmBanner,
         kImage1Size,
         kImage2Size,
         "-b \\Harddisk\\none.bin:\\Harddisk\\Install_Bios\\bios2.bin:KV_RIM_3_VM",
         "ERROR! Can't open the bin file \\Harddisk\\none.bin!"},
        {"missing image 2 after -e",
         vm,
         {},
         vmBanner,
         kImage1Size,
         kImage2Size,
         "-e -b \\Harddisk\\Install_Bios\\bios1.bin:\\Harddisk\\none.bin:KV_RIM_3_VM",
         "ERROR! Can't open the bin file \\Harddisk\\none.bin!"},
        {"terminal of unknown type, no hardware name",
         "KV_RIM_3_QX",
         {"bios.text_identifier=KV_RIM_9"},
         "",
         kImage1Size,
         kImage2Size,
         "@:",
         "ERROR! Hardwareidentifier  not supported!\r\n"},
        {"terminal of unknown type, hardware name",
         "KV_RIM_3_QX",
         {"bios.text_identifier=KV_RIM_9"},
         "",
         kImage1Size,
         kImage2Size,
         "@:KV_RIM_3_QX",
         "ERROR! The expexted bin file is incompatible to the identified Hardware! HW:  SW: KV_RIM_3_QX"},
        {"image 1 larger than its region (0x8000)",
         "KV_RIM",
         {},
         "BIOS (v3.2.",
         0x8001,
         kImage2Size,
         "@:KV_RIM_2",
         "ERROR! The bin file \\Harddisk\\Install_Bios\\bios1.bin (32769 bytes) is larger than its flash "
         "region at "
         "0x00000000 (32768 bytes)!"},
        {"image 1 larger than its region (0x10000)",
         vm,
         {},
         vmBanner,
         0x10001,
         kImage2Size,
         "@:KV_RIM_3_VM",
         "ERROR! The bin file \\Harddisk\\Install_Bios\\bios1.bin (65537 bytes) is larger than its flash "
         "region at "
         "0x00000000 (65536 bytes)!"},
        {"image 2 larger than its region at 0x8000",
         "KV_RIM",
         {},
         "BIOS (v3.2.",
         kImage1Size,
         0x38001,
         "@:KV_RIM_2",
         "ERROR! The bin file \\Harddisk\\Install_Bios\\bios2.bin (229377 bytes) is larger than its flash "
         "region at "
         "0x00008000 (229376 bytes)!"},
        {"image 2 larger than its region at 0x10000",
         vm,
         {},
         vmBanner,
         kImage1Size,
         0x30001,
         "@:KV_RIM_3_VM",
         "ERROR! The bin file \\Harddisk\\Install_Bios\\bios2.bin (196609 bytes) is larger than its flash "
         "region at "
         "0x00010000 (196608 bytes)!"},
        {"flash smaller than the images",
         vm,
         {"nand.size=131072"},
         vmBanner,
         kImage1Size,
         0x20000,
         "@:KV_RIM_3_VM",
         "ERROR! The bin file \\Harddisk\\Install_Bios\\bios2.bin does not fit into the flash!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FlashTerminal terminal(row.profile, row.settings);
        terminal.Boot();
        // The whole flash image is taken before the call, so any write at all, even outside the
        // two regions, fails the row.
        std::string flashBefore = terminal.Flash();
        std::string paramBefore = terminal.ParamBin();
        // The files are put on the stick even for rows that spell out their own paths, so a "Can't
        // open" error comes only from the missing name.
        BiosFiles files = PutBiosFiles(terminal, row.banner, row.size1, row.size2);
        // WithFilePath replaces only the first "@"; rows without one run as written.
        WorkerRun run = terminal.Call(WithFilePath(row.commandLine, files.commandTail));
        EXPECT_EQ(run.exitCode, 1);
        // Printed adds "\n" unless the message already ends in one, as the unknown-type row's
        // "\r\n" does.
        EXPECT_EQ(run.out, Printed(row.expected));
        EXPECT_TRUE(SameBytes(terminal.Flash(), flashBefore));
        EXPECT_TRUE(SameBytes(terminal.ParamBin(), paramBefore));
    }
}

// Images that fill their regions to the last byte are written whole, image 2 ending where the next region
// begins; the flash then holds the files' bytes as they lie on the stick.
TEST(BiosImages, ImagesFillingTheirRegionsExactlyAreWritten) {
    // Image 1 is made exactly as large as its region (image2Address bytes), and image 2 runs from
    // image2Address to 0x40000.
    struct Row {
        const char* profile;
        const char* hardware;
        const char* banner;
        uint32_t image2Address;
    };
    const Row rows[] = {
        {"KV_RIM", "KV_RIM_2", "BIOS (v3.2.", 0x8000},
        {"KV_RIM_3_VM", "KV_RIM_3_VM", "VERSION: VM", 0x10000},
        {"KV_RIM_1N_QX", "KV_RIM_1N_QX", "VERSION: KV-RIM1N", 0x10000},
    };
    // The start of the region after image 2. It is also where the logo slots of the QX profile
    // begin in the logo tests.
    constexpr size_t kNextRegion = 0x40000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.profile);
        FlashTerminal terminal(row.profile);
        terminal.Boot();
        // For example, 0x40000 - 0x8000 = 0x38000 bytes for KV_RIM, and 0x30000 for the other two.
        const size_t size2 = kNextRegion - row.image2Address;
        BiosFiles files = PutBiosFiles(terminal, row.banner, row.image2Address, size2);
        WorkerRun run = terminal.Call(files.commandTail + ":" + row.hardware);
        ASSERT_EQ(run.exitCode, 0) << run.out;
        // The bytes are read back from the stick, so the comparison uses exactly what the worker
        // could read.
        const std::string onStick1 = ReadFile(terminal.Stick() / "Install_Bios/bios1.bin");
        const std::string onStick2 = ReadFile(terminal.Stick() / "Install_Bios/bios2.bin");
        ASSERT_EQ(onStick1.size(), row.image2Address);
        ASSERT_EQ(onStick2.size(), size2);
        // The first 0x40000 flash bytes must be image 1 followed directly by image 2, with no gap
        // or padding.
        EXPECT_TRUE(SameBytes(terminal.Nand(0, kNextRegion), onStick1 + onStick2));
        // The first 16 bytes of the next region stay erased: nothing is written past the end of
        // image 2.
        EXPECT_TRUE(SameBytes(terminal.Nand(kNextRegion, 0x10), Erased(0x10)));
        EXPECT_EQ(U32At(terminal.ParamBin(), 0), size2);
        // The worker logs no "flash-fault" event during these writes.
        EXPECT_EQ(terminal.Events().find("flash-fault"), std::string::npos) << terminal.Events();
    }
}

// A sparse file of 1 TiB as either image: holding it in memory would fail before any region check.
TEST(BiosImages, ImageFarLargerThanItsRegionIsRefusedBeforeItIsRead) {
    // Each row holds a file name and the region text its refusal must quote: 64 KiB at 0 for image
    // 1, and 0x30000 at 0x10000 for image 2.
    const std::pair<const char*, const char*> rows[] = {
        {"bios1.bin", "0x00000000 (65536 bytes)"},
        {"bios2.bin", "0x00010000 (196608 bytes)"},
    };
    for (const auto& [name, region] : rows) {
        SCOPED_TRACE(name);
        FlashTerminal terminal("KV_RIM_3_VM");
        terminal.Boot();
        std::string flashBefore = terminal.Flash();
        std::string paramBefore = terminal.ParamBin();
        BiosFiles files = PutBiosFiles(terminal, "VERSION: VM");
        std::error_code error;
        // 1 << 40 = 1099511627776 bytes. On filesystems with sparse files this takes no disk
        // space.
        fs::resize_file(terminal.Stick() / "Install_Bios" / name, uintmax_t{1} << 40, error);
        // GTEST_SKIP returns from the test, so the other row is skipped too.
        if (error) GTEST_SKIP() << "no sparse file of 1 TiB here: " << error.message();
        WorkerRun run = terminal.Call(files.commandTail + ":KV_RIM_3_VM");
        EXPECT_EQ(run.exitCode, 1);
        // The expected text is spelled out here with its "\n", rather than passed through Printed.
        EXPECT_EQ(run.out, std::string("ERROR! The bin file \\Harddisk\\Install_Bios\\") + name +
                               " (1099511627776 bytes) is larger than its flash region at " + region + "!\n");
        EXPECT_TRUE(SameBytes(terminal.Flash(), flashBefore));
        EXPECT_TRUE(SameBytes(terminal.ParamBin(), paramBefore));
    }
}

// After "-e", an image 2 carrying another terminal's banner is not refused. The worker asks
// instead, and either answer ends with exit code 0 and no output.
TEST(BiosImages, ForeignImageAfterMinusEAsksTheUser) {
    for (const std::string answer : {"no", "yes"}) {
        SCOPED_TRACE(answer);
        FlashTerminal terminal("KV_RIM_3_VM");
        terminal.Boot();
        std::string flashBefore = terminal.Flash();
        BiosFiles files = PutBiosFiles(terminal, "VERSION: KV-RIM3");
        // "--answer" supplies the reply to the question box, so the run does not wait for a user.
        WorkerRun run = terminal.Call("-e " + files.commandTail + ":KV_RIM_3_VM", {"--answer", answer});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, "");
        // The event log records the box with its caption, icon, buttons and text, the "\r\n"
        // appearing escaped.
        EXPECT_NE(terminal.Events().find(
                      "box caption=\"Warning\" icon=question buttons=yesno text=\"The bin file is "
                      "incompatible to the identified Hardware!\\r\\nInstall it anyhow?\""),
                  std::string::npos);
        // "no" leaves the whole flash untouched; "yes" writes image 2 at the VM place, 0x10000.
        if (answer == "no") {
            EXPECT_TRUE(SameBytes(terminal.Flash(), flashBefore));
        } else {
            EXPECT_TRUE(SameBytes(terminal.Nand(0x10000, kImage2Size), files.image2));
        }
    }
}

// A write that fails verification exits with 1 and prints the two-language critical message. The
// parameter block is not updated in either case.
TEST(BiosImages, WriteThatDoesNotVerifyIsCritical) {
    struct Row {
        const char* fault;
        std::string expected;
        // Set for a failure in image 2, where image 1 has already been written and verified.
        bool image1Written;
    };
    // The settings make flash verification fail at offset 0 (image 1) or at 65536 = 0x10000 (image
    // 2 in the VM layout).
    const Row rows[] = {
        {"faults.nand_verify=0:6",
         "Kritischer Fehler! \r\nBios1 Bin File kann nicht geschrieben werden!\r\nBitte kontaktieren Sie "
         "Ihren "
         "Service! \r\nCRITICAL ERROR! \r\nCouldn't write Bios1 Bin File! \r\nPlease contact your "
         "Service!\r\n",
         false},
        {"faults.nand_verify=65536:6",
         "Kritischer Fehler! \r\nBios2 Bin File kann nicht geschrieben werden!\r\nBitte kontaktieren Sie "
         "Ihren "
         "Service! \r\nCRITICAL ERROR! \r\nCouldn't write Bios2 Bin File! \r\nPlease contact your "
         "Service!\r\n",
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        FlashTerminal terminal("KV_RIM_3_VM", {row.fault});
        terminal.Boot();
        std::string paramBefore = terminal.ParamBin();
        BiosFiles files = PutBiosFiles(terminal, "VERSION: VM");
        WorkerRun run = terminal.Call(files.commandTail + ":KV_RIM_3_VM");
        EXPECT_EQ(run.exitCode, 1);
        // The output is compared as is, since the message already ends in "\r\n".
        EXPECT_EQ(run.out, row.expected);
        if (row.image1Written) {
            EXPECT_TRUE(SameBytes(terminal.Nand(0, kImage1Size), files.image1));
        }
        // Even after image 1 was written, the block keeps its old length and checksum.
        EXPECT_TRUE(SameBytes(terminal.ParamBin(), paramBefore));
    }
}

}  // namespace
