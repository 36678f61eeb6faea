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

// Results of an update.
enum VexaResult {
    kVexaSuccess = 0,
    kVexaFileError = 1,       // the firmware file cannot be opened or its size not told
    kVexaPortError = 2,       // the port cannot be opened or configured
    kVexaNoReceiver = 3,      // no prompt, no type reply, or a type the update does not know
    kVexaTransferFailed = 4,  // the firmware file was rejected or the boot-loader transfer failed
    kVexaBadMode = 5,         // the mode is neither 1 nor 2
};

// Runs a whole update on port COM<port>: baud 0 searches the receiver's rate; mode 1 or 2 selects the flash
// address. Returns a VexaResult.
__attribute__((visibility("default"))) int VexaFwUpdate(uint32_t port, uint32_t baud,
                                                        const char* firmwarePath, int mode,
                                                        VexaProgressCallback progress);

#ifdef __cplusplus
}
#endif
