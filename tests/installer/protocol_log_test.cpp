// The protocol of a run: collected from the status lines, shown in the text area, written to the stick.
#include "installer/protocol_log.h"

#include <gtest/gtest.h>

#include "installer/installer_state.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "terminal_fixture.h"

namespace installer {
namespace {

// The selection's list text and folder name feed the header the protocol gets before its first
// line. The serial identifier feeds the protocol file's name.
class ProtocolTest : public TerminalTest {
  protected:
    void SetUp() override {
        TerminalTest::SetUp();
        ce::SetTimeScale(0.001);
        InstallerState& state = State();
        state.stickRoot = u"Harddisk";
        state.serialIdentifier = u"unknown";
        state.selection = Selection();
        state.selection.chosenLine = 0;
        state.selection.shownEntryCount = 1;
        state.selection.folderName = u"Install_CE";
        state.selection.listText = u"Windows CE image";
    }

    static std::vector<ce::FindData> ProtocolFiles() { return ce::FindFiles(u"\\Harddisk\\protocol\\*"); }
};

// The protocol lives as long as the program, so one test follows it through a whole run.
TEST_F(ProtocolTest, CollectsEveryLineAndWritesItWhole) {
    EXPECT_TRUE(ProtocolText().empty());
    // With nothing collected yet, writing creates no file.
    WriteProtocol(2500);
    EXPECT_TRUE(ProtocolFiles().empty()) << "an empty protocol writes no file";

    // A new line is returned with CRLF for appending to the text area. The stored protocol also
    // gains a German and an English header line before it.
    TextAreaUpdate first = AppendProtocolLine(u"Operating system image written.");
    EXPECT_FALSE(first.replaceAll);
    EXPECT_EQ(first.text, u"Operating system image written.\r\n");
    const ce::WString header =
        u"Installation (V2.15) wird gestartet: Windows CE image aus Verzeichnis Install_CE\r\n"
        u"Starting Installation (V2.15) Windows CE image in directory Install_CE\r\n";
    EXPECT_EQ(ProtocolText(), header + u"Operating system image written.\r\n");

    // Far more than the first 5000 bytes and the text area's 60,000: nothing is lost on the way.
    ce::WString expected = ProtocolText();
    int refills = 0;
    // 1500 lines push the text well past the text area's limit, so some updates must replace its
    // whole content.
    for (int n = 0; n < 1500; ++n) {
        ce::WString line = u"line " + ce::FromUtf8(std::to_string(n)) + u" of the run";
        TextAreaUpdate update = AppendProtocolLine(line);
        expected += line + u"\r\n";
        if (!update.replaceAll) {
            EXPECT_EQ(update.text, line + u"\r\n");
            continue;
        }
        ++refills;
        // The refill holds the last 30,000 bytes of the protocol as it is now.
        ASSERT_EQ(update.text.size(), 15000u);
        EXPECT_TRUE(expected.compare(expected.size() - update.text.size(), update.text.size(), update.text) ==
                    0);
    }
    // The stored protocol keeps every line even though the text area was cut.
    EXPECT_TRUE(ProtocolText() == expected);
    EXPECT_GE(refills, 1) << "past 60,000 bytes the text area is refilled";

    WriteProtocol(0);
    std::vector<ce::FindData> files = ProtocolFiles();
    ASSERT_EQ(files.size(), 1u);
    ce::SystemTime now = ce::GetLocalTime();
    // The name starts with kvi_prot_, the serial identifier, an underscore and the year; 17
    // characters plus 4 make the 21 compared.
    EXPECT_EQ(files[0].name.substr(0, 21), u"kvi_prot_unknown_" + ce::FromUtf8(std::to_string(now.year)));
    // The file holds the whole protocol as UTF-16 LE with a byte order mark.
    EXPECT_TRUE(ReadFile(u"\\Harddisk\\protocol\\" + files[0].name) == Utf16Le(expected));

    // An empty identifier switches the file name to the prefix checked below.
    State().serialIdentifier.clear();
    WriteProtocol(0);
    bool misspelt = false;
    for (const ce::FindData& file : ProtocolFiles())
        misspelt = misspelt || file.name.rfind(u"kvi_prot_unkwown_", 0) == 0;
    EXPECT_TRUE(misspelt) << "without serial identifier the name has its own spelling";
}

TEST_F(ProtocolTest, FileWriterReplacesOrExtends) {
    ce::CreateDirectory(u"\\Harddisk\\Protocol");
    // Mode 2 replaces the file and mode 4 appends to it. The folder was made as Protocol but is
    // reached as protocol, so the path lookup ignores case.
    ASSERT_TRUE(WriteProtocolFile(u"\\Harddisk\\protocol\\a.txt", 2, u"first\r\n"));
    ASSERT_TRUE(WriteProtocolFile(u"\\Harddisk\\protocol\\a.txt", 2, u"second\r\n"));
    EXPECT_EQ(ReadFile(u"\\Harddisk\\protocol\\a.txt"), Utf16Le(u"second\r\n"));
    ASSERT_TRUE(WriteProtocolFile(u"\\Harddisk\\protocol\\a.txt", 4, u"third\r\n"));
    EXPECT_EQ(ReadFile(u"\\Harddisk\\protocol\\a.txt"), Utf16Le(u"second\r\nthird\r\n"));
    // A missing folder makes the write fail rather than creating the folder.
    EXPECT_FALSE(WriteProtocolFile(u"\\Harddisk\\missing\\a.txt", 2, u"x"));
}

}  // namespace
}  // namespace installer
