// The simulated display drawn with ncurses: each window at the cells that its pixels fall on.
#include "sim/screen/console_screen.h"

#include <curses.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <vector>

#include "sim/screen/screen_geometry.h"

namespace kvsim {
namespace {

// After ESC, ncurses waits this long for the rest of an escape sequence before reporting a lone
// Escape.
constexpr int kEscapeDelayMs = 25;  // a lone Escape, not the start of an arrow key's sequence
// Under raw(), Ctrl-C arrives from getch as byte 3 instead of raising SIGINT.
constexpr int kCtrlC = 3;

// Numbering starts at 1 because pair 0 is the terminal's default pair.
enum Palette : short { kPlain = 1, kDialog, kSelection, kDesktop, kToolWindow };

// Cells of the console that show the display: all but the status line.
struct Cells {
    int x = 0, y = 0, width = 0, height = 0;
    int Right() const { return x + width; }
    int Bottom() const { return y + height; }
};

// Scales display pixels to console cells. It keeps a reference to the DisplaySetup, which must
// outlive it. Columns and rows are at least 1 so the clamps below have a valid range.
class Canvas {
  public:
    Canvas(const DisplaySetup& display, int columns, int rows)
        : display_(display), columns_(std::max(1, columns)), rows_(std::max(1, rows)) {}

    // The cells that the pixels of `area` fall on; at least one cell each way.
    Cells Of(const Area& area) const {
        // Integer scaling rounds down. With a display 320 wide on 80 columns, x 100 gives 25 and a
        // right edge of 130 gives 32, so the area is 7 cells wide.
        int left = area.x * columns_ / display_.width;
        int top = area.y * rows_ / display_.height;
        int right = std::max(left + 1, area.Right() * columns_ / display_.width);
        int bottom = std::max(top + 1, area.Bottom() * rows_ / display_.height);
        // An area past the canvas is pulled onto its last cell, and the far edge is cut at the
        // canvas.
        left = std::clamp(left, 0, columns_ - 1);
        top = std::clamp(top, 0, rows_ - 1);
        return {left, top, std::min(right, columns_) - left, std::min(bottom, rows_) - top};
    }
    int Rows() const { return rows_; }
    int Columns() const { return columns_; }

  private:
    const DisplaySetup& display_;
    int columns_, rows_;
};

// Without colours, pair 0 keeps the terminal's own colours.
short Pair(Palette palette) { return has_colors() ? palette : 0; }

void Fill(const Cells& cells, Palette palette) {
    attrset(COLOR_PAIR(Pair(palette)));
    for (int y = cells.y; y < cells.Bottom(); ++y) mvhline(y, cells.x, ' ', cells.width);
}

// Characters of a UTF-8 text, each kept whole.
std::vector<std::string> Characters(const std::string& text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes (10xxxxxx) join the character before them, so one entry is one code
        // point. A continuation byte at the very start becomes its own entry.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80 && !out.empty()) {
            out.back() += text[i];
        } else {
            out.emplace_back(1, text[i]);
        }
    }
    return out;
}

std::string Join(const std::vector<std::string>& characters, size_t from, size_t count) {
    std::string out;
    for (size_t i = from; i < characters.size() && i < from + count; ++i) out += characters[i];
    return out;
}

size_t Length(const std::string& text) { return Characters(text).size(); }

// Text cut to `width` characters at (x, y).
void Put(int x, int y, const std::string& text, int width, attr_t attributes = A_NORMAL) {
    if (width <= 0) return;
    attron(attributes);
    // Cutting by character keeps multibyte sequences whole. Each counts as one cell, whatever its
    // shown width.
    mvaddstr(y, x, Join(Characters(text), 0, static_cast<size_t>(width)).c_str());
    attroff(attributes);
}

void PutCentred(const Cells& row, const std::string& text, attr_t attributes = A_NORMAL) {
    // Centred by character count: 10 characters in a 30-cell row start 10 cells in. Longer text
    // starts at the row's left edge.
    int length = static_cast<int>(std::min<size_t>(Length(text), static_cast<size_t>(row.width)));
    Put(row.x + (row.width - length) / 2, row.y, text, row.width, attributes);
}

// Lines broken at blanks to fit the width, a word that is too long cut.
std::vector<std::string> Wrap(const std::vector<std::string>& lines, int width) {
    std::vector<std::string> out;
    // A width below 1 is taken as 1 so each step advances.
    size_t limit = static_cast<size_t>(std::max(1, width));
    for (const auto& line : lines) {
        auto characters = Characters(line);
        size_t start = 0;
        do {
            // If the line goes past end, the break moves back to the last blank at or before end;
            // with no blank, the word is cut. For "ab cd ef" at width 5, the blank at index 5
            // gives "ab cd", then "ef".
            size_t end = std::min(characters.size(), start + limit);
            if (end < characters.size()) {
                size_t blank = end;
                while (blank > start && characters[blank] != " ") --blank;
                if (blank > start) end = blank;
            }
            // An empty line still passes once through the loop and yields one empty row.
            out.push_back(Join(characters, start, end - start));
            start = end;
            while (start < characters.size() && characters[start] == " " && start > 0) ++start;
        } while (start < characters.size());
    }
    return out;
}

void Frame(const Cells& cells) {
    // A box smaller than 2 cells either way gets no frame.
    if (cells.width < 2 || cells.height < 2) return;
    mvhline(cells.y, cells.x + 1, ACS_HLINE, cells.width - 2);
    mvhline(cells.Bottom() - 1, cells.x + 1, ACS_HLINE, cells.width - 2);
    mvvline(cells.y + 1, cells.x, ACS_VLINE, cells.height - 2);
    mvvline(cells.y + 1, cells.Right() - 1, ACS_VLINE, cells.height - 2);
    mvaddch(cells.y, cells.x, ACS_ULCORNER);
    mvaddch(cells.y, cells.Right() - 1, ACS_URCORNER);
    mvaddch(cells.Bottom() - 1, cells.x, ACS_LLCORNER);
    mvaddch(cells.Bottom() - 1, cells.Right() - 1, ACS_LRCORNER);
}

Cells Inside(const Cells& cells) { return {cells.x + 1, cells.y + 1, cells.width - 2, cells.height - 2}; }

// [#####.....] over the row.
void ProgressRow(const Cells& cells, int position, int range) {
    attrset(COLOR_PAIR(Pair(kPlain)));
    // A width of 12 leaves 10 inside, so position 3 of range 10 gives "[###.......]". A range of 0
    // or less shows an empty bar.
    int inside = std::max(0, cells.width - 2);
    int filled = range > 0 ? inside * std::clamp(position, 0, range) / range : 0;
    std::string bar = "[" + std::string(filled, '#') + std::string(inside - filled, '.') + "]";
    Put(cells.x, cells.y, bar, cells.width);
}

// The area stops above lastRow, the bar's row, but keeps at least one row. A frame is drawn only
// when text still fits inside it.
void TextAreaView(const Canvas& canvas, const ScreenModel& screen, int lastRow) {
    Cells area = canvas.Of(TextArea(screen.Setup()));
    area.height = std::max(1, std::min(area.height, lastRow - area.y));
    Fill(area, kPlain);
    Cells text = area;
    if (area.width > 4 && area.height > 2) {
        Frame(area);
        text = Inside(area);
    }
    auto lines = Wrap(screen.State().textLines, text.width);
    size_t first = lines.size() > static_cast<size_t>(text.height) ? lines.size() - text.height : 0;
    for (size_t i = first; i < lines.size(); ++i)
        Put(text.x, text.y + static_cast<int>(i - first), lines[i], text.width);
}

void InstallerView(const Canvas& canvas, const ScreenModel& screen) {
    const DisplaySetup& d = screen.Setup();
    const ScreenState& state = screen.State();
    Fill({0, 0, canvas.Columns(), canvas.Rows()}, kPlain);
    // The bar and the key number display share the last row; the text area takes the rows above.
    Cells bar{canvas.Of(ProgressArea(d)).x, canvas.Rows() - 1, canvas.Of(ProgressArea(d)).width, 1};
    TextAreaView(canvas, screen, bar.y);
    // The key number replaces the bar only when it is set and marked to be on top.
    if (state.keyNumber && state.keyNumberOnTop) {
        Fill(bar, kPlain);
        PutCentred(bar, "[ " + *state.keyNumber + " ]");
    } else {
        ProgressRow(bar, state.progress, screen.ProgressRange());
    }
    if (!state.list) return;
    // The list dialog: at least as big as its title and lines need.
    const ListDialog& list = *state.list;
    Cells dialog = canvas.Of(ListDialogArea(d));
    // Title plus two border rows gives the 3. When the mapped area is too short, the dialog grows
    // up to the canvas height and is centred again.
    int wanted = static_cast<int>(list.lines.size()) + 3;
    if (dialog.height < wanted) {
        dialog.height = std::min(wanted, canvas.Rows());
        dialog.y = std::max(0, (canvas.Rows() - dialog.height) / 2);
    }
    Fill(dialog, kDialog);
    Frame(dialog);
    Cells inside = Inside(dialog);
    Put(inside.x, inside.y, list.title, inside.width, A_BOLD);
    int fit = std::max(1, inside.height - 1);
    int first = std::max(0, list.selected - fit + 1);
    for (int i = first; i < static_cast<int>(list.lines.size()) && i - first < fit; ++i) {
        Cells row{inside.x, inside.y + 1 + i - first, inside.width, 1};
        bool selected = i == list.selected;
        if (selected) Fill(row, kSelection);
        Put(row.x, row.y, (selected ? "> " : "  ") + list.lines[i], row.width,
            selected ? A_REVERSE : A_NORMAL);
        // Restores the dialog colours after a selected row's fill.
        attrset(COLOR_PAIR(Pair(kDialog)));
    }
}

void UpdateToolView(const Canvas& canvas, const ScreenModel& screen) {
    const DisplaySetup& d = screen.Setup();
    const ScreenState& state = screen.State();
    Fill({0, 0, canvas.Columns(), canvas.Rows()}, kDesktop);
    Cells window = canvas.Of(ToolWindowArea(d));
    Fill(window, kToolWindow);
    Frame(window);
    for (int line = kToolTitle; line < kToolLineCount; ++line) {
        Cells row = canvas.Of(ToolLineArea(d, static_cast<ToolLine>(line)));
        // Each tool line is cut to end before the window's right border.
        row.width = std::min(row.width, window.Right() - 1 - row.x);
        row.height = 1;
        if (line == kToolTitle) {
            PutCentred(row, state.toolLines[line], A_BOLD);
        } else {
            Put(row.x, row.y, state.toolLines[line], row.width);
        }
    }
    if (state.progressShown) {
        Cells bar = canvas.Of(ToolProgressArea(d));
        // The bar is one row high at the vertical middle of the progress area.
        bar.y += bar.height / 2;
        ProgressRow({bar.x, bar.y, bar.width, 1}, state.progress, screen.ProgressRange());
    }
}

// Any value other than OkCancel and YesNo shows a single OK.
std::vector<std::string> ButtonTexts(BoxButtons buttons) {
    switch (buttons) {
        case BoxButtons::OkCancel:
            return {"< OK >", "< Cancel >"};
        case BoxButtons::YesNo:
            return {"< Yes >", "< No >"};
        default:
            return {"< OK >"};
    }
}

const char* IconText(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::Error:
            return "(x) ";
        case BoxIcon::Question:
            return "(?) ";
        case BoxIcon::Exclamation:
            return "(!) ";
        default:
            return "";
    }
}

// The box in the middle, its caption in its top border, the first button focused.
void BoxView(const Canvas& canvas, const MessageBoxView& box) {
    auto buttons = ButtonTexts(box.buttons);
    int buttonsWidth = 0;
    // Each button counts its text plus two cells of spacing.
    for (const auto& b : buttons) buttonsWidth += static_cast<int>(b.size()) + 2;
    std::string icon = IconText(box.icon);
    // Wrapping leaves room for borders, margins and the icon, but never goes under 8 characters.
    int maxText = std::max(8, canvas.Columns() - 4 - static_cast<int>(icon.size()));
    auto lines = Wrap(SplitLines(box.text), maxText);
    int textWidth = 0;
    for (const auto& line : lines) textWidth = std::max(textWidth, static_cast<int>(Length(line)));
    // The box fits the widest of text with icon, buttons, and caption with its two blanks. The
    // added 4 covers borders and margins, and the canvas caps the result.
    int width = std::max({textWidth + static_cast<int>(icon.size()), buttonsWidth,
                          static_cast<int>(Length(box.caption)) + 2}) +
                4;
    width = std::min(width, canvas.Columns());
    // Two border rows, the text rows, one blank row and the button row.
    int height = std::min(static_cast<int>(lines.size()) + 4, canvas.Rows());
    Cells area{(canvas.Columns() - width) / 2, (canvas.Rows() - height) / 2, width, height};
    Fill(area, kDialog);
    Frame(area);
    Put(area.x + 2, area.y, " " + box.caption + " ", area.width - 4, A_BOLD);
    Cells inside = Inside(area);
    for (size_t i = 0; i < lines.size() && static_cast<int>(i) < inside.height - 1; ++i) {
        Put(inside.x + 1, inside.y + static_cast<int>(i),
            (i == 0 ? icon : std::string(icon.size(), ' ')) + lines[i], inside.width - 1);
    }
    // The buttons are centred in the box, and the first is drawn reversed as the focused one.
    int x = inside.x + (inside.width - buttonsWidth) / 2 + 1;
    for (size_t i = 0; i < buttons.size(); ++i) {
        Put(x, inside.Bottom() - 1, buttons[i], inside.Right() - x, i == 0 ? A_REVERSE : A_NORMAL);
        x += static_cast<int>(buttons[i].size()) + 2;
    }
}

}  // namespace

ConsoleScreen::~ConsoleScreen() { Close(); }

// Returns false without touching the terminal when stdin or stdout is not a terminal. setlocale
// runs first so ncurses takes the environment's locale, letting UTF-8 text show. raw passes Ctrl-C
// as a key, and keypad turns arrow and function keys into KEY_ codes.
bool ConsoleScreen::Open() {
    if (open_) return true;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
    std::setlocale(LC_ALL, "");
    set_escdelay(kEscapeDelayMs);
    if (!initscr()) return false;
    open_ = true;
    raw();
    noecho();
    keypad(stdscr, TRUE);
    curs_set(0);
    if (has_colors()) {
        start_color();
        // Plain text and dialogs share black on white.
        init_pair(kPlain, COLOR_BLACK, COLOR_WHITE);
        init_pair(kDialog, COLOR_BLACK, COLOR_WHITE);
        init_pair(kSelection, COLOR_WHITE, COLOR_BLUE);
        init_pair(kDesktop, COLOR_WHITE, COLOR_CYAN);
        init_pair(kToolWindow, COLOR_WHITE, COLOR_BLACK);
    }
    return true;
}

// open_ makes a second call, or a call without Open, do nothing.
void ConsoleScreen::Close() {
    if (!open_) return;
    endwin();
    open_ = false;
}

ConsoleKey ConsoleScreen::ReadKey(int milliseconds) {
    // A negative value waits for a key, 0 returns at once. On timeout getch gives ERR, which falls
    // to the default case.
    timeout(milliseconds);
    int key = getch();
    switch (key) {
        case KEY_RESIZE:
            return {ConsoleKeyKind::Resize};
        case KEY_UP:
            return {ConsoleKeyKind::Up};
        case KEY_DOWN:
            return {ConsoleKeyKind::Down};
        case KEY_LEFT:
            return {ConsoleKeyKind::Left};
        case KEY_RIGHT:
            return {ConsoleKeyKind::Right};
        case KEY_ENTER:
        case '\n':
        case '\r':
            return {ConsoleKeyKind::Enter};
        case 27:
            return {ConsoleKeyKind::Escape};
        case KEY_F(10):
            return {ConsoleKeyKind::SwitchOff};
        case KEY_F(12):
        case kCtrlC:
            return {ConsoleKeyKind::PowerOff};
        default:
            // Only ASCII 1 to 127 becomes a character. ERR and unhandled key codes give None.
            if (key > 0 && key < 128) return {ConsoleKeyKind::Character, static_cast<char>(key)};
            return {};
    }
}

// Each call erases and redraws everything. The console's last row is kept for the status, so the
// canvas gets rows - 1.
void ConsoleScreen::Draw(const ScreenModel& screen, const std::string& status) {
    if (!open_) return;
    int rows = 0, columns = 0;
    getmaxyx(stdscr, rows, columns);
    erase();
    Canvas canvas(screen.Setup(), columns, rows - 1);
    const ScreenState& state = screen.State();
    if (state.poweredOff) {
        attrset(A_NORMAL);
        PutCentred({0, (rows - 1) / 2, columns, 1}, "(the terminal is switched off)");
    } else {
        if (screen.Setup().layout == ScreenLayout::UpdateTool) {
            UpdateToolView(canvas, screen);
        } else {
            InstallerView(canvas, screen);
        }
        // The message box is drawn last, over the view.
        if (state.box) BoxView(canvas, *state.box);
    }
    attrset(A_REVERSE);
    mvhline(rows - 1, 0, ' ', columns);
    Put(0, rows - 1, status, columns, A_REVERSE);
    attrset(A_NORMAL);
    refresh();
}

}  // namespace kvsim
