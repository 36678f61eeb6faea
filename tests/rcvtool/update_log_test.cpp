// The protocol file: one UTF-16 line per message, the byte order mark only at the start of the file.
#include "rcvtool/update_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/fs.h"
#include "platform/terminal.h"
#include "rcvtool/tool_state.h"
#include "tests/rcvtool/utf16_file.h"

namespace {

// Each test points the terminal state at a fresh temporary folder and makes \Tool the program
// folder, which is where the protocol file is written.
class UpdateLog : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/rcvtool-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        setenv("KVRIM_STATE", dir.c_str(), 1);
        ce::ResetTerminal();
        ce::Terminal();
        ce::CreateDirectory(u"\\Tool");
        rcvtool::State().programFolder = u"\\Tool";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    static std::u16string Logged() {
        return rcvtest::ReadUtf16File(ce::HostPath(u"\\Tool\\Protocol_Firmwareupdate.txt"));
    }

    std::string dir;
};

// Kinds 1 to 4 get their prefixes, kind 5 writes the text without one, and kinds 6 and 0 write
// nothing. Every line ends in CR LF, and the file starts with a single byte order mark.
TEST_F(UpdateLog, EachKindHasItsPrefix) {
    rcvtool::WriteUpdateLog(1, u"Check RS232 power");
    rcvtool::WriteUpdateLog(2, u"a");
    rcvtool::WriteUpdateLog(3, u"Can't open file!");
    rcvtool::WriteUpdateLog(4, u"b");
    rcvtool::WriteUpdateLog(5, u"c");
    rcvtool::WriteUpdateLog(6, u"never written");
    rcvtool::WriteUpdateLog(0, u"never written");
    EXPECT_EQ(Logged(),
              u"\uFEFF"
              u"LOGGING_STATUS: Check RS232 power\r\n"
              u"REPAIR_EVENT: a\r\n"
              u"ERROR_EVENT: Can't open file!\r\n"
              u"DEBUG_EVENT: b\r\n"
              u"c\r\n");
}

TEST_F(UpdateLog, ExistingFileKeepsItsLinesAndGetsNoSecondMark) {
    rcvtool::WriteUpdateLog(1, u"first run");
    rcvtool::WriteUpdateLog(1, u"second run");
    EXPECT_EQ(Logged(), u"\uFEFFLOGGING_STATUS: first run\r\nLOGGING_STATUS: second run\r\n");
}

// The prefix plus 400 x's would make 416 characters, but the file holds only 259 after the mark
// and still ends in 'x'. So the cut drops the tail of the text and also the CR LF.
TEST_F(UpdateLog, LongLineIsCutToTheLineBuffer) {
    rcvtool::WriteUpdateLog(1, std::u16string(400, u'x'));
    const std::u16string logged = Logged();
    EXPECT_EQ(logged.size(), 1u + 259u);
    EXPECT_EQ(logged.substr(1, 16), u"LOGGING_STATUS: ");
    EXPECT_EQ(logged.back(), u'x');
}

// When the folder does not exist, the write fails without error and no file is created.
TEST_F(UpdateLog, MissingFolderLosesTheLine) {
    rcvtool::State().programFolder = u"\\NoSuchFolder";
    rcvtool::WriteUpdateLog(1, u"lost");
    EXPECT_FALSE(ce::FileExists(u"\\NoSuchFolder\\Protocol_Firmwareupdate.txt"));
}

}  // namespace
