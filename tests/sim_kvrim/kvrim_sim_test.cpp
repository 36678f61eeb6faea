// kvrim-sim end to end: it starts the test program (kvrim_test_program.cpp) on a fresh terminal, plays a key
// script and passes the screen transcript through.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;

// exitCode stays -1 when popen fails or when the process did not exit normally. lines holds
// standard output split at each newline, without the newline characters.
struct SimRun {
    int exitCode = -1;
    std::vector<std::string> lines;
};

class KvrimSimTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The directory name holds the process id and the test's name, so tests in other
        // processes, and the other tests here, each get their own terminal state and stick.
        dir_ = fs::temp_directory_path() / ("kvrim_sim_test_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run with the same process id and test name.
        fs::remove_all(dir_);
        // This also creates dir_ itself. "terminal", the --state directory, is not made here:
        // cases delete it so that kvrim-sim starts on a fresh terminal.
        fs::create_directories(dir_ / "stick");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs kvrim-sim with the key script and options on this test's terminal.
    // With `fromInput` the script comes on standard input (--keys -).
    SimRun Sim(const std::string& script, const std::string& options = "", bool fromInput = false) {
        // The temporary stream is closed at the end of this statement, so keys.txt is complete
        // before kvrim-sim starts. Each call overwrites the previous script.
        std::ofstream(dir_ / "keys.txt") << script;
        std::string keys = "'" + (dir_ / "keys.txt").string() + "'";
        // Standard error goes to stderr.txt, so that failures can print it and tests can search
        // it. Standard input is either the script file (with fromInput) or /dev/null, so kvrim-sim
        // never reads the test's own input. The caller's options come after the fixed ones.
        std::string command =
            std::string("'") + KVRIM_BIN_DIR + "/kvrim-sim' --state '" + (dir_ / "terminal").string() +
            "' --stick '" + (dir_ / "stick").string() +
            "' --program kvrim_test_program.exe --time-scale 0.01 --await-timeout 600000 --keys " +
            (fromInput ? "-" : keys) + " " + options + " 2>'" + (dir_ / "stderr.txt").string() + "' <" +
            (fromInput ? keys : "/dev/null");
        SimRun run;
        FILE* out = popen(command.c_str(), "r");
        if (!out) return run;
        std::string text;
        char buffer[4096];
        // Reads to end of file, so the whole transcript is collected before pclose waits for the
        // process.
        for (size_t got; (got = fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, got);
        int status = pclose(out);
        // A process killed by a signal gives -1. An exit code of 127 is how the stick test sees
        // that a program could not be started.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::istringstream lines(text);
        // A last line without a newline is still kept; no output gives no lines.
        for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
        return run;
    }
    // A missing file reads as an empty string, because the failed stream yields no characters.
    std::string File(const fs::path& relative) {
        std::ifstream file(dir_ / relative);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    fs::path dir_;
};

// kReady, List and Box build the transcript lines that the test program's screens produce. List's
// number is the selected row.
const std::string kReady = "text \"Test program ready\"";
std::string List(int selected) {
    return "list \"Test list\" [\"First\", \"Second\", \"Third\"] selected " + std::to_string(selected);
}
std::string Box(const std::string& line) {
    return "box caption=\"Hinweis\" icon=question buttons=yesno text=\"Chosen: " + line + "\"";
}

// exitCode is kvrim-sim's expected exit code; transcript is its whole expected standard output.
struct SimCase {
    const char* name;
    std::string script;
    std::string options;
    int exitCode;
    std::vector<std::string> transcript;
};

TEST_F(KvrimSimTest, PlaysKeyScriptsIntoTheProgram) {
    // Key 13 is Down, so the list moves to Second (selected 1). Key 10 is Return; it chooses
    // Second and then answers yes in the box. The script then waits until counting starts.
    const std::string choose =
        "await list \"Test list\"\npress 13\nawait selected 1\npress 10\nawait box\npress 10\nawait Counting "
        "keys\n";
    // knob +2 gives two "knob +1" lines, one per step. down 21 and up 21 give one "key 21",
    // because only a key that goes down is counted. The final Return appends "key 10" and then
    // ends the program with exit 0.
    const std::string count = "press 20\npress 20\nknob +2\nknob -1\ndown 21\nup 21\npress 10\n";
    const std::vector<std::string> counted = {
        "progress 25",        Box("Second"),       "answer 6",           "text \"Counting keys\"",
        "append \"key 20\"",  "append \"key 20\"", "append \"knob +1\"", "append \"knob +1\"",
        "append \"knob -1\"", "append \"key 21\"", "append \"key 10\"",  "exit 0",
        "verdict: finished"};
    // start is taken by value, so each case gets its own copy of the prefix with rest appended.
    auto with = [](std::vector<std::string> start, const std::vector<std::string>& rest) {
        start.insert(start.end(), rest.begin(), rest.end());
        return start;
    };
    // The exit codes come from the test program: 2 for Escape at the list, 3 for No at the box, 5
    // for the switch-off request. The test program retries the keyboard start up to ten times, so
    // three failures still let it run. With power-off or --max-time, no "exit" line appears and
    // the code stays 0.
    const std::vector<SimCase> cases = {
        {"keys, knob and boxes", choose + count, "", 0, with({kReady, List(0), List(1)}, counted)},
        {"a slow program loses no press", choose + count, "--auto slow", 0,
         with({"text \"Test program ready -auto:slow\"", List(0), List(1)}, counted)},
        {"escape leaves the list",
         "# give up\nawait list\npress 11\n",
         "",
         2,
         {kReady, List(0), "exit 2", "verdict: error"}},
        {"knob chooses, escape answers no",
         "await list\nknob +2\nknob-press\nawait box\npress 11\n",
         "",
         3,
         {kReady, List(0), List(1), List(2), "progress 25", Box("Third"), "answer 7", "exit 3",
          "verdict: error"}},
        {"the keyboard starts after failures",
         "await list\npress 11\n",
         "--set keyboard.init_failures=3",
         2,
         {kReady, List(0), "exit 2", "verdict: error"}},
        {"the switch-off request switches off", choose + "switch-off\n", "", 5,
         with({kReady, List(0), List(1)}, {"progress 25", Box("Second"), "answer 6", "text \"Counting keys\"",
                                           "power-off", "exit 5", "verdict: error"})},
        {"power-off ends the program at once",
         "await list\npower-off\npress 10\n",
         "",
         0,
         {kReady, List(0), "power-off", "verdict: power-off"}},
        {"the maximum time ends a program that waits",
         "await list\n",
         "--max-time 200000",
         0,
         {kReady, List(0), "power-off", "verdict: timeout"}},
    };
    for (const auto& c : cases) {
        // Only the terminal is reset between cases; the stick directory stays.
        fs::remove_all(dir_ / "terminal");
        SimRun run = Sim(c.script, c.options);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << File("stderr.txt");
        EXPECT_EQ(run.lines, c.transcript) << c.name;
    }
    // This runs after the loop, so events.log belongs to the last case, the --max-time run, whose
    // transcript ends with a power-off.
    EXPECT_NE(File("terminal/events.log").find("power off"), std::string::npos)
        << "events.log records the power-off";
}

// --end-when-waiting ends the program at the first screen that only a person could leave, once the key script
// has been played: the transcript's last line names that screen.
TEST_F(KvrimSimTest, EndsWhenTheScreenWaitsForAPerson) {
    // Every case here exits with code 0. A waiting screen is reported only when the script has
    // nothing left to answer it.
    const std::vector<SimCase> cases = {
        {"without a script the open list waits",
         "",
         "--end-when-waiting",
         0,
         {kReady, List(0), "waiting \"package list \\\"Test list\\\"\"", "verdict: waiting"}},
        {"after the script the box waits",
         "await list\npress 10\n",
         "--end-when-waiting",
         0,
         {kReady, List(0), "progress 25", Box("First"),
          "waiting \"message box \\\"Hinweis\\\": Chosen: First\"", "verdict: waiting"}},
        {"screens shown while the script runs are left to it",
         "await list\npress 10\nawait box\npress 10\nawait Counting keys\npress 10\n",
         "--end-when-waiting",
         0,
         {kReady, List(0), "progress 25", Box("First"), "answer 6", "text \"Counting keys\"",
          "append \"key 10\"", "exit 0", "verdict: finished"}},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir_ / "terminal");
        SimRun run = Sim(c.script, c.options);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << File("stderr.txt");
        EXPECT_EQ(run.lines, c.transcript) << c.name;
        // Checked for each case, since each case starts with a fresh terminal.
        EXPECT_EQ(File("terminal/events.log").find("power off"), std::string::npos)
            << c.name << ": a program ended at a waiting screen did not lose its power";
    }
}

TEST_F(KvrimSimTest, ScriptFailuresAreReportedWithTheirLine) {
    // From a file, the unknown action "push" fails the script before any screen is shown, with
    // exit code 2. The second case fails with code 3, because the program has already ended (exit
    // 2) when the box is awaited.
    const std::vector<SimCase> cases = {
        {"bad script", "await list\npush 3\n", "", 2, {}},
        {"await after the end",
         "await list\npress 11\nawait box\n",
         "",
         3,
         {kReady, List(0), "exit 2", "verdict: error"}},
    };
    // Unlike the other tests, the terminal is not reset between these runs.
    for (const auto& c : cases) {
        SimRun run = Sim(c.script, c.options);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(run.lines, c.transcript) << c.name;
        EXPECT_NE(File("stderr.txt").find("line "), std::string::npos)
            << c.name << ": " << File("stderr.txt");
    }
    // What the program shows before the time runs out depends on the machine; that it is stopped does not.
    SimRun timedOut = Sim("# wrong text\nawait nothing like this\n", "--await-timeout 20000");
    EXPECT_EQ(timedOut.exitCode, 3);
    EXPECT_NE(File("stderr.txt").find("line 2: await \"nothing like this\": not shown within 20000 ms"),
              std::string::npos)
        << File("stderr.txt");
    // rfind at position 0 tests for the prefix. No line may start with "exit", because kvrim-sim,
    // not the program, ended the run.
    for (const auto& line : timedOut.lines) EXPECT_NE(line.rfind("exit", 0), 0u) << "the program was ended";
}

TEST_F(KvrimSimTest, KeysFromStandardInputArePlayedAsTheyCome) {
    // From standard input, the unknown "push" is skipped and the rest still plays. Escape then
    // ends the program with exit 2.
    SimRun run = Sim("await list\npush 3\npress 13\nawait selected 1\npress 11\n", "", true);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.lines, (std::vector<std::string>{kReady, List(0), List(1), "exit 2", "verdict: error"}));
    EXPECT_NE(File("stderr.txt").find("line 2: unknown action \"push\" (skipped)"), std::string::npos)
        << File("stderr.txt");
}

TEST_F(KvrimSimTest, ProgramIsTakenFromTheStickWhenItIsAHostExecutable) {
    // The script prints KVRIM_PROGRAM and its first argument as a hint line, then exits with 4.
    std::ofstream(dir_ / "stick" / "Tool.exe")
        << "#!/bin/sh\nprintf 'hint \"%s %s\"\\n' \"$KVRIM_PROGRAM\" \"$1\"\nexit 4\n";
    // "tool.EXE" differs in case from "Tool.exe". The later run shows that the stick lookup still
    // finds the file. Here the file lacks the execute bit.
    SimRun notExecutable = Sim("", "--program tool.EXE");
    EXPECT_EQ(notExecutable.exitCode, 127)
        << "a plain file is no program, and there is no host build of that name";
    // Adds the owner's execute bit; the rest of the file's mode stays.
    fs::permissions(dir_ / "stick" / "Tool.exe", fs::perms::owner_exec, fs::perm_options::add);
    SimRun run = Sim("", "--program tool.EXE --stick-name Harddisk2 --auto Install_CE");
    EXPECT_EQ(run.exitCode, 4);
    // KVRIM_PROGRAM is the name as given, under the --stick-name root. $1 is "-auto:Install_CE",
    // formed from --auto.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"hint \"\\Harddisk2\\tool.EXE -auto:Install_CE\"",
                                                   "exit 4", "verdict: error"}));
}

// The verdict is the last line; under --strict it is also the exit code, without it the program's code stays.
TEST_F(KvrimSimTest, VerdictEndsTheTranscriptAndStrictExitCodesFollowIt) {
    struct Row {
        const char* name;
        std::string program;  // the stick's program, a shell script
        std::string options;
        std::vector<std::string> lastLines;
        int exitCode;        // without --strict
        int strictExitCode;  // with --strict
    };
    // Shows the package list and never leaves it, as the installer does for a package it does not find.
    const std::string listForever =
        "echo 'list \"Packages\" [\"Install_CE\"] selected 0'\nwhile :; do :; done\n";
    // Without --strict, a timed-out list keeps code 0, and a package that never starts gives 3.
    // With --strict, a critical error gives 5 and any timeout gives 6.
    const std::vector<Row> rows = {
        {"finished", "echo 'text \"Installation finished.\"'\n", "", {"exit 0", "verdict: finished"}, 0, 0},
        {"error", "exit 1\n", "", {"exit 1", "verdict: error"}, 1, 1},
        {"critical error, then switched off",
         "echo 'text \"Kritischer Fehler! \\r\\nCRITICAL ERROR! \\r\\n\"'\necho power-off\n",
         "",
         {"power-off", "exit 0", "verdict: critical"},
         0,
         5},
        {"maximum time", listForever, "--max-time 1000", {"power-off", "verdict: timeout"}, 0, 6},
        {"package that never starts",
         listForever,
         "--auto Install_XX --await-timeout 1000",
         {"verdict: timeout"},
         3,
         6},
    };
    std::ofstream(dir_ / "stick" / "Tool.exe") << "";
    // Permissions are set once. The truncating writes below keep the file's mode.
    fs::permissions(dir_ / "stick" / "Tool.exe", fs::perms::owner_all);
    for (const Row& row : rows) {
        std::ofstream(dir_ / "stick" / "Tool.exe", std::ios::trunc) << "#!/bin/sh\n" << row.program;
        for (bool strict : {false, true}) {
            fs::remove_all(dir_ / "terminal");
            SimRun run = Sim("", "--program Tool.exe " + row.options + (strict ? " --strict" : ""));
            EXPECT_EQ(run.exitCode, strict ? row.strictExitCode : row.exitCode) << row.name << " " << strict;
            // Fatal here, so the slice below never starts before begin().
            ASSERT_GE(run.lines.size(), row.lastLines.size()) << row.name;
            // Only the trailing lines are compared, because the earlier output of these programs
            // is not fixed.
            EXPECT_EQ(std::vector<std::string>(run.lines.end() - static_cast<long>(row.lastLines.size()),
                                               run.lines.end()),
                      row.lastLines)
                << row.name << " " << strict;
        }
    }
    // stderr.txt comes from the last run, the strict Install_XX row, whose failure message is
    // searched.
    EXPECT_NE(File("stderr.txt").find("the package Install_XX did not start within 1000 ms"),
              std::string::npos)
        << File("stderr.txt");
}

}  // namespace
