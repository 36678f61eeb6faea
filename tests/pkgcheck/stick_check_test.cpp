// The stick checker on small sticks that each test writes: every kind of problem is found on the line that
// has it and on the models where it happens, each line's fate per model follows the installer's rules, and
// the sample stick is clean for the model it is made for.
#include "sim/pkgcheck/stick_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/host_links.h"
#include "tests/logo/logo_files.h"

namespace {

namespace fs = std::filesystem;

// Puts a zero byte after each character, which gives UTF-16 little-endian text only for ASCII
// input. For example, "AB" becomes 'A', 0, 'B', 0. The tests use it to put a wide-character
// identifier into a WinCE image.
std::string Utf16(const std::string& text) {
    std::string bytes;
    for (char c : text) bytes += std::string{c, '\0'};
    return bytes;
}

// An image with `text` somewhere inside a few KiB of filler.
std::string ImageHolding(const std::string& text) {
    // The text starts at offset 100 inside 4096 bytes of 0x5A filler, so the checker has to search
    // the image for it rather than read a header. The image stays 4096 bytes long whenever the
    // text fits within the remaining 3996 bytes.
    std::string image(4096, '\x5A');
    image.replace(100, text.size(), text);
    return image;
}

// One Intel HEX data record.
std::string HexRecord(unsigned address, const std::string& data) {
    // The Intel HEX checksum covers the byte count, both address bytes and every data byte; the
    // record type 00 adds nothing. For one data byte 0x41 at address 0, the sum is 1 + 0x41 = 0x42
    // and the check byte is 0x100 - 0x42 = 0xBE.
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF);
    char head[16];
    // The head is ':' followed by two count digits, four address digits and the type 00, which is
    // 9 characters plus the terminator in a 16-byte buffer. Because the count field is two hex
    // digits, a record is only well-formed for data under 256 bytes.
    std::snprintf(head, sizeof head, ":%02X%04X00", static_cast<unsigned>(data.size()), address);
    std::string record = head;
    for (unsigned char byte : data) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", byte);
        record += hex;
        sum += byte;
    }
    char check[8];
    // The final mask turns 0x100 into 00 when the low byte of the sum is already zero. The CR LF
    // ending matches the other records, and kEndRecord follows them in each file written here.
    std::snprintf(check, sizeof check, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return record + check;
}

// This is the end-of-file record of type 01. Its count and address are zero, so the sum is 1 and
// the check byte is FF, by the same rule HexRecord uses.
const char kEndRecord[] = ":00000001FF\r\n";

// Each test gets its own temporary root. Under it, "stick" is the checked stick tree and "scratch"
// is the checker's work folder. The root is removed again in TearDown, so tests never see one
// another's files.
class StickCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, which is why it gets the string's mutable buffer.
        // If it fails, the ASSERT ends SetUp and the test body is not run.
        std::string pattern = (fs::temp_directory_path() / "kvrim_pkgcheck_test_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // The sample terminal files are copied into each stick, so every package is checked
        // against a real Terminal folder. Tests such as the language and identification ones edit
        // the copy, never the source tree.
        fs::path examples = fs::path(KVRIM_SOURCE_DIR) / "examples/stick/Terminal";
        fs::create_directories(Stick("Terminal"));
        for (const fs::directory_entry& entry : fs::directory_iterator(examples))
            fs::copy_file(entry.path(), Stick("Terminal") / entry.path().filename());
    }
    // The error_code overload keeps TearDown from throwing even when the tree is already partly
    // gone.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // With the default empty argument this yields the stick root itself, which Check passes to the
    // checker and later tests remove.
    fs::path Stick(const std::string& relative = "") const { return root_ / "stick" / relative; }
    void Write(const std::string& relative, const std::string& bytes) {
        logo_test::WriteHostFile(Stick(relative), bytes);
    }
    // A package whose [command] lines begin on line 5 of its install.ini.
    void WritePackage(const std::string& folder, const std::string& commands) {
        Write(folder + "/install.ini",
              "[global]\r\nListEntry=" + folder + "\r\n\r\n[command]\r\n" + commands);
    }

    // The scratch folder is recreated on each call because a test may have removed the whole stick
    // tree in between. The checker receives the stick root, the models to check and the scratch
    // path, in that order.
    pkgcheck::StickReport Check(const std::vector<std::string>& models) {
        fs::create_directories(root_ / "scratch");
        return pkgcheck::CheckStick({Stick().string(), models, (root_ / "scratch").string()});
    }

    fs::path root_;
};

// One expected problem: the line number the report must give (0 for a problem of a whole file or
// folder), the model and a substring of the message.
struct Expected {
    int line;
    std::string model;  // empty: a problem of the line on every model
    std::string part;   // a part of the message
};

// A problem matches only on the exact file and line and when it contains the part. An empty model
// matches only a problem whose model list is empty, meaning it holds on every model. A named model
// must appear in the problem's list. So an expectation without a model never matches a per-model
// problem.
bool Found(const pkgcheck::StickReport& report, const std::string& file, const Expected& expected) {
    for (const pkgcheck::Problem& problem : report.problems) {
        if (problem.file != file || problem.line != expected.line) continue;
        if (problem.message.find(expected.part) == std::string::npos) continue;
        bool onModel = expected.model.empty() ? problem.models.empty()
                                              : std::find(problem.models.begin(), problem.models.end(),
                                                          expected.model) != problem.models.end();
        if (onModel) return true;
    }
    return false;
}

// Formats every problem as "file:line [models ] message" so a failed expectation prints the whole
// report next to it.
std::string Listing(const pkgcheck::StickReport& report) {
    std::string text;
    for (const pkgcheck::Problem& problem : report.problems) {
        text += problem.file + ":" + std::to_string(problem.line) + " [";
        for (const std::string& model : problem.models) text += model + " ";
        text += "] " + problem.message + "\n";
    }
    return text;
}

// Each firmware file below is wrong for at least one model in a single way, so the line that uses
// it can fail for just that reason.
TEST_F(StickCheckTest, EachKindOfProblemIsFoundOnTheLineThatHasIt) {
    // The identifier is written in UTF-16 as "KV_RIM_3 VM". It passes for the VM but not for the
    // QX line, which expects "KV_RIM_3 QX".
    Write("Install_Fw/nk.bin", ImageHolding(Utf16("KV_RIM_3 VM")));
    // Neither BIOS image holds the "VERSION: VM" banner the VM line expects, so Install_Bios fails
    // on that model.
    Write("Install_Fw/b1.bin", ImageHolding("BIOS 1"));
    Write("Install_Fw/b2.bin", ImageHolding("VERSION: KV-RIM3"));
    // The FPGA file has only 'a' bytes after "FPGA", so no "X" closes its header within the first
    // 62 bytes.
    Write("Install_Fw/fpga.bin", "FPGA" + std::string(100, 'a'));
    // The comment record names the KV1N LPC, while the KV_RIM_3_QX line expects "Comment: KV3
    // LPC".
    Write("Install_Fw/arm7.hex", HexRecord(0, "$Comment: KV1N LPC") + kEndRecord);
    Write("Install_Fw/big.bmp", logo_test::TrueColourBitmap(1024, 600));
    // The last argument is the file size: 54 header bytes plus 800 × 480 × 2 = 768000 pixel bytes
    // gives 768054. The 16-bit depth is what the installer refuses to convert.
    std::string deep = logo_test::BitmapHeader(800, 480, 16, 54, 0, 0, 54 + 800 * 480 * 2) +
                       std::string(800 * 480 * 2, '\x11');
    Write("Install_Fw/deep.bmp", deep);
    // The zip holds only a 480-wide logo. The VM, with its 800x480 display, finds neither
    // logo_03_800.bmp nor logo_00_800.bmp in it, while the KV_RIM_1N_QX must raise no problem for
    // it.
    Write("logos/logo_00_480.bmp", logo_test::PaletteBitmap(480, 272));
    logo_test::MakeZip(Stick("Install_Fw/logos.zip"), root_ / "stick/logos", {"logo_00_480.bmp"},
                       logo_test::kArchivePassword);
    // The loose logos folder is removed so that only the archive carries the logo.
    fs::remove_all(Stick("logos"));
    // Mistakes in the words of a line, found on every model.
    WritePackage("Install_Fw",
                 "updte_wince nk.bin KV_RIM_3_VM\r\n"              // 5
                 "update_bios b1.bin b2.bin\r\n"                   // 6
                 "update_wince nk.bin KV_RIM_3_VM Optional\r\n"    // 7
                 "copy_logo deep.bmp not_overwite\r\n"             // 8
                 "copy Missing.txt \\NandFlash\\x.txt\r\n"         // 9
                 "update_wince NK.BIN KV_RIM_3_VM optional\r\n");  // 10
    // Firmware and logos checked as the worker and the installer check them on a model: a package each, since
    // a refusal stops the run and the lines behind it are not reached.
    const std::pair<const char*, const char*> modelLines[] = {
        {"Install_Qx", "update_wince nk.bin KV_RIM_3_QX optional"},
        {"Install_Bios", "update_bios b1.bin b2.bin KV_RIM_3_VM optional"},
        {"Install_Fpga", "update_fpga fpga.bin x"},
        {"Install_Arm7", "update_arm7 arm7.hex KV_RIM_3_QX optional"},
        {"Install_Big", "copy_logo big.bmp"},
        {"Install_Zip", "copy_logo_zip logos.zip"},
        {"Install_Deep", "copy_logo deep.bmp"},
    };
    // Every package gets all the firmware files, so a missing file never masks the problem its
    // line is meant to show.
    for (const auto& [folder, line] : modelLines) {
        WritePackage(folder, std::string(line) + "\r\n");
        for (const char* name :
             {"nk.bin", "b1.bin", "b2.bin", "fpga.bin", "arm7.hex", "big.bmp", "deep.bmp", "logos.zip"})
            fs::copy_file(Stick("Install_Fw") / name, Stick(folder) / name);
    }
    pkgcheck::StickReport report = Check({"KV_RIM_3_VM", "KV_RIM_3_QX", "KV_RIM_1N_QX"});
    ASSERT_TRUE(report.readable) << report.error;
    struct Row {
        std::string file;
        Expected expected;
    };
    // Rows with an empty model are problems in the words of a line. The others appear only on the
    // model that rejects the file.
    const Row rows[] = {
        {"Install_Fw", {5, "", "unknown command word \"updte_wince\""}},
        {"Install_Fw", {6, "", "update_bios needs 3 word(s)"}},
        {"Install_Fw", {7, "", "misspelt option \"Optional\""}},
        {"Install_Fw", {8, "", "misspelt option \"not_overwite\""}},
        {"Install_Fw", {9, "", "file \"Missing.txt\" is not in Install_Fw"}},
        {"Install_Qx", {5, "KV_RIM_3_QX", "does not hold the identifier \"KV_RIM_3 QX\""}},
        {"Install_Bios", {5, "KV_RIM_3_VM", "does not hold the version banner \"VERSION: VM\""}},
        {"Install_Fpga", {5, "KV_RIM_3_VM", "no \"X\" ends its header within 62 bytes"}},
        {"Install_Fpga", {5, "KV_RIM_3_QX", "only the KV_RIM_3 VM has an FPGA"}},
        {"Install_Arm7", {5, "KV_RIM_3_QX", "does not hold \"Comment: KV3 LPC\""}},
        {"Install_Big", {5, "KV_RIM_3_VM", "no logo fits the 800x480 display"}},
        {"Install_Zip", {5, "KV_RIM_3_VM", "gives neither logo_03_800.bmp nor logo_00_800.bmp"}},
        {"Install_Deep",
         {5, "KV_RIM_3_VM", "\"deep.bmp\" is no bitmap the installer converts: 16-bit pixels"}},
    };
    // The checker names files in the terminal's style with a backslash, for example
    // "Install_Fw\install.ini".
    for (const Row& row : rows)
        EXPECT_TRUE(Found(report, row.file + "\\install.ini", row.expected))
            << row.file << " line " << row.expected.line << " " << row.expected.model << ": "
            << row.expected.part << "\n"
            << Listing(report);
    // A name in other letter case is found, and an archive that holds the logo for a display is fine there.
    for (const pkgcheck::Problem& problem : report.problems) {
        EXPECT_FALSE(problem.file == "Install_Fw\\install.ini" && problem.line == 10) << problem.message;
        EXPECT_FALSE(problem.file == "Install_Zip\\install.ini" &&
                     std::find(problem.models.begin(), problem.models.end(), "KV_RIM_1N_QX") !=
                         problem.models.end())
            << problem.message;
    }
}

// Logos as the worker places them in the model's logo area and as the installer chooses and converts them:
// three logos of the display's size go behind the KV_RIM_3 VM's FPGA only twice, while the logo area of the
// KV_RIM_3 QX takes them all; a candidate before the last that can't be used is passed over.
TEST_F(StickCheckTest, LogosThatTheWorkerOrTheInstallerWouldRefuse) {
    // A 16-bit 800x480 logo converts to 800 × 480 × 2 = 768000 bytes, the size the worker's
    // message gives for slot 2.
    const std::string display = logo_test::PaletteBitmap(800, 480);
    const std::string sixteenBits = logo_test::BitmapHeader(800, 480, 16, 54, 0, 0, 54 + 800 * 480 * 2) +
                                    std::string(800 * 480 * 2, '\x11');
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) Write(std::string("Install_Three/") + name, display);
    WritePackage("Install_Three", "copy_logo_all a.bmp b.bmp c.bmp\r\n");
    // Install_Passed pairs a top-down bitmap of the display's size with the 16-bit one and must
    // raise no problem. Install_Last offers the 16-bit one alone and must be refused.
    Write("Install_Passed/exact.bmp", logo_test::TopDown(display));
    Write("Install_Passed/sixteen.bmp", sixteenBits);
    WritePackage("Install_Passed", "copy_logo exact.bmp sixteen.bmp\r\n");
    Write("Install_Last/sixteen.bmp", sixteenBits);
    WritePackage("Install_Last", "copy_logo sixteen.bmp\r\n");
    pkgcheck::StickReport report = Check({"KV_RIM_3_VM", "KV_RIM_3_QX"});
    ASSERT_TRUE(report.readable) << report.error;
    EXPECT_TRUE(Found(report, "Install_Three\\install.ini",
                      {5, "KV_RIM_3_VM",
                       "the worker refuses the logo \"a.bmp\": ERROR! The logo slot 2 needs 768000 bytes at "
                       "0x002c7000, the logo area has 495616 bytes left!"}))
        << Listing(report);
    EXPECT_TRUE(
        Found(report, "Install_Last\\install.ini",
              {5, "KV_RIM_3_VM", "\"sixteen.bmp\" is no bitmap the installer converts: 16-bit pixels"}))
        << Listing(report);
    for (const pkgcheck::Problem& problem : report.problems) {
        EXPECT_NE(problem.file, "Install_Passed\\install.ini") << problem.message;
        EXPECT_FALSE(problem.file == "Install_Three\\install.ini" &&
                     std::find(problem.models.begin(), problem.models.end(), "KV_RIM_3_QX") !=
                         problem.models.end())
            << problem.message;
    }
}

// Firmware for the KV_RIM_3 VM's flash: a file that just fits its region passes, one byte more gets the
// worker's refusal (image 1 ends at 0x10000, image 2 at 0x40000, the FPGA data at 0x150000).
TEST_F(StickCheckTest, FirmwareLargerThanItsFlashRegionIsRefused) {
    // Each row is a BIOS pair or an FPGA file, chosen by whether bios1 is nonzero. 0x10000 is
    // image 1's whole region and 0x30000 is 0x40000 - 0x10000. FPGA data of 0x110000 = 1114112
    // bytes fills 0x40000 up to 0x150000.
    struct Row {
        std::string folder;
        size_t bios1;
        size_t bios2;
        size_t fpgaData;
        std::string line;
        std::string refusal;  // empty: the line passes
    };
    const std::string bios = "update_bios b1.bin b2.bin KV_RIM_3_VM";
    const Row rows[] = {
        {"Install_BiosFits", 0x10000, 0x30000, 0, bios, ""},
        {"Install_Bios1Over", 0x10001, 0x30000, 0, bios,
         "ERROR! The bin file \\Harddisk\\Install_Bios1Over\\b1.bin (65537 bytes) is larger than its flash "
         "region at 0x00000000 (65536 bytes)!"},
        {"Install_Bios2Over", 0x10000, 0x30001, 0, bios,
         "ERROR! The bin file \\Harddisk\\Install_Bios2Over\\b2.bin (196609 bytes) is larger than its flash "
         "region at 0x00010000 (196608 bytes)!"},
        {"Install_FpgaFits", 0, 0, 0x110000, "update_fpga fpga.bin x", ""},
        {"Install_FpgaOver", 0, 0, 0x110001, "update_fpga fpga.bin x",
         "ERROR! The FPGA bin file \\Harddisk\\Install_FpgaOver\\fpga.bin is too large for its flash region "
         "at "
         "0x00040000 (1114112 bytes)!"},
    };
    for (const Row& row : rows) {
        if (row.bios1 != 0) {
            // The first image is filler only. The second carries the "VERSION: VM" banner so that
            // size is its only problem, and it is padded so its length is exactly bios2.
            Write(row.folder + "/b1.bin", std::string(row.bios1, '\x5A'));
            std::string image2 = ImageHolding("VERSION: VM");
            Write(row.folder + "/b2.bin", image2 + std::string(row.bios2 - image2.size(), '\x5A'));
        } else {
            // The 8-byte "FPGA V1X" header comes before the data. The fitting row has 0x110000
            // data bytes plus that header and still passes, so the test expects only the data to
            // be measured against the region.
            Write(row.folder + "/fpga.bin", "FPGA V1X" + std::string(row.fpgaData, '\x5A'));
        }
        WritePackage(row.folder, row.line + "\r\n");
    }
    pkgcheck::StickReport report = Check({"KV_RIM_3_VM"});
    ASSERT_TRUE(report.readable) << report.error;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        const std::string file = row.folder + "\\install.ini";
        if (!row.refusal.empty()) {
            // The worker names the file by its terminal path, where the stick is \Harddisk.
            EXPECT_TRUE(Found(report, file, {5, "KV_RIM_3_VM", "the worker refuses it: " + row.refusal}))
                << Listing(report);
            continue;
        }
        // A fitting row must leave no problem at all on its file, not just no refusal.
        for (const pkgcheck::Problem& problem : report.problems)
            EXPECT_NE(problem.file, file) << problem.message;
    }
}

// A refused bitmap is reported with the reason the installer's decoder gives, for files that image tools
// write and for damaged headers.
TEST_F(StickCheckTest, RefusedBitmapsSayWhy) {
    // 4 × 4 pixels × 3 bytes gives 48 bytes, so the 24-bit file is 54 + 48 = 102 bytes.
    const std::string pixels(4 * 4 * 3, '\x40');
    const std::string trueColour = logo_test::BitmapHeader(4, 4, 24, 54, 0, 0, 102) + pixels;
    // Each row either has the convert tool write the file from its arguments, or, when tool is
    // null, uses the bytes given. The reason is the part of the message the row expects.
    const struct {
        const char* tool;   // convert arguments making the file, else
        std::string bytes;  // the file as written here
        std::string reason;
    } rows[] = {
        {"-size 4x4 xc:red -define bmp:subtype=RGB565", "", "bit-field compression of 16-bit pixels"},
        {"-size 4x4 xc:red -define bmp:format=bmp2", "", "information header of 12 bytes, fewer than 40"},
        {nullptr, logo_test::BitmapHeader(4, 4, 16, 54, 0, 0, 86) + pixels.substr(0, 32), "16-bit pixels"},
        {nullptr, logo_test::BitmapHeader(4, 4, 32, 54, 0, 0, 118) + pixels + pixels.substr(0, 16),
         "32-bit pixels"},
        {nullptr, trueColour.substr(0, 30) + "\x05" + trueColour.substr(31), "PNG inside the bitmap"},
        {nullptr, trueColour.substr(0, 101),
         "pixels run past the file: it has 101 bytes, the picture needs 102"},
        {nullptr,
         logo_test::BitmapHeader(8192, 8192, 8, 58, 2, 1, 60).replace(30, 1, "\x01") + "\0\0\0\0\0\1",
         "picture larger than 16777216 pixels (8192x8192 pixels)"},
        {nullptr, logo_test::BitmapHeader(0, 4, 24, 54, 0, 0, 102) + pixels, "picture of 0x4 pixels"},
    };
    // copy_logo_all converts every candidate whatever its size; copy_logo checks a picture's size first.
    for (size_t i = 0; i < std::size(rows); ++i) {
        const std::string folder = "Install_" + std::to_string(i);
        WritePackage(folder, "copy_logo_all x.bmp\r\n");
        if (rows[i].tool)
            logo_test::ConvertTo(rows[i].tool, "BMP:", Stick(folder + "/x.bmp"));
        else
            Write(folder + "/x.bmp", rows[i].bytes);
    }
    // The zero-width row is reused with copy_logo, whose size check must report the same "picture
    // of 0x4 pixels".
    Write("Install_Size/x.bmp", rows[std::size(rows) - 1].bytes);
    WritePackage("Install_Size", "copy_logo x.bmp\r\n");
    pkgcheck::StickReport report = Check({"KV_RIM_3_VM"});
    ASSERT_TRUE(report.readable) << report.error;
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_TRUE(
            Found(report, "Install_" + std::to_string(i) + "\\install.ini",
                  {5, "KV_RIM_3_VM", "\"x.bmp\" is no bitmap the installer converts: " + rows[i].reason}))
            << rows[i].reason << "\n"
            << Listing(report);
    EXPECT_TRUE(Found(report, "Install_Size\\install.ini",
                      {5, "KV_RIM_3_VM", "no bitmap the installer converts: picture of 0x4 pixels"}))
        << Listing(report);
}

TEST_F(StickCheckTest, EachLineRunsOrIsSkippedAsTheModelDecides) {
    Write("Install_Mix/nk.bin", ImageHolding(Utf16("KV_RIM_3 VM")));
    Write("Install_Mix/a.hex",
          HexRecord(0, "Comment: KV3 LPC") + HexRecord(0x20, "$Comment: KV1N LPC") + kEndRecord);
    Write("Install_Mix/a.txt", "text");
    WritePackage("Install_Mix",
                 "update_wince nk.bin KV_RIM_3_VM optional\r\n"  // 5
                 "update_arm7 a.hex KV_RIM_3_QX\r\n"             // 6
                 "install_platform nokv1n\r\n"                   // 7
                 "copy a.txt \\NandFlash\\a.txt nokv2\r\n"       // 8
                 "; a comment\r\n");                             // 9
    pkgcheck::StickReport report = Check({"KV_RIM_3_VM", "KV_RIM_3_QX", "KV_RIM_1N_QX"});
    ASSERT_TRUE(report.readable) << report.error;
    struct Row {
        int line;
        const char* vm;
        const char* qx;
        const char* oneN;
    };
    const Row rows[] = {
        {5, "runs", "skipped", "skipped"},
        {6, "skipped", "runs", "runs"},
        {7, "skipped", "skipped", "refuses the package"},
        {8, "runs", "runs", "not reached"},
        {9, "ignored", "ignored", "not reached"},
    };
    for (const Row& row : rows) {
        // Every row looks up the same line number in the report. status.at throws for a model
        // missing from the map, which fails the test as well.
        auto line =
            std::find_if(report.lines.begin(), report.lines.end(),
                         [&](const pkgcheck::LineRow& candidate) { return candidate.line == row.line; });
        ASSERT_NE(line, report.lines.end()) << row.line;
        EXPECT_EQ(line->status.at("KV_RIM_3_VM"), row.vm) << "line " << row.line;
        EXPECT_EQ(line->status.at("KV_RIM_3_QX"), row.qx) << "line " << row.line;
        EXPECT_EQ(line->status.at("KV_RIM_1N_QX"), row.oneN) << "line " << row.line;
    }
    // Skips and the refusal by install_platform appear only as line statuses, never as problems.
    EXPECT_TRUE(report.problems.empty()) << Listing(report);
}

TEST_F(StickCheckTest, LanguageTextsThatAreMissingOrAskForTooManyValues) {
    std::string language = logo_test::ReadHostFile(Stick("Terminal/language.ini"));
    // Renaming the key text_ce to text_xx leaves the update_wince line without its text.
    language.replace(language.find("text_ce=Writing"), 7, "text_xx");
    language += "text_switchoff_2=%s switches off\r\n";
    // Two placeholders, %s and %d, go in front of text_switchoff's value, while the installer
    // passes no values for it.
    language.replace(language.find("text_switchoff=Installation"), std::string("text_switchoff=").size(),
                     "text_switchoff=%s %d ");
    Write("Terminal/language.ini", language);
    Write("Install_Ce/nk.bin", ImageHolding(Utf16("KV_RIM_3 VM")));
    WritePackage("Install_Ce", "update_wince nk.bin KV_RIM_3_VM\r\nswitchoff\r\n");
    pkgcheck::StickReport report = Check({"KV_RIM_3_VM"});
    ASSERT_TRUE(report.readable) << report.error;
    int switchoffLine = 0;
    int number = 1;
    // Walks line starts and counts lines from 1 to find text_switchoff. The appended line ends
    // with '\n', so the last step lands on size() and the loop ends. "text_switchoff_2=" does not
    // match, because its 15th character is '_'.
    for (size_t at = 0; at < language.size(); at = language.find('\n', at) + 1, ++number)
        if (language.compare(at, 15, "text_switchoff=") == 0) switchoffLine = number;
    EXPECT_TRUE(Found(report, "Install_Ce\\install.ini", {5, "", "language text text_ce is missing"}))
        << Listing(report);
    EXPECT_TRUE(Found(report, "Terminal\\language.ini",
                      {switchoffLine, "", "text_switchoff has 2 placeholders, the installer passes 0"}))
        << Listing(report);
}

TEST_F(StickCheckTest, TwoIdentificationFilesForOneTerminal) {
    fs::copy_file(Stick("Terminal/KV_RIM_3_QX.inf"), Stick("Terminal/copy_of_qx.inf"));
    WritePackage("Install_Off", "switchoff\r\n");
    pkgcheck::StickReport report = Check({"KV_RIM_3_QX", "KV_RIM_3_CODESYS"});
    ASSERT_TRUE(report.readable) << report.error;
    EXPECT_TRUE(Found(report, "Terminal", {0, "KV_RIM_3_QX", "both match the terminal"})) << Listing(report);
    EXPECT_FALSE(Found(report, "Terminal", {0, "KV_RIM_3_CODESYS", "both match"})) << Listing(report);
    ASSERT_TRUE(report.identificationKeys.at("KV_RIM_3_CODESYS").has_value());
}

TEST_F(StickCheckTest, PackageFoldersThatTheListCantShow) {
    // Each folder lacks something different: "ListEntri" is misspelt, there is no description
    // file, there is no [command] section, and a backup description has ListEntryBackup but no
    // ListEntryRestore.
    Write("Install_NoEntry/install.ini", "[global]\r\nListEntri=x\r\n[command]\r\nexit\r\n");
    Write("Install_Nothing/readme.txt", "no description file");
    Write("Install_NoCommands/install.ini", "[global]\r\nListEntry=x\r\n");
    Write("Install_Backup/install_backup_restore.ini",
          "[global]\r\nListEntryBackup=Save\r\n[command]\r\nbackup_restore_data_kvrim ARTIKEL\r\n");
    pkgcheck::StickReport report = Check({"KV_RIM_3_VM"});
    ASSERT_TRUE(report.readable) << report.error;
    const std::pair<std::string, Expected> rows[] = {
        {"Install_NoEntry\\install.ini", {0, "", "no ListEntry in [global]"}},
        {"Install_Nothing", {0, "", "neither install.ini nor install_backup_restore.ini"}},
        {"Install_NoCommands\\install.ini", {0, "", "no [command] lines"}},
        {"Install_Backup\\install_backup_restore.ini", {0, "", "no ListEntryRestore in [global]"}},
    };
    for (const auto& [file, expected] : rows)
        EXPECT_TRUE(Found(report, file, expected)) << file << "\n" << Listing(report);
    // A backup line belongs in a backup package.
    EXPECT_FALSE(Found(report, "Install_Backup\\install_backup_restore.ini", {4, "", "ends the run"}))
        << Listing(report);

    // A stick with only a Terminal folder has no package at all, which is reported for the pattern
    // "Install*".
    fs::remove_all(Stick());
    fs::create_directories(Stick("Terminal"));
    EXPECT_TRUE(Found(Check({"KV_RIM_3_VM"}), "Install*", {0, "", "no package"}));
}

// The checker says what the terminal will misread: a stick file each row, in the encoding named, and the
// message the row expects on the line that has it.
struct EncodingCase {
    const char* name;
    // Each entry is a stick-relative path and its bytes. An empty part means the case expects no
    // encoding message on that file.
    std::vector<std::pair<std::string, std::string>> files;  // stick path, bytes
    std::string file;                                        // the file the problem is reported for
    int line;
    std::string part;   // empty: no problem of the file may mention an encoding
    std::string model;  // empty: a problem of the file on every model
};

// Puts the zero byte before each character, giving UTF-16 big-endian text for ASCII input.
std::string Utf16Be(const std::string& text) {
    std::string bytes;
    for (char c : text) bytes += std::string{'\0', c};
    return bytes;
}

const char kPackageHead[] = "[global]\r\nListEntry=Pkg\r\n[command]\r\n";
const std::string kNfdName = "Gera\xCC\x88te.ini";  // a, then the combining diaeresis
const std::string kNfcName = "Ger\xC3\xA4te.ini";   // the precomposed letter, as UTF-8 on the host

const EncodingCase kEncodingCases[] = {
    {"Windows1252IsReadAsWritten",
     {{"Install_E/install.ini", "[global]\r\nListEntry=Ger\xE4te f\xFCr alle\r\n[command]\r\nexit\r\n"}},
     "Install_E\\install.ini",
     0,
     "",
     ""},
    {"Utf8ShowsWhatTheTerminalDisplays",
     {{"Install_E/install.ini", "[global]\r\nListEntry=f\xC3\xBCr alle\r\n[command]\r\nexit\r\n"}},
     "Install_E\\install.ini",
     2,
     "shows \"ListEntry=f\xC3\x83\xC2\xBCr alle\" for \"ListEntry=f\xC3\xBCr alle\"",
     ""},
    {"Utf8ByteOrderMarkHidesThePackage",
     {{"Install_E/install.ini", std::string("\xEF\xBB\xBF") + kPackageHead + "exit\r\n"}},
     "Install_E\\install.ini",
     1,
     "UTF-8 byte order mark, which the terminal reads as text in front of the first line: the package will "
     "not appear in the list",
     ""},
    {"Utf16LittleEndianHidesThePackage",
     {{"Install_E/install.ini", "\xFF\xFE" + Utf16(std::string(kPackageHead) + "exit\r\n")}},
     "Install_E\\install.ini",
     0,
     "is UTF-16 LE: the terminal reads the file as 8-bit Windows-1252 text, the package will not appear",
     ""},
    {"Utf16BigEndianHidesThePackage",
     {{"Install_E/install.ini", "\xFE\xFF" + Utf16Be(std::string(kPackageHead) + "exit\r\n")}},
     "Install_E\\install.ini",
     0,
     "is UTF-16 BE",
     ""},
    {"NameDecomposedOnTheStick",
     {{"Install_E/install.ini", std::string(kPackageHead) + "copy Ger\xE4te.ini \\NandFlash\\x.ini\r\n"},
      {"Install_E/" + kNfdName, "x"}},
     "Install_E\\install.ini",
     4,
     "letters and accents apart (NFD), the line joined (NFC)",
     ""},
    {"NameInUtf8OnTheLine",
     {{"Install_E/install.ini", std::string(kPackageHead) + "copy " + kNfcName + " \\NandFlash\\x.ini\r\n"},
      {"Install_E/" + kNfcName, "x"}},
     "Install_E\\install.ini",
     4,
     "the line names it in UTF-8, which the terminal reads as \"Ger\xC3\x83\xC2\xA4te.ini\"",
     ""},
    {"BatchLineTheShellDoesNotRunWithCrLf",
     {{"Install_E/install.ini", std::string(kPackageHead) + "callbat run.bat\r\n"},
      {"Install_E/run.bat", "@echo off\r\nmd \\NandFlash\\a\r\nxcopy %1\\a \\NandFlash\\a\r\n"}},
     "Install_E\\run.bat",
     3,
     "\"xcopy \\Harddisk\\Install_E\\a \\NandFlash\\a\" is not run by the emulated cmd.exe",
     ""},
    {"BatchCopySourceMissingWithLf",
     {{"Install_E/install.ini", std::string(kPackageHead) + "callbat run.bat\r\n"},
      {"Install_E/run.bat", "rem a\ncopy %1\\data.txt \\NandFlash\\data.txt\n"}},
     "Install_E\\run.bat",
     2,
     "\"\\Harddisk\\Install_E\\data.txt\" is not on the stick",
     ""},
    {"LineAfterTheEndIsStillChecked",
     {{"Install_E/install.ini", std::string(kPackageHead) + "exit\r\nupdate_wince nk.bin KV_RIM_3_QX\r\n"},
      {"Install_E/nk.bin", "image"}},
     "Install_E\\install.ini",
     5,
     "not reached; would also fail: the worker refuses the image: the line names KV_RIM_3_QX",
     "KV_RIM_3_VM"},
};

// Combines the temporary-stick fixture with one encoding case per instance.
class EncodingCheck : public StickCheckTest, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(EncodingCheck, SaysWhatTheTerminalWillMisread) {
    const EncodingCase& row = GetParam();
    for (const auto& [path, bytes] : row.files) Write(path, bytes);
    pkgcheck::StickReport report = Check({"KV_RIM_3_VM"});
    // For a case that must stay quiet, any problem on its file mentioning "UTF" or "Windows-1252"
    // fails. Problems on other files are not looked at.
    if (row.part.empty()) {
        for (const pkgcheck::Problem& problem : report.problems)
            EXPECT_TRUE(problem.file != row.file ||
                        (problem.message.find("UTF") == std::string::npos &&
                         problem.message.find("Windows-1252") == std::string::npos))
                << Listing(report);
        return;
    }
    EXPECT_TRUE(Found(report, row.file, {row.line, row.model, row.part})) << Listing(report);
}

// gtest names each instance after the case's name field, so every name must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, EncodingCheck, ::testing::ValuesIn(kEncodingCases),
                         [](const ::testing::TestParamInfo<EncodingCase>& info) { return info.param.name; });

struct ProgramRun {
    // This stays -1 when the shell can't be started or the program does not exit normally.
    int exitCode = -1;
    std::string output;
};

ProgramRun RunPkgcheck(const std::string& arguments) {
    // The program path is single-quoted for the shell, but arguments go in as written, so callers
    // quote stick paths themselves. Standard error is discarded, so output holds standard output
    // only.
    std::string command = std::string("'") + KVRIM_BIN_DIR + "/kvrim-pkgcheck' " + arguments + " 2>/dev/null";
    ProgramRun run;
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return run;
    char buffer[4096];
    // Reads until fread returns 0, so all of the program's standard output is collected before
    // pclose waits for it.
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;) run.output.append(buffer, got);
    int status = ::pclose(out);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Exit code 0 is a clean stick, 1 is a stick with problems, and 2 is a stick that can't be read or
// an unknown model.
TEST_F(StickCheckTest, ExitCodesOfTheProgram) {
    // The sample stick is found relative to the build's bin folder.
    fs::path sample = fs::path(KVRIM_BIN_DIR) / "../examples/stick";
    ProgramRun clean = RunPkgcheck("'" + sample.string() + "' --model KV_RIM_3_VM");
    EXPECT_EQ(clean.exitCode, 0) << clean.output;
    EXPECT_NE(clean.output.find("clean"), std::string::npos) << clean.output;

    WritePackage("Install_Bad", "copy_lgo x.bmp\r\n");
    ProgramRun bad = RunPkgcheck("'" + Stick().string() + "' --model KV_RIM_3_VM --json");
    EXPECT_EQ(bad.exitCode, 1) << bad.output;
    EXPECT_NE(bad.output.find("\"line\":5"), std::string::npos) << bad.output;
    // In JSON output the quotes around the word are escaped, so the search text carries a
    // backslash before each quote.
    EXPECT_NE(bad.output.find("unknown command word \\\"copy_lgo\\\""), std::string::npos) << bad.output;

    // A stick that can't be read: the reason goes to standard error only.
    ProgramRun unreadable = RunPkgcheck("'" + (root_ / "no_stick").string() + "'");
    EXPECT_EQ(unreadable.exitCode, 2);
    EXPECT_EQ(unreadable.output, "");
    ProgramRun help = RunPkgcheck("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("--commands"), std::string::npos) << help.output;
    EXPECT_EQ(RunPkgcheck("'" + Stick().string() + "' --model NO_SUCH_MODEL").exitCode, 2);
}

// The checker reads the stick as the terminal does: links read through, pipes and devices never opened (a
// description file, a batch file or an image that is a pipe would block it), the host left as it was.
TEST_F(StickCheckTest, LinksAndPipesNeitherBlockNorChangeTheHost) {
    // A FIFO opened for reading blocks until some writer opens it, so opening any of the three
    // pipes made here would hang the checker. A snapshot of the outside tree taken before the
    // check must equal one taken after.
    fs::path outside = root_ / "outside";
    hostlinks::WriteOutside(outside);
    hostlinks::WriteHostileEntries(Stick("Install_S"), outside);
    WritePackage("Install_S",
                 "update_wince fifo KV_RIM_3_VM\r\ncopy secret.lnk \\NandFlash\\a.txt\r\n"
                 "copy_logo_zip loop\r\ncallbat pipe.bat\r\ndelete \\Harddisk\\Install_S\\out\\*\r\n");
    ::mkfifo(Stick("Install_S/pipe.bat").c_str(), 0644);
    fs::create_directories(Stick("Install_Pipe"));
    ::mkfifo(Stick("Install_Pipe/install.ini").c_str(), 0644);
    ::mkfifo(Stick("Terminal/pipe.inf").c_str(), 0644);
    hostlinks::HostTree before = hostlinks::Snapshot(outside);
    pkgcheck::StickReport report = Check({"KV_RIM_3_VM"});
    // The report must not be empty, because the line naming fifo has no image to read.
    EXPECT_FALSE(report.problems.empty()) << "the image that is a pipe is no image";
    EXPECT_EQ(hostlinks::Snapshot(outside), before) << Listing(report);
}

// docs/sticks.md holds the command reference that kvrim-pkgcheck --commands prints from the installer's
// command table: a command word added to the table without its reference, or a reference changed without the
// document, fails here.
constexpr char kReferenceBegin[] = "<!-- begin: kvrim-pkgcheck --commands -->\n";
// The begin marker includes its newline, so the documented text starts on the line after it and
// ends right before the end marker.
constexpr char kReferenceEnd[] = "<!-- end: kvrim-pkgcheck --commands -->";

TEST(SticksReferenceTest, DocumentHoldsWhatCommandsPrints) {
    std::ifstream in(std::string(KVRIM_SOURCE_DIR) + "/docs/sticks.md", std::ios::binary);
    // An empty document results if the file can't be opened, and the marker ASSERTs then stop the
    // test.
    std::string document(std::istreambuf_iterator<char>(in), {});
    size_t begin = document.find(kReferenceBegin);
    size_t end = document.find(kReferenceEnd);
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    begin += std::string(kReferenceBegin).size();
    std::string documented = document.substr(begin, end - begin);

    // The documented text must equal the program's output byte for byte.
    ProgramRun printed = RunPkgcheck("--commands");
    EXPECT_EQ(printed.exitCode, 0) << "a command word has no reference entry";
    EXPECT_EQ(documented, printed.output)
        << "docs/sticks.md differs from kvrim-pkgcheck --commands; paste its output between the markers";
    // Every word the installer dispatches on is described, in the installer's order of trying them.
    const char* const words[] = {"install_platform",
                                 "update_fpga",
                                 "update_arm7",
                                 "update_wince",
                                 "update_bios",
                                 "copy ",
                                 "delete",
                                 "call ",
                                 "callbat",
                                 "backup_restore_data_kvrim",
                                 "backup_restore_intern",
                                 "copy_logo ",
                                 "copy_logo_all",
                                 "copy_logo_zip",
                                 "copy_winlogo",
                                 "quit",
                                 "exit",
                                 "switchoff"};
    // Each search starts where the previous word was found, so a heading that appears before an
    // earlier word fails. A missing word leaves the position unchanged, so the later words are
    // still checked.
    size_t at = 0;
    for (const char* word : words) {
        size_t found = printed.output.find(std::string("#### `") + word, at);
        EXPECT_NE(found, std::string::npos) << word;
        if (found != std::string::npos) at = found;
    }
}

}  // namespace
