/*
 * Collects the status lines of a package run into one in-memory text and writes it to a file on
 * the stick. On its first call AppendProtocolLine starts the text with a German and English header
 * pair. It then tells the caller's text area either to append just the new line or to replace its
 * content with the recent tail. WriteProtocol takes a snapshot of the text under the lock and
 * writes it as UTF-16 with a byte order mark into the stick's protocol folder. The file is named
 * after the serial identifier and the current time.
 */
#include "installer/protocol_log.h"

#include <atomic>
#include <mutex>

#include "installer/installer_state.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/fs.h"

namespace installer {
namespace {

constexpr char16_t kInfoHeader[] =
    u"Anzeige des Info-Bildschirms (%s), siehe Info-Datei\r\nShowing Info-Screen, look into Info-File\r\n";
constexpr char16_t kRunHeader[] =
    u"Installation (%s) wird gestartet: %s aus Verzeichnis %s\r\nStarting Installation (%s) %s in directory "
    u"%s\r\n";
constexpr char16_t kProtocolFolderFormat[] = u"\\%s\\Protocol";
constexpr char16_t kProtocolFileFormat[] = u"\\%s\\protocol\\kvi_prot_%s_%04d%02d%02d_%02d%02d%02d.txt";
constexpr char16_t kProtocolFileNoSerialFormat[] =
    u"\\%s\\protocol\\kvi_prot_unkwown_%04d%02d%02d_%02d%02d%02d.txt";
constexpr char16_t kLineEnd[] = u"\r\n";
// WriteProtocolFile treats this disposition value as create-or-replace with a new mark; any other
// value opens or creates the file and appends.
constexpr int kCreateAlways = 2;
// The text area keeps about the last 60,000 bytes of the protocol; past that it is refilled with the last
// 30,000.
constexpr size_t kTextAreaBytes = 60001;
// Both limits count bytes at two per character, so a refill keeps the last 15,000 characters.
constexpr size_t kTextAreaRefillBytes = 30000;

// The protocol is appended on the main thread and written on the executor's thread: one lock keeps an append
// from moving the text while a writer copies it.
struct Protocol {
    std::mutex mutex;
    bool exists = false;
    ce::WString text;
    // Byte offset into text where the text area's current content begins.
    size_t shownFromBytes = 0;
};

Protocol& TheProtocol() {
    static Protocol protocol;
    return protocol;
}

// exchange lets only the first call of the process try to create the folder; later calls never
// retry, even when that attempt failed.
std::atomic<bool> gProtocolFolderMade{false};

// The Info line follows the shown entries, and also follows the recovery lines when registry
// recovery is on: 2 recovery lines and 3 entries put it at 5.
bool InfoLineChosen() {
    const Selection& selection = State().selection;
    int32_t infoLine =
        (selection.registryRecovery ? selection.recoveryLineCount : 0) + selection.shownEntryCount;
    return selection.chosenLine == infoLine;
}

ce::WString HeaderPair() {
    if (InfoLineChosen()) return ce::Format(kInfoHeader, kProgramVersion);
    const Selection& selection = State().selection;
    return ce::Format(kRunHeader, kProgramVersion, selection.listText, selection.folderName, kProgramVersion,
                      selection.listText, selection.folderName);
}

ce::WString ProtocolFileName(const ce::SystemTime& now) {
    const InstallerState& state = State();
    if (state.serialIdentifier.empty())
        return ce::Format(kProtocolFileNoSerialFormat, state.stickRoot, now.year, now.month, now.day,
                          now.hour, now.minute, now.second);
    return ce::Format(kProtocolFileFormat, state.stickRoot, state.serialIdentifier, now.year, now.month,
                      now.day, now.hour, now.minute, now.second);
}

}  // namespace

// Example: at 30,000 characters (60,000 bytes) shown from 0, 60,000 < 60,001 and only the new line
// is returned. Once a line takes it to 60,040 bytes, showing starts at byte 30,040 (character
// 15,020) and that tail replaces the area. On the first call the header goes into the protocol,
// but the update holds only the line.
TextAreaUpdate AppendProtocolLine(ce::WStringView statusLine) {
    Protocol& protocol = TheProtocol();
    std::lock_guard<std::mutex> lock(protocol.mutex);
    if (!protocol.exists) {
        protocol.exists = true;
        protocol.text = HeaderPair();
        protocol.shownFromBytes = 0;
    }
    protocol.text.append(statusLine).append(kLineEnd);
    size_t lengthBytes = protocol.text.size() * 2;
    TextAreaUpdate update;
    if (lengthBytes - protocol.shownFromBytes < kTextAreaBytes) {
        update.text = ce::WString(statusLine) + kLineEnd;
        return update;
    }
    protocol.shownFromBytes = lengthBytes - kTextAreaRefillBytes;
    update.replaceAll = true;
    update.text = protocol.text.substr(protocol.shownFromBytes / 2);
    return update;
}

// The copy is taken under the lock so a writer works on a snapshot while lines keep arriving.
ce::WString ProtocolText() {
    std::lock_guard<std::mutex> lock(TheProtocol().mutex);
    return TheProtocol().text;
}

void WriteProtocol(uint32_t waitMs) {
    ce::WString text = ProtocolText();
    if (text.empty()) return;
    ce::WString path = ProtocolFileName(ce::GetLocalTime());
    // The run goes on without its protocol; the debug output keeps why it is missing (a full stick).
    if (!WriteProtocolFile(path, kCreateAlways, text))
        ce::DebugPrint(u"protocol %s could not be written, error %u\r\n", path, ce::GetLastError());
    ce::Sleep(waitMs);
}

bool WriteProtocolFile(ce::WStringView path, int disposition, ce::WStringView text) {
    if (!gProtocolFolderMade.exchange(true))
        ce::CreateDirectory(ce::Format(kProtocolFolderFormat, State().stickRoot));
    ce::File file(path, disposition == kCreateAlways ? ce::OpenMode::CreateAlways : ce::OpenMode::OpenAlways);
    if (!file.IsOpen()) return false;
    // A new file starts with the FF FE mark, and an extended one is written at its end without a
    // mark. Each unit goes out low byte first, and true is returned only when the whole text was
    // written.
    if (disposition == kCreateAlways) {
        const unsigned char byteOrderMark[] = {0xFF, 0xFE};
        file.Write(byteOrderMark, sizeof byteOrderMark);
    } else {
        file.Seek(file.Size());
    }
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    bool written = file.Write(bytes.data(), bytes.size()) == bytes.size();
    file.Close();
    return written;
}

}  // namespace installer
