// The host side of a serial line: its rate (standard rates and, on real serial devices, any rate through the
// kernel's interface for arbitrary rates), and its whole settings saved and put back by host tools.
#pragma once
#include <cstdint>

namespace ce::host {

// A pseudo-terminal's rate is only a label that the program at its other end reads through the standard
// interface, so it takes only the standard rates; a real serial device takes any rate its driver can run.
bool IsPseudoTerminal(int fd);
bool LineTakesRate(int fd, uint32_t rate);
// Sets both directions to RATE. False, the line unchanged, when the device does not take the rate or its
// driver runs it more than 2 % off.
bool SetLineRate(int fd, uint32_t rate);
// The rate the line runs at; 0 when it cannot be read.
uint32_t LineRate(int fd);

// Every setting of a line (flags, control characters, rates), as the kernel holds it.
struct SavedLine {
    alignas(8) unsigned char bytes[64] = {};
    bool valid = false;
};
bool SaveLine(int fd, SavedLine& saved);
bool RestoreLine(int fd, const SavedLine& saved);

}  // namespace ce::host
