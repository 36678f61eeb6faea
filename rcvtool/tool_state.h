// Program-wide state of the receiver update program and the window messages its worker sends.
#pragma once
#include <string>

#include "platform/text.h"
#include "platform/thread.h"
#include "platform/window.h"

namespace rcvtool {

constexpr uint32_t kUmStatus = ce::kWmUser + 10;       // status code, text for 2002
constexpr uint32_t kUmProgressBar = ce::kWmUser + 20;  // 1 create, 0 destroy
constexpr uint32_t kUmError = ce::kWmUser + 40;        // error code
constexpr uint32_t kUmFinalHint = ce::kWmUser + 50;    // 4000
constexpr uint32_t kUmOldFirmware = ce::kWmUser + 60;  // 2003, text

constexpr int kStatusStart = 2000;
constexpr int kStatusCheckPower = 2001;
constexpr int kStatusNewFirmware = 2002;
constexpr int kStatusOldFirmware = 2003;
constexpr int kStatusUpdateStarts = 2010;
constexpr int kStatusUpdateSucceeded = 2012;
constexpr int kErrorPortOpen = 300;
constexpr int kErrorNoCommunication = 301;
constexpr int kErrorDuringUpdate = 302;
constexpr int kErrorFileOpen = 303;
constexpr int kErrorParameters = 304;
constexpr int kErrorAborted = 305;
constexpr int kFinalHint = 4000;
// The last line of the program's screen: it has no end of its own, the user switches the terminal off.
constexpr char16_t kFinalHintText[] = u"Unplug the USB key and restart the terminal!";

struct ToolState {
    ce::Hwnd mainWindow = nullptr;
    ce::Hwnd progressBar = nullptr;
    ce::Thread worker;
    ce::WString title;
    ce::WString line1;
    ce::WString line2;
    ce::WString line3;
    ce::WString programFolder;
    std::string firmwarePath;
    ce::Hfont titleFont = nullptr;
    ce::Hfont textFont = nullptr;
    int lastPercent = 0;
};

ToolState& State();

}  // namespace rcvtool
