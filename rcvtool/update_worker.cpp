// One pass through the update: firmware file, receiver search on COM1 to COM3, update, version check.
#include "rcvtool/update_worker.h"

#include <string>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/terminal.h"
#include "platform/window_controls.h"
#include "rcvtool/receiver_port.h"
#include "rcvtool/tool_state.h"
#include "rcvtool/tool_texts.h"
#include "rcvupdate/vexa_update.h"

namespace rcvtool {
namespace {

constexpr int kFirstPort = 1;
constexpr int kLastPort = 3;
constexpr uint32_t kQueryRate = 19200;
constexpr uint32_t kSearchBaud = 0;
constexpr int kFlashMode = 1;
constexpr uint32_t kStepPauseMs = 1000;
constexpr uint32_t kResultPauseMs = 3000;

ce::LResult Send(uint32_t message, ce::WParam code, ce::LParam text = 0) {
    return ce::SendMessage(State().mainWindow, message, code, text);
}

ce::LParam TextArgument(const std::string& text) { return reinterpret_cast<ce::LParam>(text.c_str()); }

// The folder of the program file: everything before its last backslash.
ce::WString ProgramFolder() {
    const ce::WString path = ce::ModuleFileName();
    const size_t slash = path.rfind(u'\\');
    return slash == ce::WString::npos ? ce::WString(u".\\") : path.substr(0, slash);
}

// The firmware file: the last "*.bin" file that the folder listing returns.
bool FindFirmware(const ce::WString& folder, std::string& firmwarePath) {
    ce::WString last;
    for (const auto& entry : ce::FindFiles(folder + u"\\*.bin")) {
        if (!(entry.attributes & ce::kAttrDirectory)) last = folder + u"\\" + entry.name;
    }
    if (last.empty()) return false;
    firmwarePath = ce::ToCp1252(last);
    return true;
}

// The first of COM1 to COM3 whose receiver tells its version; 0 when none does.
int FindReceiver(std::string& oldVersion) {
    for (int port = kFirstPort; port <= kLastPort; ++port) {
        ce::Sleep(kStepPauseMs);
        ReceiverPort receiver;
        if (receiver.Open(port, kQueryRate) == kQueryOk &&
            receiver.QueryFirmwareVersion(oldVersion) == kQueryOk)
            return port;
    }
    return 0;
}

// Steps 3 to 8 of one run; false when the run was aborted.
bool UpdateReceiver() {
    Send(kUmStatus, kStatusStart);
    ce::Sleep(kStepPauseMs);
    Send(kUmStatus, kStatusCheckPower);
    std::string oldVersion;
    const int port = FindReceiver(oldVersion);
    if (port == 0) return false;
    ce::Sleep(kStepPauseMs);
    Send(kUmStatus, kStatusUpdateStarts);
    Send(kUmProgressBar, 1);
    if (!RunUpdate(port)) return false;
    ce::Sleep(kStepPauseMs);
    ReceiverPort receiver;
    if (receiver.Open(port, kQueryRate) != kQueryOk) return false;
    std::string newVersion;
    receiver.QueryFirmwareVersion(newVersion);  // the receiver may still be starting; an empty text is shown
    Send(kUmStatus, kStatusUpdateSucceeded);
    ce::Sleep(kResultPauseMs);
    Send(kUmProgressBar, 0);
    Send(kUmStatus, kStatusNewFirmware, TextArgument(newVersion));
    Send(kUmOldFirmware, kStatusOldFirmware, TextArgument(oldVersion));
    receiver.Close();
    ce::Sleep(kResultPauseMs);
    return true;
}

}  // namespace

void UpdateWorker() {
    ToolState& state = State();
    state.programFolder = ProgramFolder();
    if (!FindFirmware(state.programFolder, state.firmwarePath) || !UpdateReceiver())
        Send(kUmError, kErrorAborted);
    Send(kUmProgressBar, 0);
    Send(kUmFinalHint, kFinalHint);
}

bool RunUpdate(int port) {
    const int result = VexaFwUpdate(static_cast<uint32_t>(port), kSearchBaud, State().firmwarePath.c_str(),
                                    kFlashMode, ProgressCallback);
    if (result == kVexaSuccess) return true;
    Send(kUmError, ErrorOfResult(result));
    Send(kUmProgressBar, 0);
    return false;
}

void ProgressCallback(int /*stage*/, int percent) {
    ToolState& state = State();
    if (percent <= state.lastPercent) return;
    ce::SendMessage(state.progressBar, ce::kPbmSetStep, 1, 0);
    ce::SendMessage(state.progressBar, ce::kPbmStepIt, 0, 0);
    state.lastPercent = percent;
}

}  // namespace rcvtool
