// kvrim-sim matrix on a stick that the test writes: each row agrees with a separate kvrim-sim run of the same
// package on that model (flash written, end text, switched off), and the lines run and skipped are the
// stick checker's for that model.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "tests/logo/logo_files.h"

namespace {

namespace fs = std::filesystem;

struct ProgramRun {
    int exitCode = -1;
    std::string output;
};

ProgramRun RunProgram(const std::string& command) {
    ProgramRun run;
    FILE* out = ::popen((command + " 2>/dev/null </dev/null").c_str(), "r");
    if (!out) return run;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;) run.output.append(buffer, got);
    int status = ::pclose(out);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// What a separate run of the installer left: the written part of the flash, the last text, the power.
struct SeparateRun {
    int exitCode = -1;
    std::string transcript;
    long firstWritten = -1;
    long lastWritten = -1;
    std::string endText;
    bool switchedOff = false;
};

// The part of a row of the matrix's JSON that belongs to `model`.
std::string RowOf(const std::string& json, const std::string& model) {
    size_t start = json.find("{\"model\":\"" + model + "\"");
    if (start == std::string::npos) return {};
    return json.substr(start, json.find("\"exitCode\"", start) - start);
}

class MatrixTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kvrim_matrix_test_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        for (const fs::directory_entry& entry :
             fs::directory_iterator(fs::path(KVRIM_SOURCE_DIR) / "examples/stick/Terminal"))
            Write(Stick() / "Terminal" / entry.path().filename(), Read(entry.path()));
        std::string image = "B000FF\n" + std::string(20000, '\x33');
        const std::string identifier = "KV_RIM_3 VM";
        for (size_t i = 0; i < identifier.size(); ++i)
            image.replace(64 + 2 * i, 2, std::string{identifier[i], '\0'});
        Write(Stick() / "Install_Mix/nk.bin", image);
        Write(Stick() / "Install_Mix/install.ini",
              "[global]\r\nListEntry=Mix\r\n\r\n[command]\r\n"
              "install_platform nokv1n\r\n"                   // 5
              "update_wince nk.bin KV_RIM_3_VM optional\r\n"  // 6
              "switchoff\r\n");                               // 7
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path Stick() const { return root_ / "stick"; }

    // kvrim-sim on its own, with the model's identification keys pressed where the stick has its file, and
    // further `options`.
    SeparateRun RunAlone(const std::string& model, const std::string& options = "",
                         const std::string& package = "Install_Mix") {
        fs::path state = root_ / ("alone_" + model);
        std::string command = Quote(std::string(KVRIM_BIN_DIR) + "/kvrim-sim") + " --state " +
                              Quote(state.string()) + " --profile " +
                              Quote(std::string(KVRIM_SOURCE_DIR) + "/examples/terminals/" + model + ".ini") +
                              " --stick " + Quote(Stick().string()) + " --auto " + package +
                              " --time-scale 0.01 --max-time 3000000 --await-timeout 3000000 " + options;
        fs::path identification = Stick() / "Terminal" / (model + ".inf");
        if (fs::exists(identification)) {
            std::string script = "await Please press three keys\n";
            std::istringstream lines(Read(identification));
            for (std::string line; std::getline(lines, line);)
                if (line.rfind("Key", 0) == 0 && line.size() > 5 && line[4] == '=' && line[3] >= '1' &&
                    line[3] <= '3')
                    script += "press " + line.substr(5, line.find('\r') - 5) + "\n";
            Write(root_ / (model + ".keys"), script);
            command += " --keys " + Quote((root_ / (model + ".keys")).string());
        }
        ProgramRun run = RunProgram(command);
        SeparateRun result;
        result.exitCode = run.exitCode;
        result.transcript = run.output;
        std::istringstream transcript(run.output);
        for (std::string line; std::getline(transcript, line);) {
            if (line.rfind("text \"", 0) == 0) result.endText = line.substr(6, line.size() - 7);
            if (line == "power-off") result.switchedOff = true;
        }
        std::string flash = Read(state / "nand.img");
        size_t first = flash.find_first_not_of('\xFF');
        if (first != std::string::npos) {
            result.firstWritten = static_cast<long>(first);
            result.lastWritten = static_cast<long>(flash.find_last_not_of('\xFF'));
        }
        return result;
    }

    fs::path root_;
};

TEST_F(MatrixTest, RowsAgreeWithSeparateRunsOfThePackage) {
    const char* const models[] = {"KV_RIM_3_VM", "KV_RIM_3_QX", "KV_RIM_1N_QX"};
    std::string command = Quote(std::string(KVRIM_BIN_DIR) + "/kvrim-sim") + " matrix --stick " +
                          Quote(Stick().string()) + " --package Install_Mix --json";
    for (const char* model : models) command += std::string(" --model ") + model;
    ProgramRun matrix = RunProgram(command);
    ASSERT_EQ(matrix.exitCode, 0) << matrix.output;

    struct Lines {
        const char* model;
        const char* run;
        const char* skipped;
    };
    const Lines lines[] = {
        {"KV_RIM_3_VM", "\"run\":[6,7]", "\"skipped\":[5]"},
        {"KV_RIM_3_QX", "\"run\":[7]", "\"skipped\":[5,6]"},
        {"KV_RIM_1N_QX", "\"run\":[]", "\"skipped\":[]"},
    };
    for (const Lines& expected : lines) {
        std::string row = RowOf(matrix.output, expected.model);
        ASSERT_FALSE(row.empty()) << expected.model << "\n" << matrix.output;
        EXPECT_NE(row.find(expected.run), std::string::npos) << row;
        EXPECT_NE(row.find(expected.skipped), std::string::npos) << row;

        SeparateRun alone = RunAlone(expected.model);
        EXPECT_NE(row.find("\"end\":\"" + alone.endText + "\""), std::string::npos)
            << expected.model << ": " << alone.endText << "\n"
            << row;
        EXPECT_NE(row.find(alone.switchedOff ? "\"switchedOff\":true" : "\"switchedOff\":false"),
                  std::string::npos)
            << row;
        if (alone.firstWritten < 0) {
            EXPECT_NE(row.find("\"flash\":[]"), std::string::npos) << row;
        } else {
            EXPECT_NE(row.find("\"start\":" + std::to_string(alone.firstWritten) + ","), std::string::npos)
                << row;
            EXPECT_NE(row.find("\"end\":" + std::to_string(alone.lastWritten + 1) + "}"), std::string::npos)
                << row;
        }
    }
    // The three models end differently: the image only on the VM terminal, the refusal on the 1N QX.
    EXPECT_NE(RowOf(matrix.output, "KV_RIM_3_VM").find("Windows CE image"), std::string::npos);
    EXPECT_NE(RowOf(matrix.output, "KV_RIM_1N_QX").find("not meant for the KV_RIM_1N QX"), std::string::npos);
}

TEST_F(MatrixTest, AStickThatCantBeReadIsRefused) {
    ProgramRun matrix = RunProgram(Quote(std::string(KVRIM_BIN_DIR) + "/kvrim-sim") + " matrix --stick " +
                                   Quote((root_ / "missing").string()) + " --package Install_Mix");
    EXPECT_EQ(matrix.exitCode, 2) << matrix.output;
    EXPECT_EQ(RunProgram(Quote(std::string(KVRIM_BIN_DIR) + "/kvrim-sim") + " matrix --package Install_Mix")
                  .exitCode,
              2);
}

// A package folder that the installer would not start is refused before anything runs.
TEST_F(MatrixTest, APackageTheInstallerWouldNotStartIsRefused) {
    ProgramRun matrix = RunProgram(Quote(std::string(KVRIM_BIN_DIR) + "/kvrim-sim") + " matrix --stick " +
                                   Quote(Stick().string()) + " --package install_mix");
    EXPECT_EQ(matrix.exitCode, 2) << matrix.output;
    EXPECT_EQ(matrix.output.find("lines run"), std::string::npos) << matrix.output;
}

// --answer yes answers the installer's question (a program that can't be started) with Return, so the run
// goes on to the line after it; the row says which question was answered.
TEST_F(MatrixTest, AnswerGoesOnPastTheQuestion) {
    Write(Stick() / "Install_Ask/install.ini",
          "[global]\r\nListEntry=Ask\r\n[command]\r\ncallbat prog.exe\r\nswitchoff\r\n");
    ProgramRun matrix = RunProgram(Quote(std::string(KVRIM_BIN_DIR) + "/kvrim-sim") + " matrix --stick " +
                                   Quote(Stick().string()) +
                                   " --package Install_Ask --json --model KV_RIM_3_VM --answer yes");
    const std::string row = RowOf(matrix.output, "KV_RIM_3_VM");
    EXPECT_NE(row.find("\"answered\":[{\"answer\":\"yes\",\"question\":"), std::string::npos) << row;
    EXPECT_NE(row.find("prog.exe could not be started. Go on with the installation?\"}]"), std::string::npos)
        << row;
    EXPECT_NE(row.find("\"switchedOff\":true"), std::string::npos) << row;
    EXPECT_NE(row.find("\"end\":\"Installation finished. The terminal switches off.\""), std::string::npos)
        << row;
}

// A flash whose address lines fail puts the image over BIOS image 1: the run shows it as a flash fault in the
// transcript, in kvrim-sim's exit code and in the model's row of the matrix.
TEST_F(MatrixTest, ForcedOverlappingWriteIsAFlashFault) {
    const std::string misdirect = "faults.nand_misdirect=0x340000:0x0";
    SeparateRun alone = RunAlone("KV_RIM_3_VM", "--set " + misdirect);
    EXPECT_EQ(alone.exitCode, 4) << alone.transcript;
    const std::string fault =
        "flash-fault operation=\"-w \\\\Harddisk\\\\Install_Mix\\\\nk.bin:KV_RIM_3_VM\" written=0x0-0x4e27 "
        "part=\"BIOS image 1\"\n";
    EXPECT_NE(alone.transcript.find(fault), std::string::npos) << alone.transcript;
    EXPECT_NE(alone.transcript.rfind("\nexit "), std::string::npos) << alone.transcript;
    EXPECT_LT(alone.transcript.find(fault), alone.transcript.rfind("\nexit ")) << alone.transcript;

    ProgramRun matrix = RunProgram(
        "KVRIM_SET=" + misdirect + " " + Quote(std::string(KVRIM_BIN_DIR) + "/kvrim-sim") +
        " matrix --stick " + Quote(Stick().string()) + " --package Install_Mix --json --model KV_RIM_3_VM");
    EXPECT_EQ(matrix.exitCode, 4) << matrix.output;
    const std::string row = RowOf(matrix.output, "KV_RIM_3_VM");
    EXPECT_NE(row.find("\"flashFaults\":[\"operation=\\\"-w "), std::string::npos) << row;
    EXPECT_NE(row.find("written=0x0-0x4e27 part=\\\"BIOS image 1\\\"\"]"), std::string::npos) << row;
}

// An ordinary package writes the image and then three logos of the display's size: the third would reach into
// the image and the worker refuses it before writing, so the run ends with the worker's text, the image stays
// whole and no flash fault happens.
TEST_F(MatrixTest, ThirdLogoOfAPackageIsRefusedBeforeTheImage) {
    const std::string logo = logo_test::PaletteBitmap(800, 480);
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) Write(Stick() / "Install_Logos" / name, logo);
    const std::string image = Read(Stick() / "Install_Mix/nk.bin");
    Write(Stick() / "Install_Logos/nk.bin", image);
    Write(Stick() / "Install_Logos/install.ini",
          "[global]\r\nListEntry=Logos\r\n\r\n[command]\r\n"
          "update_wince nk.bin KV_RIM_3_VM\r\n"
          "copy_logo_all a.bmp b.bmp c.bmp\r\n");
    SeparateRun alone = RunAlone("KV_RIM_3_VM", "", "Install_Logos");
    EXPECT_NE(
        alone.transcript.find("ERROR! The logo slot 2 needs 768000 bytes at 0x002c7000, the logo area has "
                              "495616 bytes left!"),
        std::string::npos)
        << alone.transcript;
    EXPECT_EQ(alone.transcript.find("flash-fault"), std::string::npos) << alone.transcript;
    EXPECT_NE(alone.exitCode, 4);
    const std::string flash = Read(root_ / "alone_KV_RIM_3_VM" / "nand.img");
    ASSERT_GE(flash.size(), 0x340000 + image.size());
    EXPECT_TRUE(flash.compare(0x340000, image.size(), image) == 0);
    EXPECT_EQ(alone.lastWritten + 1, static_cast<long>(0x340000 + image.size()));
}

}  // namespace
