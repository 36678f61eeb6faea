// The receiver firmware file checks: any bytes as a firmware file, scanned for platform, versions and type,
// and summed; the version texts must stay terminated inside their fields.
#include <cstring>

#include "fuzz/fake_link.h"
#include "rcvupdate/firmware_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::MemorySource source(data, size);
    rcvupdate::FirmwareImageInfo info;
    rcvupdate::ScanFirmware(source, info);
    if (!std::memchr(info.appVersionText.data(), 0, info.appVersionText.size()) ||
        !std::memchr(info.hardwareVersionText.data(), 0, info.hardwareVersionText.size()))
        std::abort();
    source.Rewind();
    uint32_t crc = 0;
    rcvupdate::FirmwareCrc(source, crc);
    return 0;
}
