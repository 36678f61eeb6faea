// The protocol of a package run: every status line shown while a package runs, collected in memory and
// written to the stick's protocol folder at each end point of the run (UTF-16 with byte order mark).
#pragma once
#include <cstdint>

#include "platform/text.h"

namespace installer {

// What the text area must do after a line was appended.
struct TextAreaUpdate {
    bool replaceAll = false;  // replace the whole content by `text` and scroll to the end
    ce::WString text;         // else: append `text` at the end
};

// Main thread (paint step): appends a status line and CR LF to the protocol, creating it with its header
// pair.
TextAreaUpdate AppendProtocolLine(ce::WStringView statusLine);

// Writes the protocol into a new file named by the current second, then waits `waitMs`; nothing (and no wait)
// while the protocol is empty.
void WriteProtocol(uint32_t waitMs);

// Creates (disposition 2: always, replacing) or extends the file at `path` with `text`; true when the file
// was closed properly. The protocol folder is made on the first call of the run.
bool WriteProtocolFile(ce::WStringView path, int disposition, ce::WStringView text);

// The protocol text collected so far (tests and the Info screen's debug output).
ce::WString ProtocolText();

}  // namespace installer
