// -l through kvrim-worker on 800 x 480 x 16 displays: which slot a logo takes, what lands in the flash and
// what the parameter block keeps, by its version.
#include "tests/flashops/flashops_fixture.h"

namespace {

// Offset of the word holding the selected slot's index.
constexpr size_t kSelected = 148;
// Bases of five arrays of 32-bit words, one per slot field. Each array holds six slots: 152 + 6 *
// 4 = 176. A slot's field is read at base + 4 * index.
constexpr size_t kStart = 152, kSize = 176, kWidth = 200, kHeight = 224, kDepth = 248;
// 800 x 480 pixels at 16 bits, 2 bytes each.
constexpr uint32_t kDisplayBytes = 800 * 2 * 480;  // 768000

struct Slot {
    uint32_t start = 0, size = 0, width = 0, height = 0, depth = 0;
    // Lets EXPECT_EQ compare whole slots.
    bool operator==(const Slot& other) const {
        return start == other.start && size == other.size && width == other.width && height == other.height &&
               depth == other.depth;
    }
};

// Lets gtest print a mismatching slot, with its start in hex; std::dec is restored so the other
// numbers print in decimal.
std::ostream& operator<<(std::ostream& out, const Slot& slot) {
    return out << "{start 0x" << std::hex << slot.start << std::dec << ", size " << slot.size << ", "
               << slot.width << " x " << slot.height << " x " << slot.depth << "}";
}

// Gathers slot `index` from the five arrays. U32At throws if the block is shorter than the offset
// read.
Slot SlotAt(const std::string& param, size_t index) {
    return {U32At(param, kStart + 4 * index), U32At(param, kSize + 4 * index),
            U32At(param, kWidth + 4 * index), U32At(param, kHeight + 4 * index),
            U32At(param, kDepth + 4 * index)};
}

// The inverse of SlotAt, writing each field into its own array.
void PutSlot(std::string& param, size_t index, const Slot& slot) {
    PutU32(param, kStart + 4 * index, slot.start);
    PutU32(param, kSize + 4 * index, slot.size);
    PutU32(param, kWidth + 4 * index, slot.width);
    PutU32(param, kHeight + 4 * index, slot.height);
    PutU32(param, kDepth + 4 * index, slot.depth);
}

// The slots to set, by index, and the selected index. Slots not listed keep what Boot left.
struct SlotTable {
    std::vector<std::pair<size_t, Slot>> slots;
    uint32_t selected = 0;
};

// Boots the terminal and stores the given slot table in its parameter block.
void PrepareSlots(const FlashTerminal& terminal, const SlotTable& table) {
    terminal.Boot();
    std::string param = terminal.ParamBin();
    // The selected word is written even for an empty table, so every row starts from a known
    // selection.
    for (const auto& [index, slot] : table.slots) PutSlot(param, index, slot);
    PutU32(param, kSelected, table.selected);
    // The edited block replaces param.bin before the logo call, so the worker reads this table.
    terminal.SetParam(param);
}

// A logo call: "@" in the command line stands for the logo file's path; with `fromMemory` the pixels go as
// logo pixels in memory.
WorkerRun WriteLogo(const FlashTerminal& terminal, const std::string& commandLine, const std::string& pixels,
                    bool fromMemory) {
    // The file and memory paths differ in how the pixels reach the worker, not in the command
    // line's numbers.
    std::string line = commandLine;
    if (fromMemory) {
        // In memory mode the command line is passed unchanged; an "@" in it would not be replaced.
        WriteFile(terminal.Dir() / "pixels.bin", pixels);
        return terminal.Call(line, {"--pixels", (terminal.Dir() / "pixels.bin").string()});
    }
    size_t at = line.find('@');
    // Only the first "@" becomes the logo's terminal path on the stick.
    if (at != std::string::npos) line.replace(at, 1, terminal.PutFile("Install_Logo/logo.bin", pixels));
    return terminal.Call(line);
}

// A slot at the start of the QX logo area, 0x40000, sized for the 800 x 480 x 16 display.
const Slot kDisplaySlot{0x40000, kDisplayBytes, 800, 480, 16};
// A 320 x 240 x 16 slot: 320 * 240 * 2 = 153600 bytes.
const Slot kSmallSlot{0x40000, 153600, 320, 240, 16};

// Each row gives the slot the worker must pick, its fields afterwards, and the selected index.
// Every other slot must be unchanged, and the pixels must land at the chosen slot's start and stop
// at its end.
TEST(BootLogo, SlotIsChosenAndWritten) {
    struct Row {
        const char* name;
        std::string profile;
        SlotTable before;
        std::string commandLine;
        bool fromMemory;
        size_t chosen;
        Slot expected;
        uint32_t selected;
    };
    const std::string qx = "KV_RIM_3_QX";
    // A new slot follows the one before it. For example, slot 1 behind a display slot starts at
    // 0x40000 + 768000 = 0xFB800. On the VM profile the logo area, and so slot 0, starts at
    // 0x150000. Rebuilding or reusing a display-sized slot resets the selection to it, while a
    // reused or added slot of another size keeps the old selection. Depth 8 at display size is
    // stored as 16 and selects slot 0; depth 4 keeps 4 and the selection 2.
    const Row rows[] = {
        {"empty table, file: slot 0 rebuilt", qx, {}, "-l @", false, 0, kDisplaySlot, 0},
        {"empty table, file, behind the FPGA",
         "KV_RIM_3_VM",
         {},
         "-l @",
         false,
         0,
         {0x150000, kDisplayBytes, 800, 480, 16},
         0},
        {"file name ends at a blank", qx, {}, "-l @ 1 2 3", false, 0, kDisplaySlot, 0},
        {"empty table, 480 800 16 in memory", qx, {{}, 3}, "-l 480 800 16", true, 0, kDisplaySlot, 0},
        {"slot 0 taken, 240 320 16: new slot 1 behind it",
         qx,
         {{{0, kDisplaySlot}}, 2},
         "-l 240 320 16",
         true,
         1,
         {0x40000 + kDisplayBytes, 153600, 320, 240, 16},
         2},
        {"used slot fitting the display is reused and selected",
         qx,
         {{{0, kSmallSlot}, {1, {0x40000 + 153600, kDisplayBytes, 800, 480, 16}}}, 0},
         "-l @",
         false,
         1,
         {0x40000 + 153600, kDisplayBytes, 800, 480, 16},
         1},
        {"used slot of the requested size is reused",
         qx,
         {{{0, kSmallSlot}}, 3},
         "-l 240 320 16",
         true,
         0,
         kSmallSlot,
         3},
        {"nothing fits: slot 0 rebuilt for the display",
         qx,
         {{{0, kSmallSlot}}, 4},
         "-l @",
         false,
         0,
         kDisplaySlot,
         0},
        {"memory without numbers: slot 0 rebuilt",
         qx,
         {{{0, kSmallSlot}}, 4},
         "-l",
         true,
         0,
         kDisplaySlot,
         0},
        {"new slot of display size takes the display's depth",
         qx,
         {{}, 2},
         "-l 480 800 8",
         true,
         0,
         kDisplaySlot,
         0},
        {"new slot of display size in a palette mode",
         qx,
         {{}, 2},
         "-l 480 800 4",
         true,
         0,
         {0x40000, kDisplayBytes, 800, 480, 4},
         2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FlashTerminal terminal(row.profile);
        PrepareSlots(terminal, row.before);
        std::string paramBefore = terminal.ParamBin();
        // Always a display's worth of pixels. A smaller slot takes only its first expected.size
        // bytes.
        std::string pixels = MakeImage(kDisplayBytes);
        WorkerRun run = WriteLogo(terminal, row.commandLine, pixels, row.fromMemory);
        ASSERT_EQ(run.exitCode, 0) << run.out;
        std::string param = terminal.ParamBin();
        EXPECT_EQ(SlotAt(param, row.chosen), row.expected);
        EXPECT_EQ(U32At(param, kSelected), row.selected);
        // Six slots, matching the size of the five arrays.
        for (size_t other = 0; other < 6; ++other) {
            if (other != row.chosen) {
                EXPECT_EQ(SlotAt(param, other), SlotAt(paramBefore, other)) << "slot " << other;
            }
        }
        // After a logo write the checksum covers 1256 bytes, with the old checksum field in the
        // sum.
        EXPECT_EQ(U16At(param, kChecksumOffset), SealedChecksum(paramBefore, param, 1256));
        // The 16 bytes after the slot stay erased, so the write stops exactly at the slot's end.
        EXPECT_TRUE(SameBytes(terminal.Nand(row.expected.start, row.expected.size + 16),
                              pixels.substr(0, row.expected.size) + Erased(16)));
    }
}

// The version of the parameter block decides how many bytes the checksum covers and whether the
// selection moves. Version 5 leaves the block byte for byte unchanged, yet the pixels are still
// written.
TEST(BootLogo, OlderBlocksKeepTheirSelection) {
    struct Row {
        int version;
        size_t checksumLength;  // 0: the block is not written
        uint32_t selected;
    };
    // Each row is version, checksum length and selection afterwards. Only version 8 selects the
    // reused slot 1; versions 7, 4 and 3 keep 0.
    const Row rows[] = {{8, 1256, 1}, {7, 1104, 0}, {4, 444, 0}, {3, 432, 0}, {5, 0, 0}};
    const Slot displaySlot{0x40000 + 153600, kDisplayBytes, 800, 480, 16};
    for (const Row& row : rows) {
        SCOPED_TRACE("version " + std::to_string(row.version));
        FlashTerminal terminal("KV_RIM_3_QX", {"parameter.version=" + std::to_string(row.version)});
        // Slot 1 has the display's dimensions but a size of 1. After the write its size must read
        // kDisplayBytes (checked at 557).
        PrepareSlots(terminal, {{{0, kSmallSlot}, {1, {displaySlot.start, 1, 800, 480, 16}}}, 0});
        std::string paramBefore = terminal.ParamBin();
        std::string pixels = MakeImage(kDisplayBytes);
        WorkerRun run = WriteLogo(terminal, "-l @", pixels, false);
        ASSERT_EQ(run.exitCode, 0) << run.out;
        // The pixels go to slot 1's start for every version, 5 included.
        EXPECT_TRUE(SameBytes(terminal.Nand(displaySlot.start, kDisplayBytes), pixels));
        std::string param = terminal.ParamBin();
        if (row.checksumLength == 0) {
            EXPECT_TRUE(SameBytes(param, paramBefore));
            continue;
        }
        EXPECT_EQ(SlotAt(param, 1), displaySlot);
        EXPECT_EQ(SlotAt(param, 0), kSmallSlot);
        EXPECT_EQ(U32At(param, kSelected), row.selected);
        EXPECT_EQ(U16At(param, kChecksumOffset), SealedChecksum(paramBefore, param, row.checksumLength));
    }
}

// Every failure exits with 1 and leaves the parameter block unchanged. Only the verification
// failures leave written bytes in the flash.
TEST(BootLogo, FailuresLeaveTheSlotTable) {
    struct Row {
        const char* name;
        std::string profile;
        std::vector<std::string> settings;
        SlotTable before;
        std::string commandLine;
        bool fromMemory;
        size_t pixelBytes;
        std::string expected;
        bool flashUnchanged;
    };
    const std::string qx = "KV_RIM_3_QX";
    // The numbers behind the messages: a free slot 1000 x 1000 x 16 needs 2000000 bytes. Slot 2
    // behind 0x20B800 starts at 0x20B800 + 768000 = 0x2C7000, and 0x340000 - 0x2C7000 = 495616
    // bytes remain. A flash of 1 MiB ends before 0x150000. A verification failure at 786432 =
    // 0xC0000 lies 0x80000 bytes into slot 0.
    const Row rows[] = {
        {"no file name", qx, {}, {}, "-l", false, kDisplayBytes, "ERROR! No filename obtained!", true},
        {"missing file",
         qx,
         {},
         {},
         "-l \\Harddisk\\none.bin",
         false,
         kDisplayBytes,
         "ERROR! Cant open the logo bin file \\Harddisk\\none.bin!",
         true},
        {"file one byte short of the slot",
         qx,
         {},
         {},
         "-l @",
         false,
         kDisplayBytes - 1,
         "ERROR! The logo bin file \\Harddisk\\Install_Logo\\logo.bin holds 767999 bytes, the logo slot "
         "needs "
         "768000!",
         true},
        {"free slot with an old size larger than the pixels",
         qx,
         {},
         {{{0, {0x40000, 0, 1000, 1000, 16}}}, 0},
         "-l 480 800 16",
         true,
         kDisplayBytes,
         "ERROR! The logo holds 768000 bytes, the logo slot needs 2000000!",
         true},
        {"new slot runs past the logo area into the Windows CE image",
         "KV_RIM_3_VM",
         {},
         {{{0, {0x150000, kDisplayBytes, 800, 480, 16}}, {1, {0x20B800, kDisplayBytes, 800, 480, 8}}}, 0},
         "-l 480 800 24",
         true,
         kDisplayBytes,
         "ERROR! The logo slot 2 needs 768000 bytes at 0x002c7000, the logo area has 495616 bytes left!",
         true},
        {"free slot that kept its size but lost its start",
         "KV_RIM_3_VM",
         {},
         {{{0, {0x150000, kDisplayBytes, 800, 480, 16}}, {1, {0, 0, 800, 480, 8}}}, 0},
         "-l 480 800 8",
         true,
         kDisplayBytes,
         "ERROR! The logo slot 1 at 0x00000000 lies outside the logo area 0x00150000 to 0x0033ffff!",
         true},
        {"used slot in front of the area behind the FPGA",
         "KV_RIM_3_VM",
         {},
         {{{0, {0x40000, kDisplayBytes, 800, 480, 16}}}, 0},
         "-l @",
         false,
         kDisplayBytes,
         "ERROR! The logo slot 0 at 0x00040000 lies outside the logo area 0x00150000 to 0x0033ffff!",
         true},
        {"used slot inside the Windows CE image",
         qx,
         {},
         {{{0, {0x340000, 153600, 320, 240, 16}}}, 0},
         "-l 240 320 16",
         true,
         kDisplayBytes,
         "ERROR! The logo slot 0 at 0x00340000 lies outside the logo area 0x00040000 to 0x0033ffff!",
         true},
        {"slot behind the end of the flash",
         "KV_RIM_3_VM",
         {"nand.size=1048576"},
         {},
         "-l @",
         false,
         kDisplayBytes,
         "ERROR! The logo slot at 0x00150000 (768000 bytes) lies outside the flash!",
         true},
        {"second part does not verify, file",
         qx,
         {"faults.nand_verify=786432:6"},
         {},
         "-l @",
         false,
         kDisplayBytes,
         "ERROR! Writing Logo \\Harddisk\\Install_Logo\\logo.bin to Flash!\r\n",
         false},
        {"second part does not verify, memory",
         qx,
         {"faults.nand_verify=786432:6"},
         {},
         "-l 480 800 16",
         true,
         kDisplayBytes,
         "ERROR! Writing Logo to Flash!\r\n",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FlashTerminal terminal(row.profile, row.settings);
        PrepareSlots(terminal, row.before);
        std::string flashBefore = terminal.Flash();
        std::string paramBefore = terminal.ParamBin();
        std::string pixels = MakeImage(row.pixelBytes);
        WorkerRun run = WriteLogo(terminal, row.commandLine, pixels, row.fromMemory);
        EXPECT_EQ(run.exitCode, 1);
        // Printed adds the final "\n" unless the message ends in "\r\n".
        EXPECT_EQ(run.out, Printed(row.expected));
        EXPECT_TRUE(SameBytes(terminal.ParamBin(), paramBefore));
        if (row.flashUnchanged) {
            EXPECT_TRUE(SameBytes(terminal.Flash(), flashBefore));
        } else {
            // Only the part before the failing offset is checked: 0xC0000 - 0x40000 = 0x80000
            // bytes of pixels.
            EXPECT_TRUE(SameBytes(terminal.Nand(0x40000, 0x80000), pixels.substr(0, 0x80000)));
        }
    }
}

// An image, then three logos of the display's size as a package of logos gives them: the third would run from
// 0x2C7000 into the Windows CE image at 0x340000 and is refused, leaving the image and the block as they
// were.
TEST(BootLogo, ThirdDisplaySizedLogoIsRefusedBeforeTheImage) {
    FlashTerminal terminal("KV_RIM_3_VM");
    terminal.Boot();
    // A 0x90000-byte image carrying the wide-character "KV_RIM_3 VM" at offset 100.
    const std::string image = MakeImage(0x90000, Wide("KV_RIM_3 VM"), 100);
    std::string imagePath = terminal.PutFile("Install_CE/nk.bin", image);
    ASSERT_EQ(terminal.Call("-w " + imagePath + ":KV_RIM_3_VM").exitCode, 0);
    const std::string pixels = MakeImage(kDisplayBytes);
    // The first logo takes slot 0 at 0x150000, the start of the VM logo area.
    ASSERT_EQ(WriteLogo(terminal, "-l @", pixels, false).exitCode, 0);
    ASSERT_EQ(WriteLogo(terminal, "-l 480 800 8", pixels, true).exitCode, 0);
    const std::string paramBefore = terminal.ParamBin();
    EXPECT_EQ(SlotAt(paramBefore, 1), (Slot{0x20B800, kDisplayBytes, 800, 480, 16}));

    // The third would need 768000 bytes from 0x2C7000, but only 0x79000 = 495616 bytes remain
    // before 0x340000.
    WorkerRun third = WriteLogo(terminal, "-l 480 800 24", pixels, true);
    EXPECT_EQ(third.exitCode, 1);
    EXPECT_EQ(
        third.out,
        "ERROR! The logo slot 2 needs 768000 bytes at 0x002c7000, the logo area has 495616 bytes left!\n");
    // The image is still whole at 0x340000, so nothing spilled into it.
    EXPECT_TRUE(SameBytes(terminal.Nand(0x340000, image.size()), image));
    // The gap the third logo would have started in stays erased.
    EXPECT_TRUE(SameBytes(terminal.Nand(0x2C7000, 0x79000), Erased(0x79000)));
    // The block still holds the two slots written before the refused call.
    EXPECT_TRUE(SameBytes(terminal.ParamBin(), paramBefore));
}

}  // namespace
