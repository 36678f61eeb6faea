// kvrim-sim matrix on sticks that the tests write: the rows, made in parallel, agree with separate kvrim-sim
// runs of the same package on each model (flash written, end text, switched off), the lines run and skipped
// are the stick checker's; a run ends at a screen that only a person could leave; runs that crash or hang are
// shown as such; the HTML report holds a row per run with its pictures and flash bar.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/logo/logo_files.h"

namespace {

namespace fs = std::filesystem;

struct ProgramRun {
    int exitCode = -1;
    std::string output;
};

// With `errors` the command's error output is collected with its standard output.
ProgramRun RunProgram(const std::string& command, bool errors = false) {
    ProgramRun run;
    FILE* out = ::popen((command + (errors ? " 2>&1" : " 2>/dev/null") + " </dev/null").c_str(), "r");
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

std::string Matrix(const fs::path& stick) {
    return Quote(std::string(KVRIM_BIN_DIR) + "/kvrim-sim") + " matrix --stick " + Quote(stick.string());
}

// Width and height of a PNG file from its header; none when it is no PNG.
std::optional<std::pair<int, int>> PngSize(const fs::path& path) {
    std::string bytes = Read(path);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    auto big = [&](size_t at) {
        int value = 0;
        for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    return std::make_pair(big(16), big(20));
}

// A value of the profile of `model` as its file says it.
std::string ProfileValue(const std::string& model, const std::string& key) {
    std::istringstream lines(Read(fs::path(KVRIM_SOURCE_DIR) / "examples/terminals" / (model + ".ini")));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

// Every match of a pattern's first group in `text`.
std::vector<std::string> AllOf(const std::string& text, const std::string& pattern) {
    std::vector<std::string> found;
    std::regex expression(pattern);
    for (auto match = std::sregex_iterator(text.begin(), text.end(), expression);
         match != std::sregex_iterator(); ++match)
        found.push_back((*match)[1]);
    return found;
}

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
    static fs::path NewRoot() {
        std::string pattern = (fs::temp_directory_path() / "kvrim_matrix_test_XXXXXX").string();
        return ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
    }
    // The identification files of the sample stick and a package that writes an image for the VM terminal.
    static void WriteStick(const fs::path& stick) {
        for (const fs::directory_entry& entry :
             fs::directory_iterator(fs::path(KVRIM_SOURCE_DIR) / "examples/stick/Terminal"))
            Write(stick / "Terminal" / entry.path().filename(), Read(entry.path()));
        std::string image = "B000FF\n" + std::string(20000, '\x33');
        const std::string identifier = "KV_RIM_3 VM";
        for (size_t i = 0; i < identifier.size(); ++i)
            image.replace(64 + 2 * i, 2, std::string{identifier[i], '\0'});
        Write(stick / "Install_Mix/nk.bin", image);
        Write(stick / "Install_Mix/install.ini",
              "[global]\r\nListEntry=Mix\r\n\r\n[command]\r\n"
              "install_platform nokv1n\r\n"                   // 5
              "update_wince nk.bin KV_RIM_3_VM optional\r\n"  // 6
              "switchoff\r\n");                               // 7
    }
    void SetUp() override {
        root_ = NewRoot();
        ASSERT_FALSE(root_.empty());
        WriteStick(Stick());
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
                          Quote(Stick().string()) + " --package Install_Mix --json --jobs 3";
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
        // What the run changed: the flash writes cover what the separate run left in its flash, and the
        // image's update leaves its protocol on the stick.
        if (alone.firstWritten < 0) {
            EXPECT_NE(row.find("\"flash\":[]"), std::string::npos) << row;
            EXPECT_NE(row.find("\"flashWritten\":[],\"stickFiles\":{\"created\":[]"), std::string::npos)
                << row;
        } else {
            EXPECT_NE(row.find("\"start\":" + std::to_string(alone.firstWritten) + ","), std::string::npos)
                << row;
            EXPECT_NE(row.find("\"end\":" + std::to_string(alone.lastWritten + 1) + "}"), std::string::npos)
                << row;
            EXPECT_NE(row.find("\"flashWritten\":[{\"start\":" + std::to_string(alone.firstWritten) +
                               ",\"end\":" + std::to_string(alone.lastWritten + 1) +
                               "}],\"stickFiles\":{\"created\":[\"\\\\Harddisk\\\\Protocol\","
                               "\"\\\\Harddisk\\\\Protocol\\\\kvi_prot_"),
                      std::string::npos)
                << row;
        }
    }
    // The three models end differently: the image only on the VM terminal, the refusal on the 1N QX.
    EXPECT_NE(RowOf(matrix.output, "KV_RIM_3_VM").find("Windows CE image"), std::string::npos);
    EXPECT_NE(RowOf(matrix.output, "KV_RIM_1N_QX").find("not meant for the KV_RIM_1N QX"), std::string::npos);
}

// The sample stick identifies every terminal model of the examples: in one matrix over all of them, each
// row ends with the package's end text, none at the Info screen of a terminal that was not identified.
TEST_F(MatrixTest, SampleStickIdentifiesEveryModel) {
    ProgramRun matrix =
        RunProgram(Matrix(fs::path(KVRIM_BIN_DIR) / "../examples/stick") + " --package Install_CE --json");
    EXPECT_EQ(matrix.exitCode, 0) << matrix.output;
    size_t models = 0;
    for (const fs::directory_entry& profile :
         fs::directory_iterator(fs::path(KVRIM_SOURCE_DIR) / "examples/terminals")) {
        if (profile.path().extension() != ".ini") continue;
        ++models;
        const std::string model = profile.path().stem().string();
        std::string row = RowOf(matrix.output, model);
        EXPECT_NE(row.find("\"end\":\"Installation finished."), std::string::npos) << model << "\n" << row;
    }
    EXPECT_GE(models, 9u);
}

// Without identification files a QX terminal can't be identified and shows the Info screen, which only a
// person leaves: the run ends there and says so, while the VM terminal beside it runs the package.
TEST_F(MatrixTest, ARunThatReachesTheInfoScreenEndsThere) {
    for (const fs::directory_entry& entry : fs::directory_iterator(Stick() / "Terminal"))
        if (entry.path().extension() == ".inf") fs::remove(entry.path());
    ProgramRun matrix =
        RunProgram(Matrix(Stick()) + " --package Install_Mix --json --model KV_RIM_3_QX --model KV_RIM_3_VM");
    EXPECT_EQ(matrix.exitCode, 0) << matrix.output;
    EXPECT_NE(RowOf(matrix.output, "KV_RIM_3_QX").find("\"outcome\":\"waits for a person: Info screen\""),
              std::string::npos)
        << matrix.output;
    EXPECT_NE(RowOf(matrix.output, "KV_RIM_3_QX").find("\"switchedOff\":false"), std::string::npos);
    EXPECT_NE(RowOf(matrix.output, "KV_RIM_3_VM").find("\"outcome\":\"ended, exit 0\""), std::string::npos)
        << matrix.output;
}

// An installer that crashes on one model and hangs on another (a program on the stick in its place): both
// rows say so, the third model's row is made as usual, and the matrix ends with 1.
TEST_F(MatrixTest, RunsThatCrashOrHangAreShownBesideTheOthers) {
    Write(Stick() / "KVRIMInstaller.exe",
          "#!/bin/sh\ncase \"$KVRIM_PROFILE\" in\n  *KV_RIM_3_QX.ini) kill -SEGV $$ ;;\n"
          "  *KV_RIM_1N_QX.ini) exec sleep 600 ;;\nesac\nexec " +
              Quote(std::string(KVRIM_BIN_DIR) + "/KVRIMInstaller") + " \"$@\"\n");
    fs::permissions(Stick() / "KVRIMInstaller.exe", fs::perms::owner_exec, fs::perm_options::add);
    ProgramRun matrix = RunProgram(Matrix(Stick()) +
                                   " --package Install_Mix --json --time-scale 0.001 --max-time 3000000 "
                                   "--model KV_RIM_3_QX --model KV_RIM_1N_QX --model KV_RIM_3_VM");
    EXPECT_EQ(matrix.exitCode, 1) << matrix.output;
    struct Expected {
        const char* model;
        const char* outcome;
    };
    const Expected rows[] = {
        {"KV_RIM_3_QX", "\"outcome\":\"crashed: the installer was ended by signal 11\""},
        {"KV_RIM_1N_QX", "\"outcome\":\"hung: ended after --max-time 3000000 simulated ms\""},
        {"KV_RIM_3_VM", "\"outcome\":\"ended, exit 0\""},
    };
    size_t previous = 0;
    for (const Expected& row : rows) {
        size_t at = matrix.output.find("{\"model\":\"" + std::string(row.model) + "\"");
        EXPECT_NE(RowOf(matrix.output, row.model).find(row.outcome), std::string::npos) << matrix.output;
        EXPECT_GE(at, previous) << row.model << ": rows keep the order of the models";
        previous = at;
    }
    EXPECT_NE(RowOf(matrix.output, "KV_RIM_3_VM").find("Windows CE image"), std::string::npos);
}

TEST_F(MatrixTest, BadInputGetsAClearMessage) {
    Write(root_ / "empty/Terminal/language.ini", "[language]\r\n");
    Write(root_ / "in_the_way", "a file where the report folder should be");
    struct Case {
        const char* name;
        std::string arguments;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {"a stick without packages", "--stick " + Quote((root_ / "empty").string()) + " --all-packages", 2,
         "holds no package"},
        {"a package that is not on the stick",
         "--stick " + Quote(Stick().string()) + " --package Install_None", 2,
         "no package folder Install_None"},
        {"a report folder that can't be written",
         "--stick " + Quote(Stick().string()) + " --package Install_Mix --model KV_RIM_3_VM --report " +
             Quote((root_ / "in_the_way/report").string()),
         2, "can't write the report into"},
        {"neither a package nor all", "--stick " + Quote(Stick().string()), 2,
         "either --package or --all-packages"},
        {"no jobs", "--stick " + Quote(Stick().string()) + " --all-packages --jobs 0", 2,
         "--jobs needs a number"},
    };
    for (const Case& c : cases) {
        ProgramRun run =
            RunProgram(Quote(std::string(KVRIM_BIN_DIR) + "/kvrim-sim") + " matrix " + c.arguments, true);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << "\n" << run.output;
    }
}

// The report of a stick with an image for the VM terminal and a package whose program is missing, which asks
// in a box whether to go on; made once for the tests below, in a folder that holds other files already.
class MatrixReportTest : public MatrixTest {
  protected:
    static const std::vector<std::string>& Models() {
        static const std::vector<std::string> models = {"KV_RIM_3_VM", "KV_RIM_3_QX"};
        return models;
    }
    static void SetUpTestSuite() {
        reportRoot_ = NewRoot();
        WriteStick(reportRoot_ / "stick");
        Write(reportRoot_ / "stick/Install_Box/install.ini",
              "[global]\r\nListEntry=Box\r\n\r\n[command]\r\ncall nothing.exe\r\n");
        Write(Report() / "notes.txt", "kept");
        Write(Report() / "index.html", "old page");
        std::string command =
            Matrix(reportRoot_ / "stick") + " --all-packages --report " + Quote(Report().string());
        for (const std::string& model : Models()) command += " --model " + model;
        matrix_ = RunProgram(command);
        page_ = Read(Report() / "index.html");
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(reportRoot_, ignored);
    }
    static fs::path Report() { return reportRoot_ / "report"; }
    // The row of the page for a package and model.
    static std::string PageRow(const std::string& package, const std::string& model) {
        size_t start = page_.find("data-package=\"" + package + "\" data-model=\"" + model + "\"");
        if (start == std::string::npos) return {};
        return page_.substr(start, page_.find("</tr>", start) - start);
    }

    static fs::path reportRoot_;
    static ProgramRun matrix_;
    static std::string page_;
};

fs::path MatrixReportTest::reportRoot_;
ProgramRun MatrixReportTest::matrix_;
std::string MatrixReportTest::page_;

TEST_F(MatrixReportTest, HoldsARowPerRunWithPicturesAndFlash) {
    ASSERT_EQ(matrix_.exitCode, 0) << matrix_.output;
    EXPECT_EQ(Read(Report() / "notes.txt"), "kept") << "other files of the folder stay";
    EXPECT_EQ(AllOf(page_, "<tr class=\"run").size(), 4u) << page_;
    EXPECT_EQ(page_.find("<script"), std::string::npos);
    EXPECT_EQ(page_.find("http"), std::string::npos) << "nothing from elsewhere";
    for (const std::string& model : Models()) {
        for (const char* package : {"Install_Mix", "Install_Box"}) {
            std::string row = PageRow(package, model);
            ASSERT_FALSE(row.empty()) << package << " " << model;
            std::vector<std::string> pictures = AllOf(row, "<img src=\"([^\"]+)\"");
            EXPECT_FALSE(pictures.empty()) << row;
            for (const std::string& picture : pictures) {
                auto size = PngSize(Report() / picture);
                ASSERT_TRUE(size) << picture;
                EXPECT_EQ(size->first, std::stoi(ProfileValue(model, "width"))) << picture;
                EXPECT_EQ(size->second, std::stoi(ProfileValue(model, "height"))) << picture;
            }
        }
        // The program that is missing asks whether to go on: the run ends at that box, pictured with the end.
        std::string box = PageRow("Install_Box", model);
        EXPECT_NE(box.find("waits for a person: message box"), std::string::npos) << box;
        EXPECT_EQ(AllOf(box, "<img src=\"([^\"]+)\"").size(), 2u) << box;
        EXPECT_NE(box.find("nothing.exe"), std::string::npos) << "the checker's finding: " << box;

        // What the run changed: the image's 20007 bytes on the VM terminal only, the protocol on the stick.
        const std::string changes =
            AllOf(PageRow("Install_Mix", model), "<td class=\"changes\">(.*?)</td>").at(0);
        const bool image = model == "KV_RIM_3_VM";
        EXPECT_EQ(changes.find("0x340000&ndash;0x344e27") != std::string::npos, image) << changes;
        EXPECT_EQ(changes.find("created \\Harddisk\\Protocol\\kvi_prot_") != std::string::npos, image)
            << changes;

        // The bar lies over the model's flash map, whose image part begins where the worker writes the image.
        EXPECT_NE(PageRow("Install_Mix", model).find("class=\"part\""), std::string::npos) << model;
        EXPECT_NE(PageRow("Install_Mix", model).find("title=\"Windows CE image 0x340000&ndash;"),
                  std::string::npos)
            << model;
        // The bar marks exactly the bytes that a separate run of the package left in the flash.
        SeparateRun alone = RunAlone(model);
        std::vector<std::string> starts = AllOf(PageRow("Install_Mix", model), "data-start=\"(\\d+)\"");
        std::vector<std::string> ends = AllOf(PageRow("Install_Mix", model), "data-end=\"(\\d+)\"");
        if (alone.firstWritten < 0) {
            EXPECT_TRUE(starts.empty()) << model;
        } else {
            ASSERT_EQ(starts.size(), 1u) << model;
            ASSERT_EQ(ends.size(), 1u) << model;
            EXPECT_EQ(std::stol(starts[0]), alone.firstWritten) << model;
            EXPECT_EQ(std::stol(ends[0]), alone.lastWritten + 1) << model;
        }
    }
}

// Headless Chromium opens the page from the file system and shows a row for each run.
TEST_F(MatrixReportTest, ChromiumShowsEveryRow) {
    if (std::system("command -v chromium >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "chromium is not installed (scripts/deps.sh installs it): the page was not rendered";
    ASSERT_EQ(matrix_.exitCode, 0) << matrix_.output;
    fs::path profile = root_ / "chromium";  // a fresh browser profile of this test
    ProgramRun dom = RunProgram(
        "chromium --headless --no-sandbox --disable-gpu --no-first-run "
        "--disable-background-networking --disable-component-update --disable-sync "
        "--user-data-dir=" +
        Quote(profile.string()) + " --dump-dom " + Quote("file://" + (Report() / "index.html").string()));
    ASSERT_EQ(dom.exitCode, 0) << dom.output;
    std::vector<std::string> rows =
        AllOf(dom.output, "<tr class=\"run[^\"]*\" data-package=\"([^\"]+\" data-model=\"[^\"]+)\"");
    EXPECT_EQ(rows.size(), 4u) << dom.output;
    for (const std::string& model : Models())
        for (const char* package : {"Install_Mix", "Install_Box"})
            EXPECT_NE(std::find(rows.begin(), rows.end(), std::string(package) + "\" data-model=\"" + model),
                      rows.end())
                << package << " " << model;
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

    // The row names each region by the part of the VM terminal's flash it lies in: the logo area behind the
    // FPGA's part, the image's part from 0x340000 on.
    ProgramRun matrix = RunProgram(Matrix(Stick()) + " --package Install_Logos --json --model KV_RIM_3_VM");
    const std::string row = RowOf(matrix.output, "KV_RIM_3_VM");
    EXPECT_NE(row.find("{\"name\":\"logo area\",\"start\":" + std::to_string(0x150000) + ","),
              std::string::npos)
        << row;
    EXPECT_NE(row.find("{\"name\":\"Windows CE image\",\"start\":" + std::to_string(0x340000) +
                       ",\"end\":" + std::to_string(alone.lastWritten + 1) + "}"),
              std::string::npos)
        << row;
}

}  // namespace
