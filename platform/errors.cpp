// The last-error value of each thread and the system's message texts for the common codes.
#include "platform/errors.h"

namespace ce {
namespace {

// thread_local, so each thread reads back only the code it set itself; every thread starts at
// success.
thread_local uint32_t lastError = kErrorSuccess;

struct MessageText {
    uint32_t code;
    const char16_t* text;
};

// Only these codes have a text. Any other code, kErrorInvalidParameter for example, gets the empty
// text.
constexpr MessageText kMessageTexts[] = {
    {kErrorFileNotFound, u"The system cannot find the file specified."},
    {kErrorPathNotFound, u"The system cannot find the path specified."},
    {kErrorAccessDenied, u"Access is denied."},
    {kErrorSharingViolation,
     u"The process cannot access the file because it is being used by another process."},
    {kErrorFileExists, u"The file exists."},
    {kErrorDiskFull, u"There is not enough space on the disk."},
    {kErrorDirNotEmpty, u"The directory is not empty."},
    {kErrorAlreadyExists, u"Cannot create a file when that file already exists."},
};

}  // namespace

uint32_t GetLastError() { return lastError; }

void SetLastError(uint32_t code) { lastError = code; }

// Linear search over the table; the first entry with the code wins.
const char16_t* SystemMessageText(uint32_t code) {
    for (const MessageText& entry : kMessageTexts) {
        if (entry.code == code) return entry.text;
    }
    return u"";
}

}  // namespace ce
