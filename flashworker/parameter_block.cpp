#include "flashworker/parameter_block.h"

#include "platform/devices.h"

namespace flashworker {

namespace {
constexpr int kParameterIndex = 0;
}

void SealParameterBlock(hwid::ParameterBuffer& block, size_t length) {
    uint32_t checksum = hwid::ParameterChecksum(block.data(), length);
    hwid::SetU16(block, hwid::param::kChecksum, static_cast<uint16_t>(checksum));
}

bool UpdateParameterBlock(const ParameterChange& change) {
    hwid::ParameterBuffer block;
    size_t length = hwid::ParameterBlockLength(hwid::ReadParameterBlock(block));
    if (length == 0) return false;
    hwid::ReadParameterBlock(block);
    change(block);
    SealParameterBlock(block, length);
    WriteParameterBuffer(kParameterIndex, block.data());
    return true;
}

}  // namespace flashworker
