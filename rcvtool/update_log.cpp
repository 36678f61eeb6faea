// Protocol lines in UTF-16 little-endian, each formatted into a 260-character buffer.
#include "rcvtool/update_log.h"

#include <array>
#include <string>

#include "platform/format.h"
#include "platform/fs.h"
#include "rcvtool/tool_state.h"

namespace rcvtool {
namespace {

constexpr char16_t kLogFileFormat[] = u"%s\\Protocol_Firmwareupdate.txt";
constexpr size_t kLineCapacity = 260;
constexpr uint8_t kByteOrderMark[] = {0xFF, 0xFE};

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

std::string LittleEndian(ce::WStringView text) {
    std::string bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

}  // namespace

void WriteUpdateLog(int kind, ce::WStringView text) {
    const char16_t* format = FormatOf(kind);
    if (format == nullptr) return;
    const ce::WString path = ce::Format(kLogFileFormat, State().programFolder);
    ce::File file;
    if (ce::FileExists(path)) {
        if (!file.Open(path, ce::OpenMode::ReadWriteExisting) || !file.Seek(file.Size())) return;
    } else {
        if (!file.Open(path, ce::OpenMode::CreateNew)) return;
        file.Write(kByteOrderMark, sizeof kByteOrderMark);
    }
    std::array<char16_t, kLineCapacity> line{};
    const size_t length = ce::FormatTo(line.data(), line.size(), format, text);
    const std::string bytes = LittleEndian(ce::WStringView(line.data(), length));
    file.Write(bytes.data(), bytes.size());
}

}  // namespace rcvtool
