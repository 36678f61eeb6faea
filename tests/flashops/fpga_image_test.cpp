// -f through kvrim-worker: the header up to its "X" becomes the version text, the data behind it goes to
// 0x40000, and the parameter block names both.
#include "tests/flashops/flashops_fixture.h"

namespace {

// Flash address that receives the data behind the "X". The add-sw start field must also hold it.
// It is 262144 in decimal, the address the verify fault in the last test targets.
constexpr uint32_t kFpgaAddress = 0x40000;
// Offsets into the 1256-byte parameter block. The version text is a 64-byte field at 640, so it
// ends exactly where the 32-bit start field at 704 begins; the 32-bit size field follows at 708.
constexpr size_t kVersionText = 640;
constexpr size_t kAddSwStart = 704;
constexpr size_t kAddSwSize = 708;

// Cuts the 64-byte version field at its first NUL. With no NUL, find gives npos and all 64
// characters are kept. Example: "FPGA V1.2" followed by NULs yields "FPGA V1.2".
std::string VersionText(const std::string& param) {
    std::string field = param.substr(kVersionText, 64);
    return field.substr(0, field.find('\0'));
}

// A header of `headerLength` characters that begins with "FPGA" and holds no "X".
std::string Header(size_t headerLength) {
    std::string header = "FPGA V1.2";
    // std::max keeps resize from shrinking the text, and substr then cuts it to the asked length.
    // Header(61) is "FPGA V1.2" plus 52 dashes; Header(3) would be just "FPG".
    header.resize(std::max(headerLength, header.size()), '-');
    return header.substr(0, headerLength);
}

// Each row writes header + "X" + data and checks three things: the flash at 0x40000 holds exactly
// the data, the version field holds the header, and the block names the start and size.
TEST(FpgaImage, HeaderBecomesTheVersionAndTheDataGoesToTheFlash) {
    struct Row {
        const char* name;
        std::vector<std::string> settings;
        std::string safety;
        std::string header;  // the file up to its "X"
        size_t dataLength;
    };
    // A header of 61 characters leaves 3 NULs in the 64-byte field; position 62 is refused in the
    // next test. 0x110000 is 1114112 bytes, exactly the region size, so one byte more is refused.
    // The "-e " rows switch the safety checks off, so an empty header or one without "FPGA"
    // passes.
    const Row rows[] = {
        {"version text and 1000 bytes", {}, "", "FPGA V1.2", 1000},
        {"X at position 61", {}, "", Header(61), 300},
        {"X as the last byte", {}, "", "FPGA V2.0", 0},
        {"-e: no header at all", {}, "-e ", "", 3},
        {"-e: header without FPGA", {}, "-e ", "fpga v3", 20},
        {"parameter version 5", {"parameter.version=5"}, "", "FPGA V1.3", 64},
        {"parameter version 7", {"parameter.version=7"}, "", "FPGA V1.4", 64},
        {"data filling the region up to logo slot 0", {}, "", "FPGA V9", 0x110000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh terminal per row, so no block or flash content carries over between rows.
        FlashTerminal terminal("KV_RIM_3_VM", row.settings);
        terminal.Boot();
        // The block as it was before the call, which SealedChecksum needs to derive the expected
        // checksum.
        std::string paramBefore = terminal.ParamBin();
        std::string data = MakeImage(row.dataLength);
        std::string path = terminal.PutFile("Install_Fpga/fpga.bin", row.header + "X" + data);
        WorkerRun run = terminal.Call(row.safety + "-f " + path);
        ASSERT_EQ(run.exitCode, 0) << run.out;
        // The data as it lies in the file on the stick, behind the header and its "X".
        const std::string onStick = ReadFile(terminal.Stick() / "Install_Fpga/fpga.bin");
        ASSERT_EQ(onStick.size(), row.header.size() + 1 + row.dataLength);
        // Sixteen bytes past the data must still read as erased, which proves the write stops at
        // the data's end. With dataLength 0, only the erased bytes are compared.
        EXPECT_TRUE(SameBytes(terminal.Nand(kFpgaAddress, row.dataLength + 16),
                              onStick.substr(row.header.size() + 1) + Erased(16)));
        EXPECT_EQ(terminal.Events().find("flash-fault"), std::string::npos) << terminal.Events();
        std::string param = terminal.ParamBin();
        EXPECT_EQ(VersionText(param), row.header);
        // The rest of the field after the header must be NUL. For Header(61) that is 3 bytes; for
        // an empty header it is all 64.
        EXPECT_EQ(param.substr(kVersionText + row.header.size(), 64 - row.header.size()),
                  std::string(64 - row.header.size(), '\0'));
        EXPECT_EQ(U32At(param, kAddSwStart), kFpgaAddress);
        EXPECT_EQ(U32At(param, kAddSwSize), row.dataLength);
        // The checksum over the 1256-byte block is checked against what SealedChecksum derives
        // from the block before and after.
        EXPECT_EQ(U16At(param, kChecksumOffset), SealedChecksum(paramBefore, param, 1256));
    }
}

TEST(FpgaImage, RefusalsWriteNothing) {
    struct Row {
        const char* name;
        std::string profile;
        std::vector<std::string> settings;
        std::string commandLine;  // "@" stands for the FPGA file's path
        std::string file;
        std::string expected;  // empty: null returned
    };
    const std::string vm = "KV_RIM_3_VM";
    // Header(9) is "FPGA V1.2", so this file passes every check that a row does not override.
    const std::string good = Header(9) + "X" + MakeImage(100);
    // "after -e": -e does not bypass the profile check. "X at position 62" and "no X at all" end
    // quietly with nothing written. The whole-file row is 0x110000+63 bytes; a header and "X" take
    // at most 62, so at least 0x110001 data bytes remain. "flash ends" row: 0x40000 + 0xC0001 =
    // 0x100001, one byte past the 1048576-byte flash.
    const Row rows[] = {
        {"terminal without FPGA",
         "KV_RIM_3_QX",
         {},
         "-f @",
         good,
         "ERROR! FPGA exists only in KV-RIM3-VM not in KV_RIM_3_QX !"},
        {"terminal without FPGA after -e",
         "KV_RIM_3_P_CONTROL",
         {},
         "-e -f @",
         good,
         "ERROR! FPGA exists only in KV-RIM3-VM not in KV_RIM_3_P_CONTROL !"},
        {"no file", vm, {}, "-f ", good, "ERROR! No filename obtained!"},
        {"parameter version 4",
         vm,
         {"parameter.version=4"},
         "-f @",
         good,
         "ERROR! The bios parameter version 4 is too low for FPGA update!"},
        {"missing file",
         vm,
         {},
         "-f \\Harddisk\\none.bin",
         good,
         "ERROR! Can't open the bin file \\Harddisk\\none.bin!"},
        {"empty file", vm, {}, "-f @", "", "ERROR! Error reading FPGA bin file!"},
        {"no FPGA at the start",
         vm,
         {},
         "-f @",
         "FPG V1.2X" + MakeImage(100),
         "ERROR! Corrupt FPGA bin file!"},
        {"shorter than FPGA", vm, {}, "-f @", "FPG", "ERROR! Corrupt FPGA bin file!"},
        {"X at position 62", vm, {}, "-f @", Header(62) + "X" + MakeImage(100), ""},
        {"no X at all", vm, {}, "-f @", Header(200), ""},
        {"data larger than the region up to logo slot 0",
         vm,
         {},
         "-f @",
         Header(9) + "X" + MakeImage(0x110001),
         "ERROR! The FPGA bin file \\Harddisk\\Install_Fpga\\fpga.bin is too large for its flash region at "
         "0x00040000 "
         "(1114112 bytes)!"},
        {"file too large whatever its header",
         vm,
         {},
         "-f @",
         MakeImage(0x110000 + 63),
         "ERROR! The FPGA bin file \\Harddisk\\Install_Fpga\\fpga.bin is too large for its flash region at "
         "0x00040000 "
         "(1114112 bytes)!"},
        {"flash ends before the data",
         vm,
         {"nand.size=1048576"},
         "-f @",
         Header(9) + "X" + MakeImage(0xC0001),
         "ERROR! The FPGA bin file \\Harddisk\\Install_Fpga\\fpga.bin does not fit into the flash!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FlashTerminal terminal(row.profile, row.settings);
        terminal.Boot();
        // The whole flash, so a write anywhere, not only at 0x40000, would fail the comparison.
        std::string flashBefore = terminal.Flash();
        std::string paramBefore = terminal.ParamBin();
        std::string path = terminal.PutFile("Install_Fpga/fpga.bin", row.file);
        // WithFilePath puts the stored file's path where the command line holds "@".
        WorkerRun run = terminal.Call(WithFilePath(row.commandLine, path));
        EXPECT_EQ(run.exitCode, row.expected.empty() ? 0 : 1);
        EXPECT_EQ(run.out, Printed(row.expected));
        EXPECT_TRUE(SameBytes(terminal.Flash(), flashBefore));
        EXPECT_TRUE(SameBytes(terminal.ParamBin(), paramBefore));
    }
}

// The verify fault at 262144 (0x40000) spoils six read-backs, and nand_flash_test shows six make
// the verified write fail. The block still holds the new version and size, so it was written
// before the flash write failed.
TEST(FpgaImage, BlockIsWrittenBeforeTheFlashThatDoesNotVerify) {
    FlashTerminal terminal("KV_RIM_3_VM", {"faults.nand_verify=262144:6"});
    terminal.Boot();
    std::string path = terminal.PutFile("fpga.bin", "FPGA V5X" + MakeImage(500));
    WorkerRun run = terminal.Call("-f " + path);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(
        run.out,
        "Kritischer Fehler! \r\nFPGA-Daten konnten nicht geschrieben werden!\r\nBitte kontaktieren Sie Ihren "
        "Service! \r\nCRITICAL ERROR! \r\nCouldn't write FPGA DATA! \r\nPlease contact your Service!\r\n");
    std::string param = terminal.ParamBin();
    EXPECT_EQ(VersionText(param), "FPGA V5");
    EXPECT_EQ(U32At(param, kAddSwSize), 500u);
}

}  // namespace
