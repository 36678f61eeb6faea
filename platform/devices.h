// The terminal's flash and parameter block libraries (nand.dll, parameter.dll), linked as on the terminal.
// Their return values are not relied on.
#pragma once
#include <cstdint>

extern "C" {
int nand_read_range(uint32_t address, uint32_t flags, uint32_t length, void* buffer);
int nand_write_range(uint32_t address, uint32_t flags, uint32_t length, const void* data);
int ReadParameterBuffer(int index, void* buffer);          // buffer of 1256 bytes
int WriteParameterBuffer(int index, const void* block);
}
