// The receiver update library: updates the firmware of the GNSS receiver on one of the terminal's serial
// ports.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Progress of an update: the stage (1 file check, 2 file rejected, 3 entering the boot loader, 4 checksum,
// 5 transfer running, 6 boot loader silent, 7 boot loader finished) and the share of the firmware sent.
typedef void (*VexaProgressCallback)(int stage, int percent);

// Runs a whole update on port COM<port>: baud 0 searches the receiver's rate; mode 1 or 2 selects the flash
// address. Returns 0 on success, 1 file not usable, 2 port not usable, 3 receiver not answering or of an
// unknown type, 4 firmware rejected or transfer failed, 5 bad mode.
__attribute__((visibility("default"))) int VexaFwUpdate(uint32_t port, uint32_t baud,
                                                        const char* firmwarePath, int mode,
                                                        VexaProgressCallback progress);

#ifdef __cplusplus
}
#endif
