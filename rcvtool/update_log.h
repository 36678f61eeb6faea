// The protocol file beside the program: every message the program shows, one line each.
#pragma once
#include "platform/text.h"

namespace rcvtool {

constexpr int kLogStatus = 1;
constexpr int kLogRepair = 2;
constexpr int kLogError = 3;
constexpr int kLogDebug = 4;
constexpr int kLogPlain = 5;

// Appends a line of the given kind to "<program folder>\Protocol_Firmwareupdate.txt" (UTF-16 with a byte
// order mark at the start of the file). A line that cannot be written is lost without a word.
void WriteUpdateLog(int kind, ce::WStringView text);

}  // namespace rcvtool
