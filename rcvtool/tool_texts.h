// The texts of the receiver update program: its status and error lines, and a protocol line of each kind.
// Host tools around the library show and log the same texts.
#pragma once
#include "platform/text.h"

namespace rcvtool {

ce::WString StatusText(int code, const char* versionText);  // versionText for 2002, 8-bit
ce::WString OldFirmwareText(int code, const char* versionText);
ce::WString ErrorText(int code);
// The error code that a result of the update library shows as.
int ErrorOfResult(int result);
// A protocol line of the kind (1 status ... 5 plain) with its line end, cut to the protocol's 260 characters;
// empty for a kind the protocol does not know.
ce::WString LogLine(int kind, ce::WStringView text);

}  // namespace rcvtool
