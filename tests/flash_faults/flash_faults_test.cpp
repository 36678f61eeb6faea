// A part whose read-back never matches, for the first and the last part that each flash operation writes:
// the run fails and leaves the parameter block as the operation promises; the next run, with the fault used
// up, writes the image.
#include <cstdio>

#include "tests/flashops/flashops_fixture.h"

namespace {

constexpr uint32_t kPart = 0x80000;
constexpr uint32_t kWinceStart = 0x340000;
constexpr uint32_t kBios1Address = 0x0;
constexpr uint32_t kBios2Address = 0x10000;
constexpr uint32_t kFpgaAddress = 0x40000;
constexpr uint32_t kLogoSlot0 = 0x150000;
constexpr size_t kLogoBytes = 800 * 2 * 480;  // the display of the terminal, two parts
constexpr size_t kWinceBytes = 2 * kPart + 0x1234;  // three parts, the last one short
constexpr size_t kFpgaBytes = 5000;
// The additional software fields of the parameter block that -f fills.
constexpr size_t kAddSwStart = 704;
constexpr size_t kAddSwSize = 708;

// What one operation writes: its command line and the images that must land at their addresses.
struct Operation {
    std::string commandLine;
    std::vector<std::pair<uint32_t, std::string>> images;
};

Operation WinceImage(const FlashTerminal& terminal) {
    std::string image = MakeImage(kWinceBytes, Wide("KV_RIM_3 VM"), 100);
    std::string path = terminal.PutFile("Install_CE/nk.bin", image);
    return {"-w " + path + ":KV_RIM_3_VM", {{kWinceStart, image}}};
}

Operation BiosImages(const FlashTerminal& terminal) {
    std::string image1 = MakeImage(0x4000);
    std::string image2 = MakeImage(0x2345 + 1000).substr(1000);
    image2.replace(100, 11, "VERSION: VM");
    std::string path1 = terminal.PutFile("Install_Bios/bios1.bin", image1);
    std::string path2 = terminal.PutFile("Install_Bios/bios2.bin", image2);
    return {"-b " + path1 + ":" + path2 + ":KV_RIM_3_VM", {{kBios1Address, image1}, {kBios2Address, image2}}};
}

Operation FpgaImage(const FlashTerminal& terminal) {
    std::string data = MakeImage(kFpgaBytes);
    std::string path = terminal.PutFile("Install_Fpga/fpga.bin", "FPGA V1.2X" + data);
    return {"-f " + path, {{kFpgaAddress, data}}};
}

Operation BootLogo(const FlashTerminal& terminal) {
    std::string pixels = MakeImage(kLogoBytes);
    std::string path = terminal.PutFile("Install_Logo/logo.bin", pixels);
    return {"-l " + path, {{kLogoSlot0, pixels}}};
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

TEST(FlashFaults, PartThatNeverVerifiesFailsTheRunAndTheNextRunWritesIt) {
    struct Row {
        const char* name;
        Operation (*put)(const FlashTerminal&);
        uint32_t faultAddress;
        const char* failureText;
        // -f stores the parameter block before it writes the flash: after a failed write the block already
        // names the new data, as after a successful run. The others keep the block untouched.
        bool blockWrittenFirst;
    };
    const Row rows[] = {
        {"-w first part", WinceImage, kWinceStart, "CRITICAL ERROR", false},
        {"-w last part", WinceImage, kWinceStart + 2 * kPart, "CRITICAL ERROR", false},
        {"-b image 1", BiosImages, kBios1Address, "CRITICAL ERROR", false},
        {"-b image 2", BiosImages, kBios2Address, "CRITICAL ERROR", false},
        {"-f the only write", FpgaImage, kFpgaAddress, "CRITICAL ERROR", true},
        // The logo operation reports its own text for a part that does not verify.
        {"-l first part", BootLogo, kLogoSlot0, "ERROR! Writing Logo", false},
        {"-l last part", BootLogo, kLogoSlot0 + kPart, "ERROR! Writing Logo", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FlashTerminal terminal("KV_RIM_3_VM",
                               {"nand.size=8388608", "faults.nand_verify=" + Hex(row.faultAddress) + ":6"});
        terminal.Boot();
        std::string paramBefore = terminal.ParamBin();
        Operation operation = row.put(terminal);

        WorkerRun failed = terminal.Call(operation.commandLine);
        EXPECT_EQ(failed.exitCode, 1);
        EXPECT_NE(failed.out.find(row.failureText), std::string::npos) << failed.out;
        std::string paramAfterFailure = terminal.ParamBin();
        if (row.blockWrittenFirst) {
            EXPECT_EQ(U32At(paramAfterFailure, kAddSwStart), kFpgaAddress);
            EXPECT_EQ(U32At(paramAfterFailure, kAddSwSize), kFpgaBytes);
        } else {
            EXPECT_TRUE(SameBytes(paramAfterFailure, paramBefore));
        }

        WorkerRun retried = terminal.Call(operation.commandLine);
        ASSERT_EQ(retried.exitCode, 0) << retried.out;
        for (const auto& [address, image] : operation.images)
            EXPECT_TRUE(SameBytes(terminal.Nand(address, image.size()), image)) << Hex(address);
        EXPECT_FALSE(terminal.ParamBin() == paramBefore);
    }
}

}  // namespace
