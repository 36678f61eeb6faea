/*
 * Edits the BIOS parameter block in four steps: read it, let the caller's change edit it, stamp
 * the checksum over the length its version gives, then write the whole block back through
 * WriteParameterBlock.
 */
#include "flashworker/parameter_block.h"

#include "platform/debug.h"
#include "platform/devices.h"
#include "platform/errors.h"

namespace flashworker {

namespace {
constexpr int kParameterIndex = 0;
constexpr char16_t kWriteFailedDebug[] = u"writing the BIOS parameter block failed, error %u\r\n";
}  // namespace

void SealParameterBlock(hwid::ParameterBuffer& block, size_t length) {
    uint32_t checksum = hwid::ParameterChecksum(block.data(), length);
    hwid::SetU16(block, hwid::param::kChecksum, static_cast<uint16_t>(checksum));
}

bool WriteParameterBlock(const hwid::ParameterBuffer& block) {
    if (WriteParameterBuffer(kParameterIndex, block.data()) == 0) return true;
    ce::DebugPrint(kWriteFailedDebug, ce::GetLastError());
    return false;
}

ParameterUpdate UpdateParameterBlock(const ParameterChange& change) {
    hwid::ParameterBuffer block;
    // The version that the read returns decides the length to seal. A zero length means a version
    // these operations don't write, and then the change never runs.
    size_t length = hwid::ParameterBlockLength(hwid::ReadParameterBlock(block));
    if (length == 0) return ParameterUpdate::OtherVersion;
    hwid::ReadParameterBlock(block);
    change(block);
    // Sealing comes after the change, so that the checksum covers the changed bytes.
    SealParameterBlock(block, length);
    return WriteParameterBlock(block) ? ParameterUpdate::Written : ParameterUpdate::WriteFailed;
}

}  // namespace flashworker
