// The command line of the worker library, through KVinstaller.dll loaded by name.
#include <gtest/gtest.h>

#include "flashworker/kvinstaller_api.h"
#include "platform/library.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "tests/flashworker/worker_fixture.h"

namespace {

class WorkerLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("KVRIM_STATE", (terminal_.State()).c_str(), 1);
        setenv("KVRIM_PROFILE",
               (std::string(KVRIM_SOURCE_DIR) + "/examples/terminals/KV_RIM_3_VM.ini").c_str(), 1);
        setenv("KVRIM_SET", "nand.size=8388608", 1);
        setenv("KVRIM_LIB_PATH", KVRIM_LIB_DIR, 1);
        setenv("KVRIM_STICK", terminal_.Stick().c_str(), 1);
        setenv("KVRIM_TIME_SCALE", "0.001", 1);
        ce::ResetTerminal();
        // A fatal failure here ends SetUp, and googletest then skips the test body, so a test
        // never calls worker_ while it is still null.
        ASSERT_TRUE(library_.Load(u"KVinstaller.dll"));
        // The export is looked up by its name and cast to the KVRIMInstDllWorkerFn signature from
        // kvinstaller_api.h.
        worker_ = library_.Function<KVRIMInstDllWorkerFn>("fnKVRIMInstDll_Worker");
        ASSERT_NE(worker_, nullptr);
    }
    // The worker's answer as UTF-8, "<null>" for success.
    std::string Call(const std::u16string& commandLine) {
        // The answer is copied to UTF-8 at once because the worker hands back one shared buffer
        // that its next call overwrites (see FailuresShareOneMessageBuffer).
        const char16_t* result = worker_(nullptr, commandLine.c_str(), 1, nullptr, nullptr);
        // A null answer means success; mapping it to "<null>" lets success and failure rows
        // compare plain strings.
        return result ? ce::ToUtf8(result) : "<null>";
    }

    // Members are destroyed in reverse order, so library_ and worker_ go before terminal_ deletes
    // the temporary folder.
    WorkerFixture terminal_;
    ce::Library library_;
    KVRIMInstDllWorkerFn worker_ = nullptr;
};

// The rows show the grammar: a blank or -e-only line succeeds, a word without '-' is illegal, the
// character after '-' picks the operation, a -w file name ends at ':', and the hardware name is
// checked before the file is opened.
TEST_F(WorkerLibrary, CommandLineGrammar) {
    struct Row {
        std::u16string commandLine;
        std::string expected;
    };
    // Worked example: "-w  x:KV_RIM_3_VM" skips one blank after 'w', so the file name is " x" and
    // the answer quotes it with its leading blank.
    const Row rows[] = {
        {u"", "<null>"},
        {u"   ", "<null>"},
        {u"-e", "<null>"},
        {u"-e -e  ", "<null>"},
        {u"w x", "ERROR! Illegal parameter \"w\"!"},
        {u"-e x", "ERROR! Illegal parameter \"x\"!"},
        {u"-x", "ERROR! Parameter \"x\" not found!"},
        {u"-W \\a.bin:KV_RIM_3_VM", "ERROR! Parameter \"W\" not found!"},
        {u"-7", "ERROR! Parameter \"7\" not found!"},
        {u"--w", "ERROR! Parameter \"-\" not found!"},
        {u"-", "ERROR! Parameter \"\" not found!"},
        {u"-w", "ERROR! No filename obtained!"},
        {u"-w ", "ERROR! No filename obtained!"},
        {u"-w:KV_RIM_3_VM", "ERROR! No filename obtained!"},
        {u"-w \\a\\b.bin", "ERROR! Missing the Hardwareidentifier!"},
        // The hardware name runs to the end of the line; an option behind it is never reached.
        {u"-w \\a\\b.bin:KV_RIM_3_VM -x",
         "ERROR! The expected bin file is incompatible to the identified Hardware! HW: KV_RIM_3 VM SW: "
         "KV_RIM_3_VM -x"},
        {u"-w \\a\\b.bin:KV_RIM_1N_QX",
         "ERROR! The expected bin file is incompatible to the identified Hardware! HW: KV_RIM_3 VM SW: "
         "KV_RIM_1N_QX"},
        {u"-w\\a\\b.bin:KV_RIM_3_VM", "ERROR! Can't open the bin file \\a\\b.bin!"},
        {u"-w \\a b\\c.bin:KV_RIM_3_VM", "ERROR! Can't open the bin file \\a b\\c.bin!"},
        // Only one blank is skipped after the letter: the second one belongs to the file name.
        {u"-w  x:KV_RIM_3_VM", "ERROR! Can't open the bin file  x!"},
        // -e counts only before the operation.
        {u"-w x -e", "ERROR! Missing the Hardwareidentifier!"},
        {u"-e -w x", "ERROR! Can't open the bin file x!"},
        {u"-e-w x", "ERROR! Can't open the bin file x!"},
        {u"-w x:KV_RIM_3_VM -e -x",
         "ERROR! The expected bin file is incompatible to the identified Hardware! "
         "HW: KV_RIM_3 VM SW: KV_RIM_3_VM -e -x"},
        {u"-f", "ERROR! No filename obtained!"},
        {u"-f ", "ERROR! No filename obtained!"},
        {u"-e -f x", "ERROR! Can't open the bin file x!"},
        {u"-f x -e", "ERROR! Can't open the bin file x -e!"},
        {u"-b", "ERROR! No filename obtained!"},
        {u"-l", "ERROR! No filename obtained!"},
    };
    // Streaming the command line into the failure message shows which row failed.
    for (const Row& row : rows) EXPECT_EQ(Call(row.commandLine), row.expected) << ce::ToUtf8(row.commandLine);
}

// The answer is cut to 999 characters: the 31-character prefix "ERROR! Can't open the bin file "
// leaves 968 of the name, and the closing '!' falls off as well.
TEST_F(WorkerLibrary, OperandsLongerThanTheBuffersAreCut) {
    std::u16string longName(5000, u'n');
    std::string answer = Call(u"-w " + longName + u":KV_RIM_3_VM");
    EXPECT_EQ(answer, "ERROR! Can't open the bin file " + std::string(999 - 31, 'n'));
}

// The worker returns the same pointer for two different failures, so the text read through the
// first pointer changes after the second call.
TEST_F(WorkerLibrary, FailuresShareOneMessageBuffer) {
    const char16_t* first = worker_(nullptr, u"-x", 1, nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ce::ToUtf8(first), "ERROR! Parameter \"x\" not found!");
    const char16_t* second = worker_(nullptr, u"y", 1, nullptr, nullptr);
    EXPECT_EQ(second, first);
    EXPECT_EQ(ce::ToUtf8(first), "ERROR! Illegal parameter \"y\"!");
    // A null command line is answered like an empty one, with null for success.
    EXPECT_EQ(worker_(nullptr, nullptr, 1, nullptr, nullptr), nullptr);
}

// The help text uses CRLF line endings and UTF-8 umlauts; rfind with position 0 tests that the
// output starts with the -f entry.
TEST(WorkerProgram, UsagePrintsTheHelpTexts) {
    WorkerFixture terminal;
    WorkerRun run = terminal.Run({}, {"--usage"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.rfind(
                  "-f<DATEI>\t:Die .bin Datei wird in den Flash, an die Stelle f\xC3\xBCr den FPGA Code, "
                  "geschrieben.\r\n-a<DATEI>\t:Die .hex Datei wird in\r\nden ARM7 Prozessor geschrieben.\r\n",
                  0),
              0u);
    EXPECT_NE(run.out.find("-b<DATEI1>:<DATEI2>:<HARDWARE> :Die .bin\r\n"), std::string::npos);
    EXPECT_NE(run.out.find("aufgespielt werden kann.\r\nACHTUNG: der Befehl '-e' muss vor den\r\n"),
              std::string::npos);
    // "er da tut.\r\n" is 12 bytes long, so a distance of 12 from its last occurrence to the end
    // means the output ends with it.
    EXPECT_EQ(run.out.size() - run.out.rfind("er da tut.\r\n"), 12u);
}

// Through the program, a failure prints the worker's text with "\n" and exits with 1, while
// success prints nothing and exits with 0; leading blanks before -e are accepted.
TEST(WorkerProgram, ReportsTheWorkersTextAndExitCode) {
    WorkerFixture terminal;
    WorkerRun failed = terminal.Worker("-q");
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.out, "ERROR! Parameter \"q\" not found!\n");
    WorkerRun done = terminal.Worker("  -e ");
    EXPECT_EQ(done.exitCode, 0);
    EXPECT_EQ(done.out, "");
}

}  // namespace
