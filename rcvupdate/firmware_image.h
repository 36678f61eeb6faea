// Checks of a receiver firmware file: platform, receiver type, versions; and its CRC.
#pragma once
#include <array>
#include <cstdint>

#include "rcvupdate/byte_source.h"
#include "rcvupdate/receiver_commands.h"

namespace rcvupdate {

struct FirmwareImageInfo {
    uint32_t firstAddress = 0;   // flash base address in transfer mode 0
    uint32_t secondAddress = 0;  // in transfer mode 1
    ReceiverCode receiverCode = kUnknownReceiver;
    std::array<char, 64> appVersionText{};
    std::array<char, 64> hardwareVersionText{};
};

// Reads the whole file from where the source stands; true when the platform is known and both the
// application version and the hardware marker were found.
bool ScanFirmware(ByteSource& source, FirmwareImageInfo& info);

// CRC of the file's bytes as the receiver checks it (reflected CRC-32, register starting at 0, no final
// inversion). False when the source delivers fewer bytes than its size.
bool FirmwareCrc(ByteSource& source, uint32_t& crc);

}  // namespace rcvupdate
