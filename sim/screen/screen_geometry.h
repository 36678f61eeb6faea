// Where the programs place their windows on the display, in display pixels: the installer's main window
// (text area, key number display, progress bar) and package list, and the update program's window.
#pragma once
#include <algorithm>

#include "sim/screen/screen_model.h"

namespace kvsim {

struct Area {
    int x = 0, y = 0, width = 0, height = 0;
    int Right() const { return x + width; }
    int Bottom() const { return y + height; }
};

// The installer's main window fills the display.
inline Area TextArea(const DisplaySetup& d) { return {1, 1, d.width - 2, d.height - 20}; }
// The key number display reaches below the display's edge; what shows is cut there.
inline Area KeyNumberArea(const DisplaySetup& d) { return {1, d.height - 19, d.width - 2, 18}; }
inline Area ProgressArea(const DisplaySetup& d) { return {2, d.height - 17, d.width - 4, 15}; }

// The installer's text font: height 24 on the large displays, else the system font.
inline int TextFontHeight(const DisplaySetup& d) { return d.largeFonts ? 24 : 16; }
constexpr int kSystemFontHeight = 16;

// The package list dialog, centred in the main window; on the large display it fills it and its list box
// is 600 by 360.
inline Area ListDialogArea(const DisplaySetup& d) {
    if (d.largeList) return {0, 0, d.width, d.height};
    constexpr int kWidth = 300, kHeight = 220;
    return {std::max(0, (d.width - kWidth) / 2), std::max(0, (d.height - kHeight) / 2), kWidth, kHeight};
}
inline Area ListTitleArea(const DisplaySetup& d) {
    Area dialog = ListDialogArea(d);
    return {dialog.x + 10, dialog.y + 5, 200, 16};
}
inline Area ListBoxArea(const DisplaySetup& d) {
    Area dialog = ListDialogArea(d);
    return d.largeList ? Area{dialog.x + 10, dialog.y + 40, 600, 360}
                       : Area{dialog.x + 10, dialog.y + 40, 280, 170};
}
inline int ListFontHeight(const DisplaySetup& d) { return d.largeList ? 24 : kSystemFontHeight; }

// The update program's window: 600 by 300, centred; its lines 38 pixels high from the left edge 30.
inline Area ToolWindowArea(const DisplaySetup& d) {
    return {(d.width - 600) / 2, (d.height - 300) / 2, 600, 300};
}
inline Area ToolLineArea(const DisplaySetup& d, ToolLine line) {
    constexpr int kTops[kToolLineCount] = {30, 98, 156, 219};
    Area window = ToolWindowArea(d);
    return {window.x + 30, window.y + kTops[line], window.width - 30, 38};
}
inline int ToolFontHeight(ToolLine line) { return line == kToolTitle ? 36 : 28; }
inline Area ToolProgressArea(const DisplaySetup& d) {
    Area window = ToolWindowArea(d);
    return {window.x + 25, window.y + 200, 550, 60};
}

}  // namespace kvsim
