// Lines of the screen transcript: a tag first, texts in double quotes with \r, \n, \" and \\ escaped.
#pragma once
#include <cstdint>
#include <string>

#include "platform/text.h"

namespace ce {

// TEXT in double quotes, escaped, as UTF-8.
std::string TranscriptQuote(WStringView text);
// `box caption="…" icon=error|question|exclamation|none buttons=ok|okcancel|yesno text="…"` for a message
// box.
std::string TranscriptBoxLine(WStringView caption, WStringView text, uint32_t type);

}  // namespace ce
