// kvrim-worker, kvrim-sim and kvrim-rcvsim refuse what they can't use before they create anything, and a
// terminal's state folder serves one front end (and the programs it starts) at a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/flashworker/worker_fixture.h"

namespace {

// The same shape as WorkerRun, filled by RunProgram for any program of the build.
struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program of the build; "@/" at the start of an argument stands for the test's folder.
ProgramRun RunProgram(const fs::path& dir, const std::string& program, const std::vector<std::string>& args) {
    // Unlike WorkerFixture::Run, no options are added, so each row states every setting it needs.
    std::string command = Quote(std::string(KVRIM_BIN_DIR) + "/" + program);
    for (const std::string& arg : args)
        command += " " + Quote(arg.rfind("@/", 0) == 0 ? (dir / arg.substr(2)).string() : arg);
    fs::path errFile = dir / "stderr.txt";
    // Standard input comes from /dev/null, so a program that reads input sees its end at once and
    // does not wait.
    command += " 2>" + Quote(errFile.string()) + " </dev/null";
    ProgramRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, got);
    int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = ReadFile(errFile);
    return run;
}

bool Exists(const fs::path& path) {
    struct stat info {};
    // lstat does not follow links, so a link whose target is missing still counts as present;
    // fs::exists would follow it.
    return lstat(path.c_str(), &info) == 0;
}

const std::string kProfile = std::string(KVRIM_SOURCE_DIR) + "/examples/terminals/KV_RIM_3_VM.ini";

// Each row must exit with 2, name its complaint on standard error and leave neither the state
// folder nor the receiver's link behind.
TEST(FrontEnds, RefuseBadSettingsBeforeAnythingIsCreated) {
    struct Row {
        const char* program;
        std::vector<std::string> args;
        const char* complaint;  // a part of the message on standard error
    };
    WorkerFixture terminal;
    const fs::path dir = terminal.Dir();
    // A regular file, used where a device or folder is expected and as a parent under which
    // "state" can't be created.
    WriteFile(dir / "pixels", std::string(128, '\x11'));
    // A folder, used where a regular file is expected.
    fs::create_directories(dir / "folder");
    const std::vector<std::string> worker = {"--state", "@/state", "--profile", kProfile};
    const std::vector<std::string> sim = {"--state", "@/state",      "--profile",
                                          kProfile,  "--time-scale", "0.01"};
    const std::vector<std::string> receiver = {"--link", "@/line", "--type", "RK2", "--version", "1.0"};
    // base is taken by value, so every row gets its own copy with `more` appended.
    auto with = [](std::vector<std::string> base, const std::vector<std::string>& more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    const std::vector<Row> rows = {
        {"kvrim-worker", with(worker, {"--time-scale", "abc", "--usage"}), "--time-scale needs a number"},
        {"kvrim-worker", with(worker, {"--time-scale", "-5", "--usage"}), "--time-scale needs a number"},
        {"kvrim-worker", with(worker, {"--time-scale", "1e-19", "--usage"}), "--time-scale needs a number"},
        {"kvrim-worker", with(worker, {"--set", "nand.size=abc", "--usage"}),
         "nand.size needs a whole number"},
        {"kvrim-worker", with(worker, {"--set", "nand.size=0x100000000000", "--usage"}), "nand.size needs"},
        {"kvrim-worker",
         with(worker, {"--set", "display.width=-1", "--pixels", "@/pixels", "--", "-l 8 8 16"}),
         "display.width needs"},
        {"kvrim-worker",
         with(worker, {"--set", "display.width=2147483647", "--set", "display.height=2147483647", "--pixels",
                       "@/pixels", "--", "-l"}),
         "display.height needs"},
        {"kvrim-worker", with(worker, {"--set", "display.height=100000", "--usage"}), "display.height needs"},
        {"kvrim-worker", with(worker, {"--set", "display.bpp=3", "--usage"}), "display.bpp needs"},
        {"kvrim-worker", with(worker, {"--set", "parameter.version=9", "--usage"}),
         "parameter.version needs"},
        {"kvrim-worker", with(worker, {"--set", "faults.nand_verify=soon", "--usage"}), "ADDRESS:COUNT"},
        {"kvrim-worker", with(worker, {"--set", "serial.COM2=" + (dir / "pixels").string(), "--usage"}),
         "is not a serial device"},
        {"kvrim-worker", with(worker, {"--set", "nokey", "--usage"}), "--set needs section.key=value"},
        {"kvrim-worker", with(worker, {"--profile", "@/missing.ini", "--usage"}), "--profile"},
        {"kvrim-worker", with(worker, {"--profile", "@/folder", "--usage"}), "--profile"},
        {"kvrim-worker", with(worker, {"--pixels", "@/folder", "--", "-l"}), "not a regular file"},
        {"kvrim-worker", with(worker, {"--mode", "9", "--usage"}), "--mode needs"},
        {"kvrim-worker", {"--state", "@/pixels/state", "--usage"}, "can't be created"},
        {"kvrim-sim", with(sim, {"--time-scale", "abc"}), "--time-scale needs"},
        {"kvrim-sim", with(sim, {"--max-time", "1e15"}), "--max-time needs"},
        {"kvrim-sim", with(sim, {"--max-time", "1000000000000000"}), "--max-time needs"},
        {"kvrim-sim", with(sim, {"--await-timeout", "9223372036854775807"}), "--await-timeout needs"},
        {"kvrim-sim", with(sim, {"--keys", "@/folder"}), "--keys"},
        {"kvrim-sim", with(sim, {"--stick", "@/missing", "--auto", "Install_CE"}), "--stick"},
        {"kvrim-sim", with(sim, {"--stick", "@/pixels", "--auto", "Install_CE"}), "is not a folder"},
        {"kvrim-sim", with(sim, {"--profile", "@/missing.ini", "--auto", "Install_CE"}), "--profile"},
        {"kvrim-sim", with(sim, {"--set", "display.width=0"}), "display.width needs"},
        {"kvrim-sim", {"--state", "@/pixels/state", "--time-scale", "0.01"}, "can't be created"},
        {"kvrim-rcvsim", with(receiver, {"--idle-exit", "abc"}), "--idle-exit needs"},
        {"kvrim-rcvsim", with(receiver, {"--idle-exit", "0"}), "--idle-exit needs"},
        {"kvrim-rcvsim", with(receiver, {"--idle-exit", "-1"}), "--idle-exit needs"},
        {"kvrim-rcvsim", with(receiver, {"--baud", "-1"}), "--baud needs"},
        {"kvrim-rcvsim", with(receiver, {"--fault-resend", "-5"}), "--fault-resend needs"},
        {"kvrim-rcvsim", with(receiver, {"--time-scale", "0"}), "--time-scale needs"},
    };
    for (const Row& row : rows) {
        // Names a row by its program and last two arguments; for the first row this gives
        // "kvrim-worker abc --usage".
        std::string name =
            std::string(row.program) + " " + row.args[row.args.size() - 2] + " " + row.args.back();
        ProgramRun run = RunProgram(dir, row.program, row.args);
        // Many rows end in --usage, which exits with 0 on a good setup elsewhere, so exit code 2
        // here can only come from the bad setting.
        EXPECT_EQ(run.exitCode, 2) << name << "\n" << run.err;
        EXPECT_NE(run.err.find(row.complaint), std::string::npos) << name << "\n" << run.err;
        EXPECT_FALSE(Exists(dir / "state")) << name;
        EXPECT_FALSE(Exists(dir / "line")) << name;
        std::error_code ignored;
        // The folder is removed even after a failed check, so one wrong row can't make later rows
        // fail their own checks.
        fs::remove_all(dir / "state", ignored);
    }
}

// A flash image that is a folder is named as such, not taken for a flash too small for the image.
TEST(FrontEnds, FlashImageThatIsAFolderIsNamed) {
    WorkerFixture terminal;
    // The first run makes the terminal, so nand.img exists before it is replaced by a folder.
    ASSERT_EQ(terminal.Run({}, {"--usage"}).exitCode, 0);
    fs::remove(terminal.State() / "nand.img");
    fs::create_directories(terminal.State() / "nand.img");
    // The image carries the hardware name as UTF-16 at offset 64, the name that the worker's
    // messages show as "HW: KV_RIM_3 VM", so the run gets past the hardware check to the flash.
    WriteFile(terminal.Stick() / "nk.bin", MakeImage(4096, Wide("KV_RIM_3 VM"), 64));
    WorkerRun run = terminal.Worker("-w \\Harddisk\\nk.bin:KV_RIM_3_VM");
    // Exit code 2 is the front end's refusal, while the worker's own failures exit with 1.
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_NE(run.err.find("nand.img in " + terminal.State().string() + " is not a file"), std::string::npos)
        << run.err;
}

// What is at PATH: a link's target, a folder's entries, a file's content.
std::string Snapshot(const fs::path& path) {
    // The link test comes first because is_directory follows links; reading through a link whose
    // target is missing gives an empty string.
    if (fs::is_symlink(path)) return "link to " + fs::read_symlink(path).string() + ": " + ReadFile(path);
    if (!fs::is_directory(path)) return ReadFile(path);
    std::string entries = "folder:";
    for (const auto& entry : fs::directory_iterator(path)) entries += " " + entry.path().filename().string();
    return entries;
}

// The receiver emulator replaces only a link that an earlier emulator left behind.
TEST(FrontEnds, ReceiverLinkNeverReplacesWhatIsThere) {
    WorkerFixture terminal;
    const fs::path dir = terminal.Dir();
    const fs::path line = dir / "line";
    const std::vector<std::string> args = {"--link", "@/line", "--idle-exit", "0.001"};
    struct Row {
        const char* name;
        // A plain function pointer; the lambdas in the rows capture nothing, so they convert to
        // it.
        void (*make)(const fs::path& line, const fs::path& dir);
        int exitCode;
    };
    const Row rows[] = {
        {"regular file", [](const fs::path& at, const fs::path&) { WriteFile(at, "keep me"); }, 2},
        {"folder", [](const fs::path& at, const fs::path&) { fs::create_directories(at / "inside"); }, 2},
        {"link to a file",
         [](const fs::path& at, const fs::path& folder) {
             WriteFile(folder / "target", "keep me");
             fs::create_symlink(folder / "target", at);
         },
         2},
        {"link an emulator left",
         [](const fs::path& at, const fs::path&) { fs::create_symlink("/dev/pts/4096", at); }, 0},
    };
    for (const Row& row : rows) {
        std::error_code ignored;
        // remove_all deletes a link itself, not its target; the target file made for a link row
        // stays in the test folder.
        fs::remove_all(line, ignored);
        row.make(line, dir);
        // Taken before the run, so the check below sees whether the receiver touched anything at
        // the path.
        const std::string before = Snapshot(line);
        ProgramRun run = RunProgram(dir, "kvrim-rcvsim", args);
        EXPECT_EQ(run.exitCode, row.exitCode) << row.name << "\n" << run.err;
        if (row.exitCode == 0) {
            // Exists uses lstat, so even a leftover link whose target is gone would fail this
            // check.
            EXPECT_FALSE(Exists(line)) << row.name << ": the emulator's own link is removed at its end";
            continue;
        }
        EXPECT_NE(run.err.find("left alone"), std::string::npos) << row.name << "\n" << run.err;
        ASSERT_TRUE(Exists(line)) << row.name;
        // Content, entries or link target must be unchanged, not merely present.
        EXPECT_EQ(Snapshot(line), before) << row.name;
    }
}

// A second front end on a terminal that one holds is refused at once; the programs of the holder's run,
// and the next front end after it, use the terminal.
TEST(FrontEnds, StateFolderServesOneFrontEndAtATime) {
    WorkerFixture terminal;
    const fs::path dir = terminal.Dir();
    // ready.fifo carries the script's "held" to the test; go.fifo carries the test's answer back,
    // which lets the script end.
    ASSERT_EQ(mkfifo((dir / "ready.fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "go.fifo").c_str(), 0600), 0);
    const std::string worker = std::string(KVRIM_BIN_DIR) + "/kvrim-worker";
    // The program of the held terminal calls the worker front end on the same terminal, says that it runs,
    // and waits until the test lets it end.
    WriteFile(terminal.Stick() / "hold.sh",
              "#!/bin/sh\n" + Quote(worker) + " --state " + Quote(terminal.State().string()) +
                  " --usage >/dev/null 2>&1\necho \"text \\\"inner $?\\\"\"\necho held >" +
                  Quote((dir / "ready.fifo").string()) + "\nread answer <" +
                  Quote((dir / "go.fifo").string()) + "\n");
    // owner_all includes execute, so kvrim-sim can run the script.
    fs::permissions(terminal.Stick() / "hold.sh", fs::perms::owner_all);
    const std::string holder = Quote(std::string(KVRIM_BIN_DIR) + "/kvrim-sim") + " --state " +
                               Quote(terminal.State().string()) + " --profile " + Quote(kProfile) +
                               " --stick " + Quote(terminal.Stick().string()) +
                               " --program hold.sh --time-scale 0.01 </dev/null";
    // kvrim-sim's standard output, including the script's echo, is read through this pipe at the
    // end.
    FILE* held = popen(holder.c_str(), "r");
    ASSERT_NE(held, nullptr);
    // O_NONBLOCK lets the open return before the script opens the FIFO for writing; poll then
    // waits up to 60 seconds for its line.
    int ready = open((dir / "ready.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    pollfd running{ready, POLLIN, 0};
    ASSERT_EQ(poll(&running, 1, 60000), 1) << "the held terminal's program did not start";

    // While the holder runs, both kinds of front end on the same state folder must be refused with
    // exit code 2.
    const std::pair<const char*, std::vector<std::string>> secondFrontEnds[] = {
        {"kvrim-worker", {"--state", "@/state", "--usage"}},
        {"kvrim-sim", {"--state", "@/state", "--time-scale", "0.01"}},
    };
    for (const auto& [program, args] : secondFrontEnds) {
        ProgramRun second = RunProgram(dir, program, args);
        EXPECT_EQ(second.exitCode, 2) << program << "\n" << second.err;
        EXPECT_NE(second.err.find("is in use by another program"), std::string::npos)
            << program << second.err;
    }

    // Opening for writing blocks until a reader has the FIFO open, which is the script's pending
    // read.
    int go = open((dir / "go.fifo").c_str(), O_WRONLY);
    ASSERT_GE(go, 0);
    ASSERT_EQ(write(go, "go\n", 3), 3);
    close(go);
    close(ready);
    std::string transcript;
    char buffer[4096];
    // End of file comes only when kvrim-sim exits, so the transcript is complete when pclose runs.
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, held)) > 0;) transcript.append(buffer, got);
    int status = pclose(held);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << transcript;
    // "inner 0" shows that the worker the script started inside the held run was served, while the
    // outside front ends were refused.
    EXPECT_NE(transcript.find("text \"inner 0\""), std::string::npos) << transcript;

    // Once the holder has ended, a new front end gets the terminal again.
    WorkerRun after = terminal.Run({}, {"--usage"});
    EXPECT_EQ(after.exitCode, 0) << after.err;
}

}  // namespace
