// The platform's error codes, reported through one last-error value per thread as on the terminal.
#pragma once
#include <cstdint>

namespace ce {

constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorWriteFault = 29;
constexpr uint32_t kErrorReadFault = 30;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorFileExists = 80;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorInvalidName = 123;
constexpr uint32_t kErrorModNotFound = 126;
constexpr uint32_t kErrorProcNotFound = 127;
constexpr uint32_t kErrorDirNotEmpty = 145;
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kStillActive = 259;
constexpr uint32_t kErrorNoMoreFiles = 18;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorBadExeFormat = 193;
constexpr uint32_t kErrorDirectory = 267;  // a folder was expected

uint32_t GetLastError();
void SetLastError(uint32_t code);
// The platform's system message text for a code ("The system cannot find the file specified."), or empty.
const char16_t* SystemMessageText(uint32_t code);

}  // namespace ce
