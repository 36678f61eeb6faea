// -f: writes the FPGA configuration of the "KV_RIM_3 VM" terminal into the flash as additional software; the
// file's text header becomes the version text in the parameter block.
#include <algorithm>
#include <cstring>

#include "flashworker/flash_regions.h"
#include "flashworker/image_file.h"
#include "flashworker/nand_flash.h"
#include "flashworker/parameter_block.h"
#include "flashworker/worker.h"
#include "hwid/hardware_info.h"
#include "platform/debug.h"
#include "platform/devices.h"
#include "platform/errors.h"

namespace flashworker {

namespace {

constexpr uint8_t kHeaderEnd = 'X';
constexpr char kFileMagic[] = {'F', 'P', 'G', 'A'};
constexpr int32_t kNewestVersionWithoutFpga = 4;

constexpr char16_t kNoFpgaText[] = u"ERROR! FPGA exists only in KV-RIM3-VM not in %s !";
constexpr char16_t kVersionTooLowText[] = u"ERROR! The bios parameter version %d is too low for FPGA update!";
// This operation writes its own spelling of the debug line.
constexpr char16_t kFpgaCantOpenDebug[] = u"ERROR! Can't open the bin file %s!\r\nLast Error: 0x%x\r\n";
constexpr char16_t kReadErrorText[] = u"ERROR! Error reading FPGA bin file!";
constexpr char16_t kReadErrorDebug[] = u"ERROR! Error reading FPGA bin file!\r\n";
constexpr char16_t kCorruptText[] = u"ERROR! Corrupt FPGA bin file!";
constexpr char16_t kCorruptDebug[] = u"ERROR! Corrupt FPGA bin file!\r\n";
constexpr char16_t kFlashTooSmallText[] = u"ERROR! The FPGA bin file %s does not fit into the flash!";
constexpr char16_t kCriticalText[] =
    u"Kritischer Fehler! \r\nFPGA-Daten konnten nicht geschrieben werden!\r\nBitte kontaktieren Sie Ihren "
    u"Service! "
    u"\r\nCRITICAL ERROR! \r\nCouldn't write FPGA DATA! \r\nPlease contact your Service!\r\n";

// Copies the header into the version field up to its "X"; the position of the "X", or none when it is not
// within the first 62 bytes.
std::optional<size_t> TakeHeader(const std::vector<uint8_t>& file, hwid::ParameterBuffer& block) {
    uint8_t* version = block.data() + hwid::param::kAddSwVersion;
    std::memset(version, 0, hwid::param::kAddSwVersionLength);
    size_t searched = std::min(file.size(), kFpgaHeaderLimit);
    for (size_t at = 0; at < searched; ++at) {
        if (file[at] == kHeaderEnd) return at;
        version[at] = file[at];
    }
    return std::nullopt;
}

// The data must end before the logo area and before the flash ends.
std::optional<ce::WString> PlaceRefusal(const ce::WString& path, size_t dataLength) {
    if (auto refusal = FpgaRegionRefusal(path, dataLength)) return refusal;
    if (!FlashHolds(kFpgaAddress, dataLength)) return ce::Format(kFlashTooSmallText, path);
    return std::nullopt;
}

}  // namespace

WorkerResult WriteFpgaImage(const WorkerOperands& operands, const WorkerCall& call) {
    ce::WString spaced = hwid::GetHardwareIdentifier(hwid::HwTextSpaced);
    if (spaced.compare(0, ce::WStringView(kFpgaTerminal).size(), kFpgaTerminal) != 0)
        return Fail(ce::Format(kNoFpgaText, hwid::GetHardwareIdentifier(hwid::HwTextUnderscore)));
    if (operands.file.empty()) return ce::WString(kNoFilenameText);

    hwid::ParameterBuffer block;
    int32_t version = hwid::ReadParameterBlock(block);
    if (static_cast<uint32_t>(version) <= kNewestVersionWithoutFpga)
        return Fail(ce::Format(kVersionTooLowText, version));

    ce::File file(operands.file, ce::OpenMode::ReadExisting);
    if (!file.IsOpen()) return CantOpenBinFile(operands.file, kFpgaCantOpenDebug);
    // A file whose data could not fit whatever its header is refused before it is read.
    int64_t fileSize = file.Size();
    if (auto refusal = FpgaRegionRefusal(operands.file, LeastFpgaData(std::max<int64_t>(fileSize, 0))))
        return Fail(*refusal);
    std::vector<uint8_t> content;
    ReadWholeFile(file, content);
    file.Close();
    if (content.empty() || static_cast<int64_t>(content.size()) != fileSize)
        return Fail(kReadErrorText, kReadErrorDebug);

    hwid::ReadParameterBlock(block);
    if (call.safetyChecks && (content.size() < sizeof kFileMagic ||
                              std::memcmp(content.data(), kFileMagic, sizeof kFileMagic) != 0))
        return Fail(kCorruptText, kCorruptDebug);
    std::optional<size_t> headerEnd = TakeHeader(content, block);
    if (!headerEnd) return std::nullopt;
    size_t dataStart = *headerEnd + 1;
    size_t dataLength = content.size() - dataStart;
    if (auto refusal = PlaceRefusal(operands.file, dataLength)) return Fail(*refusal);

    hwid::SetU32(block, hwid::param::kAddSwStart, kFpgaAddress);
    hwid::SetU32(block, hwid::param::kAddSwSize, static_cast<uint32_t>(dataLength));
    // The additional software fields exist from the block's newer versions on; they are sealed over the
    // longest length whatever the version.
    SealParameterBlock(block, hwid::kVersion8Length);
    if (!WriteParameterBlock(block)) return ce::WString(kCriticalText);

    std::vector<uint8_t> scratch(dataLength);
    if (WriteNandVerified(kFpgaAddress, static_cast<uint32_t>(dataLength), content.data() + dataStart,
                          scratch.data()) != 1)
        return ce::WString(kCriticalText);
    return std::nullopt;
}

}  // namespace flashworker
