// The built-in controls: text area and key number display (EDIT), list box, static text and progress bar.
// Each keeps its content in its own state and shows changes in the screen transcript.
#include "platform/window_controls.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "platform/window_internal.h"

namespace ce {
namespace wi = window_internal;

namespace {

// Set only by InitCommonControls and read by BuiltInControl; it is atomic because windows may be
// created on any thread. Until it is set, the progress class is not resolved as a built-in
// control.
std::atomic<bool> gCommonControls{false};

constexpr WStringView kLineEnd = u"\r\n";

// Removes at most one trailing CR LF pair, so "ab\r\n" becomes "ab" and "ab\r\n\r\n" becomes
// "ab\r\n". Text that ends with a lone LF is left as it is.
WStringView WithoutFinalLineEnd(WStringView text) {
    if (text.size() >= kLineEnd.size() && text.substr(text.size() - kLineEnd.size()) == kLineEnd) {
        text.remove_suffix(kLineEnd.size());
    }
    return text;
}

// ---- EDIT ----

struct EditState : wi::ControlState {
    // Each of selStart and selEnd stays within text.size(), and selStart never exceeds selEnd.
    // LineOf and the replace step depend on this.
    WString text;
    size_t selStart = 0;
    size_t selEnd = 0;
    long firstVisibleLine = 0;
    size_t limit = kEditDefaultLimit;
    bool multiline = false;
    // Holds what the last keynumber line showed, so that setting the same text again writes no
    // further line.
    bool keyNumberShown = false;
    WString keyNumberText;
};

// One more than the number of LF characters, so empty text counts as one line and "a\nb" counts as
// two.
long LineCount(const WString& text) {
    return 1 + static_cast<long>(std::count(text.begin(), text.end(), u'\n'));
}

// Counts the LF characters before `position`, which gives the zero-based line that holds it.
// `position` must not exceed text.size().
long LineOf(const WString& text, size_t position) {
    return static_cast<long>(std::count(text.begin(), text.begin() + static_cast<long>(position), u'\n'));
}

void ScrollLines(EditState& edit, long lines) {
    // Keeps the first visible line between 0 and the last line, so scrolling past either end stops
    // there.
    edit.firstVisibleLine = std::clamp(edit.firstVisibleLine + lines, 0L, LineCount(edit.text) - 1);
}

// Drops the oldest whole lines until the text fits its limit (mid-line only when one line alone is too long).
size_t TrimOldestLines(WString& text, size_t limit) {
    if (text.size() <= limit) return 0;
    size_t excess = text.size() - limit;
    // The search starts at excess - 1 so that, when the character just before the cut is already
    // an LF, exactly `excess` characters go. For example, "ab\ncd\nef" (8 characters) with limit 5
    // gives excess 3, finds the LF at 2, cuts 3 and leaves "cd\nef". With limit 4 it cuts 6 and
    // leaves "ef".
    size_t lineEnd = text.find(u'\n', excess - 1);
    size_t cut = lineEnd == WString::npos ? excess : lineEnd + 1;
    text.erase(0, cut);
    return cut;
}

void ShowKeyNumber(Hwnd window, EditState& edit, bool becameVisible) {
    // A hidden display writes nothing. Clearing the flag makes the next call after the display is
    // shown write the number again.
    if (!IsWindowVisible(window)) {
        edit.keyNumberShown = false;
        return;
    }
    // A window that has just become visible always announces its text. Otherwise a line is written
    // only when the text differs from the last one shown.
    if (!becameVisible && edit.keyNumberShown && edit.keyNumberText == edit.text) return;
    edit.keyNumberShown = true;
    edit.keyNumberText = edit.text;
    wi::TranscriptLine("keynumber " + ToUtf8(edit.text));
}

void ShowText(Hwnd window, const EditState& edit) {
    if (IsWindowVisible(window))
        wi::TranscriptLine("text " + TranscriptQuote(WithoutFinalLineEnd(edit.text)));
}

// Announces only the newly inserted text. An insert that is nothing but a line end writes no line.
void ShowAppend(Hwnd window, WStringView inserted) {
    WStringView line = WithoutFinalLineEnd(inserted);
    if (IsWindowVisible(window) && !line.empty()) {
        wi::TranscriptLine("append " + TranscriptQuote(line));
    }
}

LResult EditSetText(Hwnd window, EditState& edit, const char16_t* text) {
    // A null pointer clears the text. The selection and the scroll position go back to the start.
    edit.text = text ? WString(text) : WString();
    edit.selStart = edit.selEnd = 0;
    edit.firstVisibleLine = 0;
    if (edit.multiline) {
        ShowText(window, edit);
    } else {
        ShowKeyNumber(window, edit, false);
    }
    return 1;
}

LResult EditSetSelection(EditState& edit, WParam start, LParam end) {
    size_t length = edit.text.size();
    // A start of -1 collapses the selection onto its end and leaves selEnd unchanged.
    if (static_cast<intptr_t>(start) == -1) {
        edit.selStart = edit.selEnd;
        return 0;
    }
    size_t from = std::min<size_t>(start, length);
    // A negative end means the end of the text. Bounds may come in either order: start 5 and end 2
    // give the selection 2..5.
    size_t to = end < 0 ? length : std::min<size_t>(static_cast<size_t>(end), length);
    edit.selStart = std::min(from, to);
    edit.selEnd = std::max(from, to);
    return 0;
}

LResult EditReplaceSelection(Hwnd window, EditState& edit, const char16_t* text) {
    WString inserted = text ? WString(text) : WString();
    // This is decided before the replace, because an insert at the end is shown as an append and
    // any other change as the whole text.
    bool atEnd = edit.selStart == edit.text.size();
    if (!edit.multiline) {
        // Single-line text keeps the limit by shortening the insert. With limit 10, text of 8
        // characters and 2 of them selected, at most 4 characters go in.
        size_t room = edit.limit - std::min(edit.limit, edit.text.size() - (edit.selEnd - edit.selStart));
        inserted.resize(std::min(inserted.size(), room));
    }
    edit.text.replace(edit.selStart, edit.selEnd - edit.selStart, inserted);
    size_t caret = edit.selStart + inserted.size();
    if (edit.multiline) {
        // Multi-line text takes the whole insert and then drops its oldest lines. The caret moves
        // back by the number of characters dropped, and it stops at 0.
        size_t dropped = TrimOldestLines(edit.text, edit.limit);
        caret = caret > dropped ? caret - dropped : 0;
    }
    edit.selStart = edit.selEnd = std::min(caret, edit.text.size());
    if (!edit.multiline) {
        ShowKeyNumber(window, edit, false);
    } else if (atEnd) {
        ShowAppend(window, inserted);
    } else {
        ShowText(window, edit);
    }
    return 0;
}

LResult EditProcedure(Hwnd window, uint32_t message, WParam wParam, LParam lParam) {
    auto* edit = wi::State<EditState>(window);
    if (!edit) return DefWindowProc(window, message, wParam, lParam);
    switch (message) {
        case kWmCreate: {
            // The window title becomes the initial text. No transcript line is written at
            // creation.
            auto* create = reinterpret_cast<const CreateStruct*>(lParam);
            edit->multiline = (create->style & kEsMultiline) != 0;
            edit->text = create->title ? WString(create->title) : WString();
            return 0;
        }
        case kWmSetText:
            return EditSetText(window, *edit, reinterpret_cast<const char16_t*>(lParam));
        case kWmGetText:
            if (wParam == 0 || !lParam) return 0;
            // WCopy is given the caller's capacity from wParam. A zero capacity or a null buffer
            // returns 0.
            return static_cast<LResult>(WCopy(reinterpret_cast<char16_t*>(lParam), wParam, edit->text));
        case kWmGetTextLength:
            return static_cast<LResult>(edit->text.size());
        case wi::kWmShowWindow:
            // Only the single-line key number display reacts to being shown. wParam is nonzero
            // when the window becomes visible.
            if (!edit->multiline) ShowKeyNumber(window, *edit, wParam != 0);
            return 0;
        case kEmGetSel:
            // Both ends are packed into 16-bit halves, so positions above 0xFFFF are reported as
            // 0xFFFF.
            return MakeLParam(static_cast<uint16_t>(std::min<size_t>(edit->selStart, 0xFFFF)),
                              static_cast<uint16_t>(std::min<size_t>(edit->selEnd, 0xFFFF)));
        case kEmSetSel:
            return EditSetSelection(*edit, wParam, lParam);
        case kEmReplaceSel:
            return EditReplaceSelection(window, *edit, reinterpret_cast<const char16_t*>(lParam));
        case kEmLineScroll:
            ScrollLines(*edit, static_cast<long>(lParam));
            return 1;
        case kEmScroll:
            // Any request other than kSbLineUp scrolls down one line.
            ScrollLines(*edit, wParam == kSbLineUp ? -1 : 1);
            return MakeLParam(1, 1);
        case kWmKeyDown:
            if (wParam == kVkUp || wParam == kVkDown) ScrollLines(*edit, wParam == kVkUp ? -1 : 1);
            return 0;
        case kEmScrollCaret:
            edit->firstVisibleLine = LineOf(edit->text, edit->selEnd);
            return 1;
        case kEmGetLineCount:
            return LineCount(edit->text);
        case kEmGetFirstVisibleLine:
            return edit->firstVisibleLine;
        case kEmSetLimitText:
            // A limit of 0 restores kEditDefaultLimit.
            edit->limit = wParam ? static_cast<size_t>(wParam) : kEditDefaultLimit;
            return 0;
        case kEmGetLimitText:
            return static_cast<LResult>(edit->limit);
        default:
            return DefWindowProc(window, message, wParam, lParam);
    }
}

// ---- LISTBOX ----

struct ListState : wi::ControlState {
    std::vector<WString> lines;
    int selected = -1;
    // The list writes no transcript lines until OpenListAnnouncements sets this flag.
    bool announcing = false;
};

void AnnounceList(Hwnd window, const ListState& list) {
    if (!list.announcing) return;
    // The title of the list line is the first static text of the list's parent window.
    WString title = wi::FirstStaticText(GetParent(window));
    std::string line = "list " + TranscriptQuote(title) + " [";
    for (size_t i = 0; i < list.lines.size(); ++i) {
        if (i > 0) line += ", ";
        line += TranscriptQuote(list.lines[i]);
    }
    line += "] selected " + std::to_string(list.selected);
    wi::TranscriptLine(line);
}

void Select(Hwnd window, ListState& list, int index) {
    // Selecting the row that is already selected writes nothing. Because of this, pressing a key
    // at the first or last row stays silent.
    if (index == list.selected) return;
    list.selected = index;
    AnnounceList(window, list);
}

void MoveSelection(Hwnd window, ListState& list, int step) {
    if (list.lines.empty()) return;
    int last = static_cast<int>(list.lines.size()) - 1;
    // With no row selected, Down goes to the first row and Up goes to the last, since the step
    // starts just outside the list.
    int from = list.selected < 0 ? (step > 0 ? -1 : last + 1) : list.selected;
    Select(window, list, std::clamp(from + step, 0, last));
}

LResult ListProcedure(Hwnd window, uint32_t message, WParam wParam, LParam lParam) {
    auto* list = wi::State<ListState>(window);
    if (!list) return DefWindowProc(window, message, wParam, lParam);
    // wParam is read as a row index for every message. `valid` matters only to the messages that
    // take an index.
    auto index = static_cast<int>(static_cast<intptr_t>(wParam));
    bool valid = index >= 0 && index < static_cast<int>(list->lines.size());
    switch (message) {
        case kLbAddString: {
            auto* text = reinterpret_cast<const char16_t*>(lParam);
            list->lines.push_back(text ? WString(text) : WString());
            // Returns the index of the new row, which is always the last row.
            return static_cast<LResult>(list->lines.size() - 1);
        }
        case kLbResetContent:
            list->lines.clear();
            list->selected = -1;
            return 0;
        case kLbSetCurSel:
            // An index that is out of range clears the selection, and the call then returns
            // kLbErr.
            Select(window, *list, valid ? index : -1);
            return valid ? index : kLbErr;
        case kLbGetCurSel:
            return list->selected;
        case kLbGetText:
            // The caller sizes the buffer with kLbGetTextLen, as on the terminal.
            if (!valid || !lParam) return kLbErr;
            return static_cast<LResult>(WCopy(reinterpret_cast<char16_t*>(lParam),
                                              list->lines[static_cast<size_t>(index)].size() + 1,
                                              list->lines[static_cast<size_t>(index)]));
        case kLbGetTextLen:
            return valid ? static_cast<LResult>(list->lines[static_cast<size_t>(index)].size()) : kLbErr;
        case kLbGetCount:
            return static_cast<LResult>(list->lines.size());
        case kWmKeyDown:
            if (wParam == kVkUp || wParam == kVkDown) MoveSelection(window, *list, wParam == kVkUp ? -1 : 1);
            return 0;
        default:
            return DefWindowProc(window, message, wParam, lParam);
    }
}

// ---- STATIC ----

LResult StaticProcedure(Hwnd window, uint32_t message, WParam wParam, LParam lParam) {
    return DefWindowProc(window, message, wParam, lParam);
}

// ---- msctls_progress32 ----

struct ProgressState : wi::ControlState {
    int minimum = 0;
    int maximum = 100;
    int position = 0;
    int step = 10;
};

LResult MoveProgress(Hwnd window, ProgressState& bar, int position) {
    int old = bar.position;
    // Using std::max keeps the upper bound at or above the minimum, so the clamp still has a valid
    // range when maximum is below minimum.
    bar.position = std::clamp(position, bar.minimum, std::max(bar.minimum, bar.maximum));
    if (bar.position != old && IsWindowVisible(window)) {
        wi::TranscriptLine("progress " + std::to_string(bar.position));
    }
    return old;
}

LResult ProgressProcedure(Hwnd window, uint32_t message, WParam wParam, LParam lParam) {
    auto* bar = wi::State<ProgressState>(window);
    if (!bar) return DefWindowProc(window, message, wParam, lParam);
    switch (message) {
        case kPbmSetRange: {
            // The previous range is returned packed, the minimum in the low word and the maximum
            // in the high word.
            LResult old =
                MakeLParam(static_cast<uint16_t>(bar->minimum), static_cast<uint16_t>(bar->maximum));
            // Both bounds come from 16-bit words, so they lie between 0 and 65535. The current
            // position is then clamped again into the new range.
            bar->minimum = LoWord(static_cast<uintptr_t>(lParam));
            bar->maximum = HiWord(static_cast<uintptr_t>(lParam));
            MoveProgress(window, *bar, bar->position);
            return old;
        }
        case kPbmSetPos:
            return MoveProgress(window, *bar, static_cast<int>(static_cast<intptr_t>(wParam)));
        case kPbmDeltaPos:
            return MoveProgress(window, *bar,
                                bar->position + static_cast<int>(static_cast<intptr_t>(wParam)));
        case kPbmSetStep:
            return std::exchange(bar->step, static_cast<int>(static_cast<intptr_t>(wParam)));
        case kPbmStepIt: {
            int next = bar->position + bar->step;
            // Stepping past the maximum wraps to the minimum. With range 0..100 and step 10,
            // position 90 goes to 100, but position 95 goes to 0.
            return MoveProgress(window, *bar, next > bar->maximum ? bar->minimum : next);
        }
        case kPbmGetPos:
            return bar->position;
        default:
            return DefWindowProc(window, message, wParam, lParam);
    }
}

}  // namespace

void InitCommonControls() { gCommonControls = true; }

namespace window_internal {

// Case-insensitive match on the class name. It returns the control's procedure and places new
// state in `state` for the classes that keep any. STATIC leaves `state` untouched, and it returns
// null for an unknown name or for the progress class before InitCommonControls.
WindowProc BuiltInControl(WStringView className, std::unique_ptr<ControlState>& state) {
    if (WEqualNoCase(className, kEditClass)) {
        state = std::make_unique<EditState>();
        return EditProcedure;
    }
    if (WEqualNoCase(className, kListBoxClass)) {
        state = std::make_unique<ListState>();
        return ListProcedure;
    }
    if (WEqualNoCase(className, kStaticClass)) return StaticProcedure;
    if (WEqualNoCase(className, kProgressClass) && gCommonControls) {
        state = std::make_unique<ProgressState>();
        return ProgressProcedure;
    }
    return nullptr;
}

// Turns on announcements for the list box and writes its current rows and selection once. A window
// without list state is ignored.
void OpenListAnnouncements(Hwnd listBox) {
    auto* list = State<ListState>(listBox);
    if (!list) return;
    list->announcing = true;
    AnnounceList(listBox, *list);
}

}  // namespace window_internal
}  // namespace ce
