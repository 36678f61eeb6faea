// What the simulated terminal's display shows, kept from the program's screen transcript: the installer's
// text area, package list, message box, progress bar and key number display, or the receiver update
// program's window with its four lines and progress bar. Pictures and the console screen are drawn from it.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvsim {

enum class ScreenLayout { Installer, UpdateTool };

// The display and the program on it.
struct DisplaySetup {
    int width = 800;
    int height = 480;
    int bitsPerPixel = 16;
    bool largeFonts = false;  // display type 24 or 32: the installer's fonts of height 24
    bool largeList = false;   // ... on a display wider than 600: the list fills the screen
    ScreenLayout layout = ScreenLayout::Installer;
};

enum class BoxIcon { None, Error, Question, Exclamation };
enum class BoxButtons { Ok, OkCancel, YesNo };

struct ListDialog {
    std::string title;
    std::vector<std::string> lines;
    int selected = -1;
};

struct MessageBoxView {
    std::string caption;
    BoxIcon icon = BoxIcon::None;
    BoxButtons buttons = BoxButtons::Ok;
    std::string text;
};

// Lines of the receiver update program's window, top to bottom.
enum ToolLine { kToolTitle, kToolLine1, kToolLine2, kToolLine3, kToolLineCount };

struct ScreenState {
    std::vector<std::string> textLines;  // the text area, one entry a line
    std::optional<ListDialog> list;      // open package list
    std::optional<MessageBoxView> box;   // open message box, above everything else
    int progress = 0;
    bool progressShown = true;             // the receiver update program shows its bar only while updating
    std::optional<std::string> keyNumber;  // the key number display, once it was shown
    bool keyNumberOnTop = false;           // it was drawn after the progress bar, which it overlaps
    std::array<std::string, kToolLineCount> toolLines;
    bool poweredOff = false;  // the terminal switched off: the display is dark
};

// A quoted transcript text ("…" with \r, \n, \" and \\ escaped) at the start of `text`; `text` is moved
// past it. Nothing when it is not a whole quoted text.
std::optional<std::string> TakeQuoted(std::string_view& text);
// The lines of a shown text: CR LF, CR or LF end a line.
std::vector<std::string> SplitLines(const std::string& text);

class ScreenModel {
  public:
    explicit ScreenModel(DisplaySetup setup);

    // Takes one transcript line; true when what the display shows changed. Lines that are not screen events
    // (or not well formed) change nothing.
    bool Take(std::string_view line);

    const DisplaySetup& Setup() const { return setup_; }
    const ScreenState& State() const { return state_; }
    int ProgressRange() const;

  private:
    bool TakeText(std::string_view rest, bool append);
    bool TakeList(std::string_view rest);
    bool TakeBox(std::string_view rest);
    bool TakeProgress(std::string_view rest);
    bool TakeKeyNumber(std::string_view rest);
    bool TakeHint(std::string_view rest);

    DisplaySetup setup_;
    ScreenState state_;
    int hintsSinceProgress_ = -1;  // hints since the update program's bar appeared; -1 while none is shown
};

}  // namespace kvsim
