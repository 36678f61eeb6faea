// Pictures of the simulated display with cairo; text in a system font through cairo's text calls.
#include "sim/screen/screen_picture.h"

#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "sim/screen/screen_geometry.h"

namespace kvsim {
namespace {

// The one font family used for every text of the pictures.
constexpr const char* kFontFace = "DejaVu Sans";
// The scroll bar is only painted as a strip; it takes its width from the text area's text.
constexpr int kScrollBarWidth = 13;
constexpr int kTextMargin = 3;
constexpr int kBoxCaptionHeight = 22;
constexpr int kBoxMargin = 12;
constexpr int kBoxIconSize = 32;
constexpr int kButtonWidth = 72;
constexpr int kButtonHeight = 24;
constexpr int kButtonGap = 8;

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// Takes colours as 0xRRGGBB and scales each byte to 0 .. 1, so 0xE00000 gives red 224/255, about
// 0.88.
void SetColour(cairo_t* cr, unsigned rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

void Fill(cairo_t* cr, const Area& area, unsigned rgb) {
    SetColour(cr, rgb);
    cairo_rectangle(cr, area.x, area.y, area.width, area.height);
    cairo_fill(cr);
}

// A one-pixel frame just inside the area.
void Frame(cairo_t* cr, const Area& area, unsigned rgb) {
    SetColour(cr, rgb);
    cairo_set_line_width(cr, 1);
    // The half-pixel offset centres the one-pixel stroke on pixel centres, so it covers exactly
    // the outermost rows and columns of the area.
    cairo_rectangle(cr, area.x + 0.5, area.y + 0.5, area.width - 1, area.height - 1);
    cairo_stroke(cr);
}

// Shrinks the area by `by` on every side; Inset(area, 1) is what lies inside a Frame.
Area Inset(const Area& area, int by) {
    return {area.x + by, area.y + by, area.width - 2 * by, area.height - 2 * by};
}

// Selects the font so that a line (ascent and descent) is `height` pixels, as the programs ask for fonts.
void UseFont(cairo_t* cr, int height, bool bold = false) {
    // cairo's font size is the em size, not the line height, so the size is set once, measured and
    // scaled: if size 16 gives a line height of 18.6, the new size is 16 * 16 / 18.6, about 13.8,
    // for lines of about 16 pixels.
    cairo_select_font_face(cr, kFontFace, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, height);
    cairo_font_extents_t extents;
    cairo_font_extents(cr, &extents);
    // The check keeps a font reporting no height from dividing by zero.
    if (extents.height > 0) cairo_set_font_size(cr, height * height / extents.height);
}

double TextWidth(cairo_t* cr, const std::string& text) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    // The advance counts trailing blanks, which Wrap needs because its words carry their blank.
    return extents.x_advance;
}

enum class Align { Left, Centre };

// One line of text in the area, cut at its edges, vertically centred.
void Text(cairo_t* cr, const std::string& text, const Area& area, unsigned rgb, Align align = Align::Left) {
    // Drawing nothing for empty text also skips the clip; save and restore keep the clip from
    // cutting later drawing.
    if (text.empty()) return;
    cairo_save(cr);
    cairo_rectangle(cr, area.x, area.y, area.width, area.height);
    cairo_clip(cr);
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    double x = area.x;
    if (align == Align::Centre) x += (area.width - TextWidth(cr, text)) / 2;
    // The baseline centres the font's line in the area: area height 38, font height 28 and ascent
    // 22 give area.y + 5 + 22.
    double y = area.y + (area.height - font.height) / 2 + font.ascent;
    SetColour(cr, rgb);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
    cairo_restore(cr);
}

// Steps over UTF-8 continuation bytes (10xxxxxx), so a cut never splits a multi-byte character.
size_t NextCharacter(const std::string& text, size_t at) {
    do {
        ++at;
    } while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80);
    return at;
}

// The longest start of the text, in whole characters (at least one), that fits the width.
size_t FittingPrefix(cairo_t* cr, const std::string& text, double width) {
    // The first character is taken whatever its width, so Wrap always moves on; each longer prefix
    // is measured from the text's start.
    size_t fits = NextCharacter(text, 0);
    for (size_t next = NextCharacter(text, fits); fits < text.size(); next = NextCharacter(text, next)) {
        if (TextWidth(cr, text.substr(0, next)) > width) break;
        fits = next;
    }
    return fits;
}

// Breaks a line into lines that fit the width: at blanks, or inside a word that is too long.
std::vector<std::string> Wrap(cairo_t* cr, const std::string& line, double width) {
    // Starts with one empty line, so an empty input line stays an empty line in the output.
    std::vector<std::string> out(1);
    size_t i = 0;
    while (i < line.size()) {
        size_t next = line.find(' ', i);
        // A word keeps its trailing blank, so with room for "hello " but not "hello world",
        // "world" starts the next line and the blank stays at the line's end.
        std::string word = line.substr(i, next == std::string::npos ? std::string::npos : next - i + 1);
        i += word.size();
        // A word goes on the current line when it fits or the line is still empty.
        if (TextWidth(cr, out.back() + word) <= width || out.back().empty()) {
            out.back() += word;
        } else {
            out.push_back(word);
        }
        while (TextWidth(cr, out.back()) > width) {
            size_t fits = FittingPrefix(cr, out.back(), width);
            // Stops when one character alone is wider than the width, which would otherwise never
            // end.
            if (fits >= out.back().size()) break;
            std::string rest = out.back().substr(fits);
            out.back().resize(fits);
            out.push_back(rest);
        }
    }
    return out;
}

std::vector<std::string> WrapAll(cairo_t* cr, const std::vector<std::string>& lines, double width) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        auto wrapped = Wrap(cr, line, width);
        out.insert(out.end(), wrapped.begin(), wrapped.end());
    }
    return out;
}

void ProgressBar(cairo_t* cr, const Area& area, int position, int range) {
    Fill(cr, area, screen_colour::kWindow);
    Frame(cr, area, screen_colour::kFrame);
    Area inside = Inset(area, 1);
    // Integer arithmetic: an 800-wide display gives an inside width of 794, and position 25 of 50
    // fills 397 pixels; a range of 0 leaves the bar empty.
    int filled = range > 0 ? inside.width * std::clamp(position, 0, range) / range : 0;
    Fill(cr, {inside.x, inside.y, filled, inside.height}, screen_colour::kHighlight);
}

// The text area shows its newest lines, as it scrolls along when lines are appended.
void TextAreaView(cairo_t* cr, const ScreenModel& screen) {
    const DisplaySetup& d = screen.Setup();
    Area area = TextArea(d);
    Fill(cr, area, screen_colour::kWindow);
    Frame(cr, area, screen_colour::kFrame);
    // The scroll bar sits inside the frame on the right.
    Area scroll{area.Right() - 1 - kScrollBarWidth, area.y + 1, kScrollBarWidth, area.height - 2};
    Fill(cr, scroll, screen_colour::kFace);
    int lineHeight = TextFontHeight(d);
    UseFont(cr, lineHeight);
    Area text{area.x + kTextMargin, area.y + kTextMargin, scroll.x - area.x - 2 * kTextMargin,
              area.height - 2 * kTextMargin};
    auto lines = WrapAll(cr, screen.State().textLines, text.width);
    // On an 800 by 480 display with the system font the text is 454 high, so 28 lines fit; at
    // least one line is shown even when the area is lower than a line.
    int fit = std::max(1, text.height / lineHeight);
    size_t first = lines.size() > static_cast<size_t>(fit) ? lines.size() - fit : 0;
    for (size_t i = first; i < lines.size(); ++i) {
        Area row{text.x, text.y + static_cast<int>(i - first) * lineHeight, text.width, lineHeight};
        Text(cr, lines[i], row, screen_colour::kText);
    }
}

void KeyNumberView(cairo_t* cr, const ScreenModel& screen) {
    const DisplaySetup& d = screen.Setup();
    Area area = KeyNumberArea(d);
    Fill(cr, area, screen_colour::kWindow);
    Frame(cr, area, screen_colour::kFrame);
    UseFont(cr, TextFontHeight(d));
    // Callers draw this only when a key number is set.
    Text(cr, *screen.State().keyNumber, Inset(area, 1), screen_colour::kText, Align::Centre);
}

void ListView(cairo_t* cr, const ScreenModel& screen) {
    const DisplaySetup& d = screen.Setup();
    const ListDialog& list = *screen.State().list;
    Area dialog = ListDialogArea(d);
    Fill(cr, dialog, screen_colour::kFace);
    Frame(cr, dialog, screen_colour::kText);
    UseFont(cr, kSystemFontHeight, true);
    Text(cr, list.title, ListTitleArea(d), screen_colour::kText);
    Area box = ListBoxArea(d);
    Fill(cr, box, screen_colour::kWindow);
    Frame(cr, box, screen_colour::kFrame);
    int rowHeight = ListFontHeight(d);
    UseFont(cr, rowHeight);
    Area inside = Inset(box, 1);
    int fit = std::max(1, inside.height / rowHeight);
    // The selected row becomes the last visible one once it is beyond the first page: with 10 rows
    // fitting and selection 14, rows 5 to 14 show; a selection of -1 starts at 0.
    int first = std::max(0, list.selected - fit + 1);  // the selection stays in view
    for (int i = first; i < static_cast<int>(list.lines.size()) && i - first < fit; ++i) {
        Area row{inside.x, inside.y + (i - first) * rowHeight, inside.width, rowHeight};
        bool selected = i == list.selected;
        if (selected) Fill(cr, row, screen_colour::kHighlight);
        Text(cr, list.lines[i], {row.x + 2, row.y, row.width - 4, row.height},
             selected ? screen_colour::kWindow : screen_colour::kText);
    }
}

std::vector<std::string> ButtonTexts(BoxButtons buttons) {
    switch (buttons) {
        case BoxButtons::OkCancel:
            return {"OK", "Cancel"};
        case BoxButtons::YesNo:
            return {"Yes", "No"};
        default:
            return {"OK"};
    }
}

void Icon(cairo_t* cr, BoxIcon icon, double x, double y) {
    double r = kBoxIconSize / 2.0;
    double cx = x + r, cy = y + r;
    UseFont(cr, 24, true);
    switch (icon) {
        case BoxIcon::Error:
            SetColour(cr, 0xE00000);
            // 6.2832 is a full turn, about 2π radians, so the arc is a whole circle.
            cairo_arc(cr, cx, cy, r, 0, 6.2832);
            cairo_fill(cr);
            SetColour(cr, 0xFFFFFF);
            cairo_set_line_width(cr, 3);
            cairo_move_to(cr, cx - 7, cy - 7);
            cairo_line_to(cr, cx + 7, cy + 7);
            cairo_move_to(cr, cx + 7, cy - 7);
            cairo_line_to(cr, cx - 7, cy + 7);
            cairo_stroke(cr);
            break;
        case BoxIcon::Question:
            SetColour(cr, 0x2050C0);
            cairo_arc(cr, cx, cy, r, 0, 6.2832);
            cairo_fill(cr);
            Text(cr, "?", {static_cast<int>(x), static_cast<int>(y), kBoxIconSize, kBoxIconSize}, 0xFFFFFF,
                 Align::Centre);
            break;
        case BoxIcon::Exclamation:
            SetColour(cr, 0xF0C000);
            cairo_move_to(cr, cx, y);
            cairo_line_to(cr, x + kBoxIconSize, y + kBoxIconSize);
            cairo_line_to(cr, x, y + kBoxIconSize);
            cairo_close_path(cr);
            cairo_fill(cr);
            Text(cr, "!", {static_cast<int>(x), static_cast<int>(y) + 4, kBoxIconSize, kBoxIconSize - 4},
                 0x000000, Align::Centre);
            break;
        case BoxIcon::None:
            break;
    }
}

// A message box in the middle of the display, above everything else; the first button has the focus.
void BoxView(cairo_t* cr, const ScreenModel& screen) {
    const DisplaySetup& d = screen.Setup();
    const MessageBoxView& box = *screen.State().box;
    // The icon takes its size plus a margin left of the text.
    int iconSpace = box.icon == BoxIcon::None ? 0 : kBoxIconSize + kBoxMargin;
    auto buttons = ButtonTexts(box.buttons);
    // With OK and Cancel the buttons are 2 * 80 - 8 = 152 wide.
    int buttonsWidth = static_cast<int>(buttons.size()) * (kButtonWidth + kButtonGap) - kButtonGap;
    int maxWidth = std::max(buttonsWidth, d.width - 16);
    UseFont(cr, kSystemFontHeight);
    // The text is wrapped and measured in the regular font before the bold font is chosen for the
    // caption.
    auto lines = WrapAll(cr, SplitLines(box.text), maxWidth - 2 * kBoxMargin - iconSpace);
    double textWidth = 0;
    for (const auto& line : lines) textWidth = std::max(textWidth, TextWidth(cr, line));
    UseFont(cr, kSystemFontHeight, true);
    double captionWidth = TextWidth(cr, box.caption) + 2 * kBoxMargin;
    int width = static_cast<int>(std::max({textWidth + iconSpace + 2 * kBoxMargin, captionWidth,
                                           static_cast<double>(buttonsWidth + 2 * kBoxMargin), 160.0}));
    width = std::min(width, maxWidth);
    int textHeight =
        std::max(static_cast<int>(lines.size()) * kSystemFontHeight, iconSpace ? kBoxIconSize : 0);
    // With one line and no icon the box is 22 + 12 + 16 + 12 + 24 + 12 = 98 high; an icon makes
    // the text at least 32 high, giving 114.
    int height = kBoxCaptionHeight + kBoxMargin + textHeight + kBoxMargin + kButtonHeight + kBoxMargin;
    Area area{(d.width - width) / 2, std::max(0, (d.height - height) / 2), width, height};

    Fill(cr, area, screen_colour::kFace);
    Frame(cr, area, screen_colour::kText);
    Area caption{area.x + 1, area.y + 1, area.width - 2, kBoxCaptionHeight};
    Fill(cr, caption, screen_colour::kCaption);
    Text(cr, box.caption, {caption.x + 6, caption.y, caption.width - 12, caption.height},
         screen_colour::kWindow);
    int top = caption.Bottom() + kBoxMargin;
    if (iconSpace) Icon(cr, box.icon, area.x + kBoxMargin, top);
    // Icon left its own 24-pixel bold font selected, so the text font is chosen again.
    UseFont(cr, kSystemFontHeight);
    for (size_t i = 0; i < lines.size(); ++i) {
        Area row{area.x + kBoxMargin + iconSpace, top + static_cast<int>(i) * kSystemFontHeight,
                 area.width - 2 * kBoxMargin - iconSpace, kSystemFontHeight};
        Text(cr, lines[i], row, screen_colour::kText);
    }
    int x = area.x + (area.width - buttonsWidth) / 2;
    int y = area.Bottom() - kBoxMargin - kButtonHeight;
    for (size_t i = 0; i < buttons.size(); ++i, x += kButtonWidth + kButtonGap) {
        Area button{x, y, kButtonWidth, kButtonHeight};
        // The focused first button gets a second frame just inside the first.
        Frame(cr, button, i == 0 ? screen_colour::kText : screen_colour::kFrame);
        if (i == 0) Frame(cr, Inset(button, 1), screen_colour::kText);
        Text(cr, buttons[i], button, screen_colour::kText, Align::Centre);
    }
}

void InstallerView(cairo_t* cr, const ScreenModel& screen) {
    const DisplaySetup& d = screen.Setup();
    const ScreenState& state = screen.State();
    // Painting order is stacking order: background, text area, the two overlapping controls, then
    // the list; Draw adds the message box last.
    Fill(cr, {0, 0, d.width, d.height}, screen_colour::kWindow);
    TextAreaView(cr, screen);
    // The two controls overlap; the one that changed last was painted last.
    if (state.keyNumber && !state.keyNumberOnTop) KeyNumberView(cr, screen);
    ProgressBar(cr, ProgressArea(d), state.progress, screen.ProgressRange());
    if (state.keyNumber && state.keyNumberOnTop) KeyNumberView(cr, screen);
    if (state.list) ListView(cr, screen);
}

void UpdateToolView(cairo_t* cr, const ScreenModel& screen) {
    const DisplaySetup& d = screen.Setup();
    const ScreenState& state = screen.State();
    Fill(cr, {0, 0, d.width, d.height}, screen_colour::kDesktop);
    Fill(cr, ToolWindowArea(d), screen_colour::kToolWindow);
    for (int line = kToolTitle; line < kToolLineCount; ++line) {
        ToolLine which = static_cast<ToolLine>(line);
        // The title's font is 36 high, the other lines' 28; empty lines draw nothing.
        UseFont(cr, ToolFontHeight(which));
        Text(cr, state.toolLines[line], ToolLineArea(d, which), screen_colour::kWindow,
             which == kToolTitle ? Align::Centre : Align::Left);
    }
    if (state.progressShown) ProgressBar(cr, ToolProgressArea(d), state.progress, screen.ProgressRange());
}

void Draw(cairo_t* cr, const ScreenModel& screen) {
    const DisplaySetup& d = screen.Setup();
    // A powered-off display is dark and shows nothing else, not even an open message box.
    if (screen.State().poweredOff) {
        Fill(cr, {0, 0, d.width, d.height}, screen_colour::kDark);
        return;
    }
    if (d.layout == ScreenLayout::UpdateTool) {
        UpdateToolView(cr, screen);
    } else {
        InstallerView(cr, screen);
    }
    if (screen.State().box) BoxView(cr, screen);
}

}  // namespace

bool WriteScreenPicture(const ScreenModel& screen, const std::string& pngPath, std::string* error) {
    const DisplaySetup& d = screen.Setup();
    // The display's colour depth: 16 bits a pixel keep 5, 6 and 5 bits of red, green and blue.
    cairo_format_t format = d.bitsPerPixel <= 16 ? CAIRO_FORMAT_RGB16_565 : CAIRO_FORMAT_RGB24;
    Surface surface(cairo_image_surface_create(format, d.width, d.height), cairo_surface_destroy);
    Context cr(cairo_create(surface.get()), cairo_destroy);
    // Antialiasing is turned off on the context, so shapes get hard pixel edges.
    cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_NONE);
    Draw(cr.get(), screen);
    cairo_surface_flush(surface.get());
    cairo_status_t status = cairo_status(cr.get());
    // The file is written only when drawing left the context without error; either failure is
    // reported with the file's path, and `error` may be null.
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_write_to_png(surface.get(), pngPath.c_str());
    if (status != CAIRO_STATUS_SUCCESS) {
        if (error) *error = pngPath + ": " + cairo_status_to_string(status);
        return false;
    }
    return true;
}

bool ScreenPictureSeries::Open(std::string* error) {
    std::error_code failed;
    // Parents are created too and an existing folder is no error; only a directory in the end
    // counts as success.
    std::filesystem::create_directories(folder_, failed);
    if (failed || !std::filesystem::is_directory(folder_)) {
        if (error) *error = "can't create the folder " + folder_;
        return false;
    }
    return true;
}

std::string ScreenPictureSeries::FileName(int number) {
    char name[32];
    // Numbers are padded to four digits, 7 giving "0007.png"; larger numbers simply get longer
    // names.
    std::snprintf(name, sizeof name, "%04d.png", number);
    return name;
}

// Pictures are numbered from 1 in the order they were written; a failed write leaves the count, so
// the next attempt reuses the same name.
bool ScreenPictureSeries::Write(const ScreenModel& screen, std::string* error) {
    if (!WriteScreenPicture(screen, (std::filesystem::path(folder_) / FileName(count_ + 1)).string(), error))
        return false;
    ++count_;
    return true;
}

}  // namespace kvsim
