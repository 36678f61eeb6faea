// Built-in controls of the terminal's windows, created with CreateWindow (platform/window.h) by class name,
// and what each shows in the screen transcript.
//
//   u"EDIT" with kEsMultiline   the text area. kWmSetText replaces the content: `text "…"`.
//                               kEmReplaceSel at the end of the content appends: `append "…"`.
//                               (A trailing CR LF is left out of both events; an insertion of only a line end
//                               shows nothing.) It holds at most its text limit, 30,000 characters (60,000
//                               bytes) unless kEmSetLimitText says otherwise: an insertion that would pass
//                               the limit drops the oldest whole lines first, so the newest text always
//                               stays.
//   u"EDIT" single-line         the key number display: its text while visible, `keynumber N`, shown when it
//                               becomes visible and whenever its text changes while visible.
//   u"LISTBOX"                  the list of a dialog: `list "title" ["line", …] selected N` when the dialog
//                               opens and when the selection changes (title: the text of the dialog's first
//                               static control that has one, in template order).
//   u"STATIC"                   a text or bitmap of a dialog; shows nothing of its own.
//   kProgressClass              needs InitCommonControls first. `progress N` when the position changes.
#pragma once
#include <cstdint>

#include "platform/window.h"

namespace ce {

constexpr const char16_t* kEditClass = u"EDIT";
constexpr const char16_t* kListBoxClass = u"LISTBOX";
constexpr const char16_t* kStaticClass = u"STATIC";
constexpr const char16_t* kProgressClass = u"msctls_progress32";

// Makes the common controls (the progress bar class) available to CreateWindow.
void InitCommonControls();

// Edit control styles and messages. Positions are character indexes.
constexpr uint32_t kEsCenter = 0x0001;
constexpr uint32_t kEsMultiline = 0x0004;
constexpr uint32_t kEsAutoVScroll = 0x0040;
constexpr uint32_t kEsReadOnly = 0x0800;

constexpr uint32_t kEmGetSel = 0x00B0;      // returns MakeLParam(start, end) (each cut to 16 bits)
constexpr uint32_t kEmSetSel = 0x00B1;      // wParam start, lParam end; cut to the text length
constexpr uint32_t kEmScroll = 0x00B5;      // wParam kSbLineUp / kSbLineDown
constexpr uint32_t kEmLineScroll = 0x00B6;  // lParam: lines to scroll (negative: up)
constexpr uint32_t kEmScrollCaret = 0x00B7;
constexpr uint32_t kEmGetLineCount = 0x00BA;
constexpr uint32_t kEmReplaceSel = 0x00C2;  // lParam: const char16_t*; replaces the selection, caret after it
constexpr uint32_t kEmSetLimitText = 0x00C5;  // wParam: characters (0: the default 30,000)
constexpr uint32_t kEmGetFirstVisibleLine = 0x00CE;
constexpr uint32_t kEmGetLimitText = 0x00D5;
constexpr WParam kSbLineUp = 0;
constexpr WParam kSbLineDown = 1;
constexpr uint32_t kEditDefaultLimit = 30000;

// List box messages. Indexes from 0; kLbErr (-1) for a bad index.
constexpr uint32_t kLbAddString = 0x0180;  // lParam: const char16_t*; returns the new line's index
constexpr uint32_t kLbResetContent = 0x0184;
constexpr uint32_t kLbSetCurSel = 0x0186;  // wParam: index, -1 for none
constexpr uint32_t kLbGetCurSel = 0x0188;
constexpr uint32_t kLbGetText = 0x0189;  // wParam index, lParam char16_t* buffer (large enough)
constexpr uint32_t kLbGetTextLen = 0x018A;
constexpr uint32_t kLbGetCount = 0x018B;
constexpr LResult kLbErr = -1;

// Progress bar messages. The range starts as 0 to 100, the step as 10.
constexpr uint32_t kPbsSmooth = 0x01;
constexpr uint32_t kPbmSetRange = 0x0401;  // lParam: MakeLParam(min, max); returns the old range
constexpr uint32_t kPbmSetPos = 0x0402;    // wParam: position (kept in range); returns the old one
constexpr uint32_t kPbmDeltaPos = 0x0403;
constexpr uint32_t kPbmSetStep = 0x0404;
constexpr uint32_t kPbmStepIt = 0x0405;  // past the end it starts again at the minimum
constexpr uint32_t kPbmGetPos = 0x0408;

}  // namespace ce
