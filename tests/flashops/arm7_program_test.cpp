// -a through kvrim-worker: the marker check over the program image of an Intel HEX file, and the download
// through the terminal's arm7_spi.dll.
#include <cctype>
#include <cstdlib>

#include "tests/flashops/flashops_fixture.h"

namespace {

// The two marker texts that the program image is searched for; the KV1N one begins with '$'.
const std::string kMarker3 = "Comment: KV3 LPC";
const std::string kMarker1N = "$Comment: KV1N LPC";
const std::string kHexName = "Install_Arm7/arm7.hex";

// Two upper-case hex digits of the low byte, for example 0x3A gives "3A".
std::string HexByte(unsigned value) {
    const char digits[] = "0123456789ABCDEF";
    return {digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

// One Intel HEX record, upper-case, with its checksum (plus `checksumError`) and CR LF.
std::string Record(unsigned type, unsigned address, const std::string& data, unsigned checksumError = 0) {
    // Record header: data length, then the address high byte, low byte, then the type. The length
    // is one byte, so data must stay at 255 bytes or less.
    std::string bytes = {static_cast<char>(data.size()), static_cast<char>(address >> 8),
                         static_cast<char>(address), static_cast<char>(type)};
    bytes += data;
    unsigned sum = 0;
    std::string text = ":";
    for (char c : bytes) {
        sum += static_cast<uint8_t>(c);
        text += HexByte(static_cast<uint8_t>(c));
    }
    // The checksum is the two's complement of the byte sum. For the end record, the bytes 00 00 00
    // 01 sum to 1, which gives FF and so ":00000001FF". checksumError shifts it to make a wrong
    // one.
    return text + HexByte((0x100 - (sum & 0xFF) + checksumError) & 0xFF) + "\r\n";
}

std::string Segment(unsigned segment) {
    // Type 02 is an extended segment address whose data is the segment, high byte first; later
    // addresses add segment × 16, so Segment(0x1000) gives base 0x10000.
    return Record(0x02, 0, {static_cast<char>(segment >> 8), static_cast<char>(segment)});
}

const std::string kEndRecord = Record(0x01, 0, "");

// `count` data records of 255 bytes each, all at one address that no marker uses.
std::string Filler(size_t count) {
    std::string records;
    // Each record is 523 characters (":" 1, length 2, address 4, type 2, data 510, checksum 2, CR
    // LF 2), so 1100 records make 575300, past the 524288 examined.
    for (size_t i = 0; i < count; ++i) records += Record(0, 0x8000, MakeImage(255));
    return records;
}

// The HEX file that objcopy makes of a binary placed at address 0.
std::string ObjcopyHex(const fs::path& dir, const std::string& binary) {
    fs::path in = dir / "program.bin";
    fs::path out = dir / "program.hex";
    WriteFile(in, binary);
    // Needs objcopy on the PATH; a failed command fails the test, and the file read afterwards is
    // then empty or stale.
    std::string command = "objcopy -I binary -O ihex " + Quote(in.string()) + " " + Quote(out.string());
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return ReadFile(out);
}

std::string LfOnly(std::string text) {
    // The search goes on from the same position because erase has moved the next character there.
    for (size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at)) text.erase(at, 1);
    return text;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// What a download left on the terminal: the file in its arm7 folder and the event.
bool Downloaded(const FlashTerminal& terminal, const std::string& hex, const std::string& path) {
    // A download counts only when both the copied file and the event line are present.
    return ReadFile(terminal.State() / "arm7" / "arm7.hex") == hex &&
           terminal.Events().find("arm7 download " + path + "\n") != std::string::npos;
}

TEST(Arm7Program, MarkerIsFoundInTheProgramImage) {
    WorkerFixture scratch;
    const std::string program = MakeImage(0x3000, kMarker3, 0x1234);
    const std::string madeByObjcopy = ObjcopyHex(scratch.Dir(), program);
    // A HEX file starts with a record, so a ':' at position 0 shows that objcopy produced one.
    ASSERT_EQ(madeByObjcopy.find(':'), 0u);
    const std::string markerAtEnd = ObjcopyHex(scratch.Dir(), MakeImage(0x2000) + kMarker3);
    // The 16-character marker without its last character, at the end of the image: the search must
    // not run past the image's highest end address.
    const std::string markerCut = ObjcopyHex(scratch.Dir(), MakeImage(0x2000) + kMarker3.substr(0, 15));
    struct Row {
        const char* name;
        std::string hex;
        bool found;
    };
    // Lower-case digits are rejected. Records after the end record are ignored. A bad checksum, a
    // damaged record or a truncated record rejects the whole file even after the marker. Segment
    // 0x3000 with address 0xFFF4 places the marker at 0x3FFF4 and is accepted, while segment
    // 0x4000 at 0x40000 is not.
    const Row rows[] = {
        {"made by objcopy", madeByObjcopy, true},
        {"ending at the highest end address", markerAtEnd, true},
        {"cut by the highest end address", markerCut, false},
        {"made by objcopy without the marker", ObjcopyHex(scratch.Dir(), MakeImage(0x3000)), false},
        {"lower-case digits", Lower(madeByObjcopy), false},
        {"extended segment 0x1000", Segment(0x1000) + Record(0, 0x0010, kMarker3) + kEndRecord, true},
        {"split over two records",
         Record(0, 0x100, kMarker3.substr(0, 5)) + Record(0, 0x105, kMarker3.substr(5)) + kEndRecord, true},
        {"LF line ends", LfOnly(Record(0, 0x20, kMarker3) + kEndRecord), true},
        {"after the end record", kEndRecord + Record(0, 0, kMarker3), false},
        {"wrong checksum", Record(0, 0, kMarker3, 1) + kEndRecord, false},
        {"damaged record behind the marker", Record(0, 0, kMarker3) + ":1000000041424344\r\n", false},
        {"record longer than the file", Record(0, 0, kMarker3) + ":FF000000414243", false},
        {"segment reaching past the image", Segment(0x4000) + Record(0, 0x0000, kMarker3) + kEndRecord,
         false},
        {"segment far outside the image", Segment(0xFFFF) + Record(0, 0xFFF0, kMarker3) + kEndRecord, false},
        {"last bytes of the image", Segment(0x3000) + Record(0, 0xFFF4, kMarker3) + kEndRecord, true},
        {"empty file", "", false},
        // Only the first 512 KiB of a file are examined; the record that the limit cuts ends the reading.
        {"longer than the part examined, marker in front", Record(0, 0, kMarker3) + Filler(1100), true},
        {"longer than the part examined, marker behind it", Filler(1100) + Record(0, 0, kMarker3), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh terminal, so the arm7 folder and events of an earlier row cannot
        // make a later one pass.
        FlashTerminal terminal("KV_RIM_3_QX");
        std::string path = terminal.PutFile(kHexName, row.hex);
        WorkerRun run = terminal.Call("-a " + path);
        if (row.found) {
            EXPECT_EQ(run.exitCode, 0) << run.out;
            EXPECT_TRUE(Downloaded(terminal, row.hex, path));
        } else {
            // The rejection prints exactly this one message and creates no arm7 folder.
            EXPECT_EQ(run.out,
                      Printed("ERROR! ARM7-HexFile doesn't fit to the recognized hardware KV_RIM_3_QX!"));
            EXPECT_FALSE(fs::exists(terminal.State() / "arm7"));
        }
    }
}

TEST(Arm7Program, TerminalAndMarkerDecideTheDownload) {
    WorkerFixture scratch;
    const std::string hex3 = ObjcopyHex(scratch.Dir(), MakeImage(0x800, kMarker3, 0x100));
    const std::string hex1N = ObjcopyHex(scratch.Dir(), MakeImage(0x800, kMarker1N, 0x100));
    const std::string plain = ObjcopyHex(scratch.Dir(), MakeImage(0x800));
    struct Row {
        const char* name;
        std::string profile;
        std::vector<std::string> settings;
        // WithFilePath puts the file's path where "@" stands.
        std::string commandLine;  // "@" stands for the HEX file's path
        std::string hex;
        std::string expected;  // empty: downloaded
    };
    // With -e, a plain image without a marker downloads. KV_RIM_3 P_CONTROL downloads even a
    // non-HEX file. The missing file on a QX is reported as a hardware mismatch, while P_CONTROL
    // reports that it cannot open the file. KV_RIM's message names KV_RIM_2.
    const Row rows[] = {
        {"KV3 program on a KV_RIM_3 QX", "KV_RIM_3_QX", {}, "-a @", hex3, ""},
        {"KV1N program on a KV_RIM_3 QX",
         "KV_RIM_3_QX",
         {},
         "-a @",
         hex1N,
         "ERROR! ARM7-HexFile doesn't fit to the recognized hardware KV_RIM_3_QX!"},
        {"KV1N program on a KV_RIM_1N QX", "KV_RIM_1N_QX", {}, "-a @", hex1N, ""},
        {"KV1N program on a KV_RIM_1N VM", "KV_RIM_1N_VM", {}, "-a @", hex1N, ""},
        {"KV3 program on a KV_RIM_1N QX",
         "KV_RIM_1N_QX",
         {},
         "-a @",
         hex3,
         "ERROR! ARM7-HexFile doesn't fit to the recognized hardware KV_RIM_1N_QX!"},
        {"any program on a KV_RIM_3 P_CONTROL", "KV_RIM_3_P_CONTROL", {}, "-a @", "not a HEX file", ""},
        {"any program after -e", "KV_RIM_3_QX", {}, "-e -a @", plain, ""},
        {"KV_RIM_3 VM has no co-processor",
         "KV_RIM_3_VM",
         {},
         "-a @",
         hex3,
         "ERROR! ARM7 exists only in KV-RIM3 or KV-1N not in KV_RIM_3_VM !"},
        {"KV_RIM has no co-processor",
         "KV_RIM",
         {},
         "-a @",
         hex3,
         "ERROR! ARM7 exists only in KV-RIM3 or KV-1N not in KV_RIM_2 !"},
        {"-e on a KV_RIM_3 VM without arm7_spi.dll",
         "KV_RIM_3_VM",
         {},
         "-e -a @",
         hex3,
         "ERROR! Can't load library 'arm7_spi.dll'!"},
        {"-e on a KV_RIM_3 VM with arm7_spi.dll", "KV_RIM_3_VM", {"arm7.present=1"}, "-e -a @", plain, ""},
        {"arm7_spi.dll without its function",
         "KV_RIM_3_QX",
         {"arm7.function=0"},
         "-a @",
         hex3,
         "ERROR! Can't get proc adress of \"start_arm7_spi_download\"!"},
        {"no file", "KV_RIM_3_QX", {}, "-a ", hex3, "ERROR! No filename obtained!"},
        {"missing file on a KV_RIM_3 P_CONTROL",
         "KV_RIM_3_P_CONTROL",
         {},
         "-a \\Harddisk\\none.hex",
         hex3,
         "ERROR! Cant open the ARM7-HexFile \\Harddisk\\none.hex!"},
        {"missing file",
         "KV_RIM_3_QX",
         {},
         "-a \\Harddisk\\none.hex",
         hex3,
         "ERROR! ARM7-HexFile doesn't fit to the recognized hardware KV_RIM_3_QX!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FlashTerminal terminal(row.profile, row.settings);
        std::string path = terminal.PutFile(kHexName, row.hex);
        WorkerRun run = terminal.Call(WithFilePath(row.commandLine, path));
        if (row.expected.empty()) {
            EXPECT_EQ(run.exitCode, 0) << run.out;
            EXPECT_TRUE(Downloaded(terminal, row.hex, path));
            // A successful download also writes this line to the terminal's debug log.
            EXPECT_NE(terminal.DebugLog().find("ARM7-Software schreiben beendet: "), std::string::npos);
        } else {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.out, Printed(row.expected));
            EXPECT_FALSE(fs::exists(terminal.State() / "arm7"));
        }
    }
}

// With -e the worker does not read the file first; it passes the path on, exits with 0, and the
// failed download shows only in the events.
TEST(Arm7Program, UnreadableFileAfterMinusEIsPassedOn) {
    FlashTerminal terminal("KV_RIM_3_QX");
    WorkerRun run = terminal.Call("-e -a \\Harddisk\\none.hex");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(terminal.Events().find("arm7 download failed \\Harddisk\\none.hex"), std::string::npos);
}

}  // namespace
