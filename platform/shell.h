// The shell library's file operation (ceshell.dll, ordinal 14): copies whole folder trees.
#pragma once
#include <cstdint>

#include "platform/text.h"
#include "platform/window.h"

namespace ce {

constexpr uint32_t kFileOpCopy = 2;

// Flags of a file operation.
constexpr uint16_t kFofSilent = 0x0004;          // no progress display
constexpr uint16_t kFofNoConfirmation = 0x0010;  // replace existing files without asking
constexpr uint16_t kFofNoConfirmMkdir = 0x0200;  // create missing folders without asking
constexpr uint16_t kFofNoErrorUi = 0x0400;       // no message box on a failure

struct ShFileOpStruct {
    Hwnd owner = nullptr;
    uint32_t operation = 0;          // kFileOpCopy
    const char16_t* from = nullptr;  // paths, each ended by a zero, the list by a second zero
    const char16_t* to = nullptr;    // one destination, ended by two zeros
    uint16_t flags = 0;
    bool anyOperationsAborted = false;
};

// Copies each source (a file or a folder tree) to the destination; 0 when everything was copied, else the
// last error of the first failure. A folder tree goes into a destination folder that exists and has another
// name as a folder of its own name below it, and merges into a destination of its own name or one that does
// not exist yet (which is created with its missing parents). Existing files are replaced.
int SHFileOperation(ShFileOpStruct* operation);

}  // namespace ce
