/*
 * Checks ce::MessageBox with no display. Without a handler, the answer comes from
 * KVRIM_BOX_ANSWER, or from the default button when it is unset. Each box and its answer are
 * appended to events.log. An installed handler answers instead, and nothing is logged.
 * TranscriptBoxLine gives the escaped log line for a box.
 */
#include "platform/msgbox.h"

#include "platform/transcript.h"
#include "terminal_fixture.h"

namespace {

class MessageBoxes : public kvtest::TerminalTest {};

TEST_F(MessageBoxes, AnsweredFromTheEnvironmentAndLogged) {
    // When unset, the default button wins: the first one, or the second with kMbDefButton2. A
    // given answer is fitted to the box's buttons, so "no" on OK/Cancel gives Cancel and "cancel"
    // on a lone OK gives OK.
    struct Row {
        const char* answer;  // null: unset
        uint32_t type;
        int expected;
    } rows[] = {
        {nullptr, ce::kMbYesNo | ce::kMbIconQuestion, ce::kIdYes},
        {nullptr, ce::kMbYesNo | ce::kMbDefButton2, ce::kIdNo},
        {nullptr, ce::kMbOkCancel | ce::kMbDefButton2, ce::kIdCancel},
        {nullptr, ce::kMbOk, ce::kIdOk},
        {"yes", ce::kMbYesNo | ce::kMbDefButton2, ce::kIdYes},
        {"yes", ce::kMbOk, ce::kIdOk},
        {"no", ce::kMbYesNo, ce::kIdNo},
        {"no", ce::kMbOkCancel, ce::kIdCancel},
        {"cancel", ce::kMbOk, ce::kIdOk},
    };
    for (const Row& row : rows) {
        if (row.answer) {
            setenv("KVRIM_BOX_ANSWER", row.answer, 1);
        } else {
            unsetenv("KVRIM_BOX_ANSWER");
        }
        EXPECT_EQ(ce::MessageBox(nullptr, u"text", u"caption", row.type), row.expected)
            << (row.answer ? row.answer : "unset") << " " << row.type;
    }
    // Clears what the loop logged so that the read below sees only the next box.
    std::filesystem::remove(state_ / "events.log");
    unsetenv("KVRIM_BOX_ANSWER");
    ce::MessageBox(nullptr,
                   u"The bin file is incompatible to the identified Hardware!\r\nInstall it \"anyhow\"?",
                   u"Warning", ce::kMbYesNo | ce::kMbIconQuestion | ce::kMbDefButton2);
    // Quotes, backslashes and CR/LF in the text are escaped, so the box stays on one line. A
    // second line records the returned number.
    EXPECT_EQ(
        kvtest::ReadHostFile(state_ / "events.log"),
        "box caption=\"Warning\" icon=question buttons=yesno text=\"The bin file is incompatible to the "
        "identified Hardware!\\r\\nInstall it \\\"anyhow\\\"?\"\nanswer 7\n");
}

TEST_F(MessageBoxes, InstalledHandlerTakesTheBox) {
    std::u16string seen;
    ce::SetMessageBoxHandler([&](void*, ce::WStringView text, ce::WStringView caption, uint32_t) {
        seen = std::u16string(caption) + u":" + std::u16string(text);
        return ce::kIdCancel;
    });
    EXPECT_EQ(ce::MessageBox(nullptr, u"t", u"Fehler/Error", ce::kMbOkCancel), ce::kIdCancel);
    // Removes the handler so that later boxes go back to the environment answer.
    ce::SetMessageBoxHandler(nullptr);
    EXPECT_EQ(seen, u"Fehler/Error:t");
    // A box answered by the handler leaves no events.log.
    EXPECT_FALSE(std::filesystem::exists(state_ / "events.log"));
    // An empty text with only kMbIconError gives buttons=ok, and the caption's backslash is
    // doubled.
    EXPECT_EQ(ce::TranscriptBoxLine(u"C:\\x", u"", ce::kMbIconError),
              "box caption=\"C:\\\\x\" icon=error buttons=ok text=\"\"");
}

}  // namespace
