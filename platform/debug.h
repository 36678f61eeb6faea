// Kernel debug output: each text goes as one line into <state>/debug.log. The user never sees it.
#pragma once
#include "platform/format.h"

namespace ce {

void DebugOutput(WStringView text);

template <class... Args>
void DebugPrint(WStringView format, const Args&... args) {
    DebugOutput(FormatList(format, {FormatArg(args)...}));
}

}  // namespace ce
