// Texts of the receiver update program.
#include "rcvtool/tool_texts.h"

#include <array>

#include "platform/format.h"
#include "rcvtool/tool_state.h"
#include "rcvtool/update_log.h"
#include "rcvupdate/vexa_update.h"

namespace rcvtool {
namespace {

// Shown for any code that a text function does not know.
constexpr char16_t kUnknownText[] = u"-";
constexpr char16_t kOldFirmwareFormat[] = u"Old firmware: %s";
constexpr char16_t kNewFirmwareFormat[] = u"New firmware: %s";
constexpr size_t kLineCapacity = 260;

// Kinds 1 to 5 have a format; any other kind gives null, and LogLine then returns an empty line.
const char16_t* FormatOf(int kind) {
    switch (kind) {
        case kLogStatus:
            return u"LOGGING_STATUS: %s\r\n";
        case kLogRepair:
            return u"REPAIR_EVENT: %s\r\n";
        case kLogError:
            return u"ERROR_EVENT: %s\r\n";
        case kLogDebug:
            return u"DEBUG_EVENT: %s\r\n";
        case kLogPlain:
            return u"%s\r\n";
        default:
            return nullptr;
    }
}

}  // namespace

// Only 2002 uses `versionText`, decoded as CP1252, with null taken as empty. 2003 is not listed
// here and shows "-", because its text comes from OldFirmwareText.
ce::WString StatusText(int code, const char* versionText) {
    switch (code) {
        case kStatusStart:
            return u"Start Z41 update programm!";
        case kStatusCheckPower:
            return u"Check RS232 power";
        case kStatusNewFirmware:
            return ce::Format(kNewFirmwareFormat, ce::FromCp1252(versionText ? versionText : ""));
        case kStatusUpdateStarts:
            return u"Start firmware update!";
        case kStatusUpdateSucceeded:
            return u"Firmware Update succeed!";
        default:
            return kUnknownText;
    }
}

ce::WString OldFirmwareText(int code, const char* versionText) {
    if (code != kStatusOldFirmware) return kUnknownText;
    return ce::Format(kOldFirmwareFormat, ce::FromCp1252(versionText ? versionText : ""));
}

ce::WString ErrorText(int code) {
    switch (code) {
        case kErrorPortOpen:
            return u"Failure to open serial port";
        case kErrorNoCommunication:
            return u"Failure to establish communications!";
        case kErrorDuringUpdate:
            return u"Failure during update!";
        case kErrorFileOpen:
            return u"Can't open file!";
        case kErrorParameters:
            return u"invalid parameters!";
        case kErrorAborted:
            return u"Firmware Update aborted!";
        default:
            return kUnknownText;
    }
}

// Any result not listed, whatever its value, shows as kErrorParameters.
int ErrorOfResult(int result) {
    switch (result) {
        case kVexaFileError:
            return kErrorFileOpen;
        case kVexaPortError:
            return kErrorPortOpen;
        case kVexaNoReceiver:
            return kErrorNoCommunication;
        case kVexaTransferFailed:
            return kErrorDuringUpdate;
        default:
            return kErrorParameters;
    }
}

// The line is built in a fixed zeroed buffer, and the length FormatTo reports decides how much of
// it is returned.
ce::WString LogLine(int kind, ce::WStringView text) {
    const char16_t* format = FormatOf(kind);
    if (format == nullptr) return {};
    std::array<char16_t, kLineCapacity> line{};
    const size_t length = ce::FormatTo(line.data(), line.size(), format, text);
    return ce::WString(line.data(), length);
}

}  // namespace rcvtool
