// Lines of the screen transcript.
#include "platform/transcript.h"

#include "platform/debug.h"
#include "platform/msgbox.h"
#include "platform/window.h"

namespace ce {

// Sends the text to the debug output and to the transcript; the transcript copy is quoted, so line
// breaks stay on one line.
void WriteTranscriptNote(WStringView text) {
    DebugPrint(u"note: %s", text);
    WriteTranscriptLine("note " + TranscriptQuote(text));
}

// Escapes after conversion to UTF-8; only four ASCII bytes are escaped, so multi-byte characters
// pass through unchanged: a"b becomes "a\"b".
std::string TranscriptQuote(WStringView text) {
    std::string out = "\"";
    for (char c : ToUtf8(text)) {
        switch (c) {
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
                break;
        }
    }
    return out + "\"";
}

// type & 0xF0 picks the icon and type & 0xF picks the buttons; values matching no case fall back
// to none and ok.
std::string TranscriptBoxLine(WStringView caption, WStringView text, uint32_t type) {
    const char* icon = "none";
    switch (type & 0xF0) {
        case kMbIconError:
            icon = "error";
            break;
        case kMbIconQuestion:
            icon = "question";
            break;
        case kMbIconExclamation:
            icon = "exclamation";
            break;
        default:
            break;
    }
    const char* buttons = "ok";
    switch (type & 0xF) {
        case kMbOkCancel:
            buttons = "okcancel";
            break;
        case kMbYesNo:
            buttons = "yesno";
            break;
        default:
            break;
    }
    return "box caption=" + TranscriptQuote(caption) + " icon=" + icon + " buttons=" + buttons +
           " text=" + TranscriptQuote(text);
}

}  // namespace ce
