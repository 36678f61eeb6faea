// Steps shared by the operations that write an image file into the flash: opening and reading the bin file,
// probing the flash, and checking the image and the parameter block against the terminal.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "flashworker/worker.h"
#include "platform/fs.h"

namespace flashworker {

// The debug line written before an operation records its image in the parameter block.
constexpr char16_t kBiosParamDebug[] = u"write bios parameter\r\n";

// What ends an operation that a check stopped: a refusal, or none when the user declined. No value: the
// operation goes on.
using CheckResult = std::optional<WorkerResult>;

// The refusal of a bin file that did not open; called right after the failed open, as the debug line carries
// the last error.
WorkerResult CantOpenBinFile(const ce::WString& path);
// The same with the operation's own debug line (formatted with the path and the last error).
WorkerResult CantOpenBinFile(const ce::WString& path, const char16_t* debugFormat);

// The refusal of a parameter block whose version the image operations do not know.
WorkerResult UnsupportedParameterVersion(int32_t version);

// An image must hold the terminal's identifier (`identifier` at character width `width`, as
// FileContainsText). When it does not, the safety checks refuse it; without them the user decides.
CheckResult CheckImageIdentifier(ce::WStringView imagePath, ce::WStringView identifier, int width,
                                 bool safetyChecks);

// True when the flash reaches the address `address + length - 1`; a length of 0 always fits.
bool FlashHolds(uint32_t address, uint64_t length);

// Reads the open file from its start, as many bytes as its size, into `content`, which is cut to the bytes
// actually read; the caller compares them with the size.
void ReadWholeFile(ce::File& file, std::vector<uint8_t>& content);

}  // namespace flashworker
