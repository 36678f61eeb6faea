// Protocol lines in UTF-16 little-endian, each formatted into a 260-character buffer.
#include "rcvtool/update_log.h"

#include <string>

#include "platform/format.h"
#include "platform/fs.h"
#include "rcvtool/tool_state.h"
#include "rcvtool/tool_texts.h"

namespace rcvtool {
namespace {

constexpr char16_t kLogFileFormat[] = u"%s\\Protocol_Firmwareupdate.txt";
constexpr uint8_t kByteOrderMark[] = {0xFF, 0xFE};

// Each UTF-16 unit becomes its low byte followed by its high byte; for example, u'A' (0x0041)
// gives 0x41 0x00.
std::string LittleEndian(ce::WStringView text) {
    std::string bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

}  // namespace

// An unknown kind produces an empty line, so nothing is written and no file is created.
void WriteUpdateLog(int kind, ce::WStringView text) {
    const ce::WString line = LogLine(kind, text);
    if (line.empty()) return;
    const ce::WString path = ce::Format(kLogFileFormat, State().programFolder);
    ce::File file;
    // An existing file is appended to at its end; only a newly created file gets the byte order
    // mark first.
    if (ce::FileExists(path)) {
        if (!file.Open(path, ce::OpenMode::ReadWriteExisting) || !file.Seek(file.Size())) return;
    } else {
        if (!file.Open(path, ce::OpenMode::CreateNew)) return;
        file.Write(kByteOrderMark, sizeof kByteOrderMark);
    }
    const std::string bytes = LittleEndian(line);
    file.Write(bytes.data(), bytes.size());
}

}  // namespace rcvtool
