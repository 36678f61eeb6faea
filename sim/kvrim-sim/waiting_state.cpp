/*
 * Decides from one screen state and what the run knows whether the program now waits for a person,
 * and names the wait in words for a report. The checks run in a fixed order and the first that
 * fits is reported, so a message box is named before a package list, and both before the text
 * screens.
 */
#include "sim/kvrim-sim/waiting_state.h"

#include <algorithm>

#include "installer/installer_state.h"
#include "platform/format.h"
#include "platform/text.h"
#include "rcvtool/tool_state.h"

namespace kvsim {

namespace {

// The Info screen's text holds the installer's own version line, which no status line or end text has.
bool ShowsInfoScreen(const ScreenState& screen) {
    // Built once, on the first call: the formatted version line cut at its first line break, so
    // that it can equal one whole entry of textLines.
    static const std::string versionLine = [] {
        std::string line = ce::ToUtf8(ce::Format(installer::kInfoVersionLine, installer::kProgramVersion));
        return line.substr(0, line.find_first_of("\r\n"));
    }();
    return std::find(screen.textLines.begin(), screen.textLines.end(), versionLine) != screen.textLines.end();
}

}  // namespace

std::optional<std::string> WaitingState(const ScreenState& screen, const WaitContext& context) {
    // With --answer a box gets answered, and the check ends there without looking at the other
    // screens; a cut power waits for nobody.
    if (screen.poweredOff || (screen.box && context.boxesAnswered)) return std::nullopt;
    if (screen.box) return "message box \"" + screen.box->caption + "\": " + screen.box->text;
    if (screen.list) return "package list \"" + screen.list->title + "\"";
    // A non-empty keyPrompt marks the installer; rfind at position 0 is a prefix test on the first
    // text line only.
    if (!context.keyPrompt.empty() && !screen.textLines.empty() &&
        screen.textLines.front().rfind(context.keyPrompt, 0) == 0)
        return "test keys: \"" + screen.textLines.front() + "\" (" + context.keysAsked + ")";
    if (ShowsInfoScreen(screen)) return "Info screen";
    // The update program's last screen is recognised only by its third tool line, compared
    // exactly.
    if (screen.toolLines[kToolLine3] == ce::ToUtf8(rcvtool::kFinalHintText))
        return "switch-off: \"" + screen.toolLines[kToolLine3] + "\"";
    return std::nullopt;
}

}  // namespace kvsim
