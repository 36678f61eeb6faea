// The terminal's flash and parameter block libraries (nand.dll, parameter.dll), linked as on the terminal.
// Their return values are not relied on.
#pragma once
#include <cstdint>

#include "platform/text.h"

extern "C" {
int nand_read_range(uint32_t address, uint32_t flags, uint32_t length, void* buffer);
int nand_write_range(uint32_t address, uint32_t flags, uint32_t length, const void* data);
int ReadParameterBuffer(int index, void* buffer);  // buffer of 1256 bytes
int WriteParameterBuffer(int index, const void* block);
}

namespace ce {

// Names the flash operation that runs while the marker lives, as the worker's command line gives it
// ("-l 480 800 16"). The terminal's flash has no use for it; a simulated flash checks each write against the
// part of the flash that the running operation may write.
class FlashOperationMarker {
  public:
    explicit FlashOperationMarker(WStringView operation);
    ~FlashOperationMarker();
    FlashOperationMarker(const FlashOperationMarker&) = delete;
    FlashOperationMarker& operator=(const FlashOperationMarker&) = delete;
};

// The running flash operation; empty when none runs.
WString RunningFlashOperation();

}  // namespace ce
