// The display state kept from the screen transcript.
#include "sim/screen/screen_model.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace kvsim {
namespace {

// The installer's bar is filled in proportion to position over this range, so position 25 draws it
// half full; ProgressBar clamps positions outside 0 .. range.
constexpr int kInstallerProgressRange = 50;  // the installer sets its bar to 0 .. 50
constexpr int kToolProgressRange = 100;      // the update program keeps the bar's own range

// The update program's window: its first line drawn is the title; the old version and the final hint have
// lines of their own, every other message goes to line 1.
constexpr std::string_view kOldFirmwarePrefix = "Old firmware:";
// Both prefixes are tested with rfind(prefix, 0) in TakeHint, which matches only when the hint
// text begins with them.
constexpr std::string_view kFinalHintPrefix = "Unplug the USB key";
// The bar is removed before the second message after the transfer began (after success and after failure).
constexpr int kHintsWhileToolBarShown = 2;

// Consumes `word` only when the text begins with it exactly; on a mismatch the view is left
// untouched, so callers such as Take can try one word after another on the same text.
bool TakeWord(std::string_view& text, std::string_view word) {
    if (text.substr(0, word.size()) != word) return false;
    text.remove_prefix(word.size());
    return true;
}

void SkipBlanks(std::string_view& text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
}

// Takes the view by value, so the caller's text is not moved; the whole rest after the blanks must
// be the number, so "12 x" or a value that overflows long give nothing.
std::optional<long> TakeNumber(std::string_view text) {
    SkipBlanks(text);
    // Copied into a std::string because strtol needs a NUL-terminated string, which a string_view
    // does not promise.
    std::string digits(text);
    if (digits.empty()) return std::nullopt;
    char* end = nullptr;
    // strtol only sets errno on failure, so it is cleared first to tell an overflow from a
    // leftover error.
    errno = 0;
    long value = std::strtol(digits.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return std::nullopt;
    return value;
}

// `name=value` where value is a word up to the next blank.
std::optional<std::string> TakeField(std::string_view& text, std::string_view name) {
    SkipBlanks(text);
    if (!TakeWord(text, name) || !TakeWord(text, "=")) return std::nullopt;
    // The value runs to the next blank or to the end: "icon=error buttons=ok" gives "error" and
    // leaves " buttons=ok"; with no blank, npos copies the whole rest and all of it is consumed.
    size_t end = text.find(' ');
    std::string value(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    return value;
}

std::optional<std::string> TakeQuotedField(std::string_view& text, std::string_view name) {
    SkipBlanks(text);
    if (!TakeWord(text, name) || !TakeWord(text, "=")) return std::nullopt;
    return TakeQuoted(text);
}

// An unknown name gives nothing, which makes TakeBox reject the whole line.
std::optional<BoxIcon> IconNamed(const std::string& name) {
    if (name == "none") return BoxIcon::None;
    if (name == "error") return BoxIcon::Error;
    if (name == "question") return BoxIcon::Question;
    if (name == "exclamation") return BoxIcon::Exclamation;
    return std::nullopt;
}

std::optional<BoxButtons> ButtonsNamed(const std::string& name) {
    if (name == "ok") return BoxButtons::Ok;
    if (name == "okcancel") return BoxButtons::OkCancel;
    if (name == "yesno") return BoxButtons::YesNo;
    return std::nullopt;
}

// Reports whether the field really changed, so a repeated "power-off" line counts as no change.
template <typename T>
bool Replace(T& field, T value) {
    if (field == value) return false;
    field = std::move(value);
    return true;
}

}  // namespace

// Starts with one empty line, so "" gives one empty line and a final line end gives a final empty
// line: "a\r\nb\n" gives "a", "b" and "".
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            // A CR directly followed by LF is one line end, not two.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    return lines;
}

// Any escaped character other than r and n stands for itself; on any failure the view is not
// moved.
std::optional<std::string> TakeQuoted(std::string_view& text) {
    if (text.empty() || text.front() != '"') return std::nullopt;
    std::string out;
    for (size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            text.remove_prefix(i + 1);
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character cannot be completed, so the text is not whole.
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            default:
                out += text[i];
                break;
        }
    }
    return std::nullopt;
}

ScreenModel::ScreenModel(DisplaySetup setup) : setup_(setup) {
    // The installer's bar is on screen from the start; the update program's bar appears only with
    // its first progress event.
    state_.progressShown = setup_.layout == ScreenLayout::Installer;
}

int ScreenModel::ProgressRange() const {
    return setup_.layout == ScreenLayout::Installer ? kInstallerProgressRange : kToolProgressRange;
}

// Each event word includes its trailing blank, while "power-off" must be the whole line.
bool ScreenModel::Take(std::string_view line) {
    std::string_view rest = line;
    if (TakeWord(rest, "text ")) return TakeText(rest, false);
    if (TakeWord(rest, "append ")) return TakeText(rest, true);
    if (TakeWord(rest, "list ")) return TakeList(rest);
    if (TakeWord(rest, "box ")) return TakeBox(rest);
    // Closing the message box is a change only when a box was open.
    if (TakeWord(rest, "answer ")) return std::exchange(state_.box, std::nullopt).has_value();
    if (TakeWord(rest, "progress ")) return TakeProgress(rest);
    if (TakeWord(rest, "keynumber ")) return TakeKeyNumber(rest);
    if (TakeWord(rest, "hint ")) return TakeHint(rest);
    if (line == "power-off") return Replace(state_.poweredOff, true);
    return false;
}

// The list dialog leaves no event when it ends; the main window's next text or progress shows that it has.
bool ScreenModel::TakeText(std::string_view rest, bool append) {
    // The quoted text must be the whole rest. Appended lines always start new lines: appending "b"
    // to "a" gives two lines, not "ab".
    auto text = TakeQuoted(rest);
    if (!text || !rest.empty()) return false;
    std::vector<std::string> lines = SplitLines(*text);
    state_.list.reset();
    if (!append) {
        state_.textLines = std::move(lines);
    } else {
        state_.textLines.insert(state_.textLines.end(), lines.begin(), lines.end());
    }
    return true;
}

// Expects a quoted title, "[", quoted entries, "]", "selected" and a number, e.g. "Pkgs" ["a",
// "b"] selected 1; a missing "]" makes TakeQuoted fail and rejects the line.
bool ScreenModel::TakeList(std::string_view rest) {
    ListDialog list;
    auto title = TakeQuoted(rest);
    SkipBlanks(rest);
    if (!title || !TakeWord(rest, "[")) return false;
    list.title = *title;
    while (!TakeWord(rest, "]")) {
        auto entry = TakeQuoted(rest);
        if (!entry) return false;
        list.lines.push_back(*entry);
        // The comma between entries is optional.
        TakeWord(rest, ",");
        SkipBlanks(rest);
    }
    SkipBlanks(rest);
    if (!TakeWord(rest, "selected")) return false;
    auto selected = TakeNumber(rest);
    if (!selected) return false;
    list.selected = static_cast<int>(*selected);
    state_.list = std::move(list);
    return true;
}

// The fields must come in the order caption, icon, buttons, text; each is looked for only when the
// one before was found.
bool ScreenModel::TakeBox(std::string_view rest) {
    auto caption = TakeQuotedField(rest, "caption");
    auto icon = caption ? TakeField(rest, "icon") : std::nullopt;
    auto buttons = icon ? TakeField(rest, "buttons") : std::nullopt;
    auto text = buttons ? TakeQuotedField(rest, "text") : std::nullopt;
    if (!text || !IconNamed(*icon) || !ButtonsNamed(*buttons)) return false;
    state_.box = MessageBoxView{*caption, *IconNamed(*icon), *ButtonsNamed(*buttons), *text};
    return true;
}

bool ScreenModel::TakeProgress(std::string_view rest) {
    auto position = TakeNumber(rest);
    if (!position) return false;
    // In the update program a progress event shows the bar and starts the hint count at 0, arming
    // TakeHint; in the installer it shows that the list dialog has ended.
    if (setup_.layout == ScreenLayout::UpdateTool) {
        state_.progressShown = true;
        hintsSinceProgress_ = 0;
    } else {
        state_.list.reset();
    }
    state_.progress = static_cast<int>(*position);
    // The bar was just repainted, so it now lies over the key number display.
    state_.keyNumberOnTop = false;
    return true;
}

bool ScreenModel::TakeKeyNumber(std::string_view rest) {
    SkipBlanks(rest);
    // The rest after the blanks is taken as it is, even when empty; once set, the display is drawn
    // from then on.
    state_.keyNumber = std::string(rest);
    state_.keyNumberOnTop = true;
    return true;
}

bool ScreenModel::TakeHint(std::string_view rest) {
    auto text = TakeQuoted(rest);
    if (!text || !rest.empty()) return false;
    auto& lines = state_.toolLines;
    // Whatever hint comes first, while the title is still empty, becomes the title.
    if (lines[kToolTitle].empty()) {
        lines[kToolTitle] = *text;
    } else if (text->rfind(kOldFirmwarePrefix, 0) == 0) {
        lines[kToolLine2] = *text;
    } else if (text->rfind(kFinalHintPrefix, 0) == 0) {
        lines[kToolLine3] = *text;
    } else {
        lines[kToolLine1] = *text;
        if (hintsSinceProgress_ >= 0 && ++hintsSinceProgress_ == kHintsWhileToolBarShown) {
            state_.progressShown = false;
            hintsSinceProgress_ = -1;
        }
    }
    return true;
}

}  // namespace kvsim
