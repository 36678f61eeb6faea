// Lines of the screen transcript (`note "…"` among them): a tag first, texts in double quotes with \r, \n, \"
// and \\ escaped.
#pragma once
#include <cstdint>
#include <string>

#include "platform/text.h"

namespace ce {

// TEXT in double quotes, escaped, as UTF-8.
std::string TranscriptQuote(WStringView text);
// Shows a note of the run that the terminal's screen does not show (what the shell skipped, what a backup
// copied): `note "…"` in the screen transcript of the simulated terminal, and the kernel debug output.
void WriteTranscriptNote(WStringView text);
// `box caption="…" icon=error|question|exclamation|none buttons=ok|okcancel|yesno text="…"` for a message
// box.
std::string TranscriptBoxLine(WStringView caption, WStringView text, uint32_t type);

}  // namespace ce
