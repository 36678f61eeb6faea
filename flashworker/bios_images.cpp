// -b: writes the terminal's two BIOS images, image 1 at the start of the flash and image 2 behind it, and
// records the size of image 2 in the parameter block.
#include <algorithm>

#include "flashworker/flash_regions.h"
#include "flashworker/image_file.h"
#include "flashworker/nand_flash.h"
#include "flashworker/parameter_block.h"
#include "flashworker/worker.h"
#include "hwid/hardware_info.h"
#include "platform/debug.h"
#include "platform/errors.h"

namespace flashworker {

namespace {

constexpr char16_t kFamily3[] = u"KV_RIM_3";
constexpr char16_t kFamily1N[] = u"KV_RIM_1N";

constexpr char16_t kMissingSecondFileText[] = u"ERROR! Missing the second Filename!";
constexpr char16_t kMissingSecondFileDebug[] = u"ERROR! Missing the second Filename!\r\n";
constexpr char16_t kHardwareMismatchText[] =
    u"ERROR! The expexted bin file is incompatible to the identified Hardware! HW: %s SW: %s";
constexpr char16_t kHardwareMismatchDebug[] =
    u"ERROR! The expexted bin file is incompatible to the identified Hardware!\r\nHW: %s SW: %s\r\n";
constexpr char16_t kImage2ReadText[] = u"ERROR! Readoperation of %s failed!";
constexpr char16_t kUnsupportedHardwareText[] = u"ERROR! Hardwareidentifier %s not supported!\r\n";
constexpr char16_t kImage1ReadText[] = u"ERROR! Readoperation of %s faild!";
constexpr char16_t kFlashTooSmallText[] = u"ERROR! The bin file %s does not fit into the flash!";
constexpr char16_t kBios1CriticalText[] =
    u"Kritischer Fehler! \r\nBios1 Bin File kann nicht geschrieben werden!\r\nBitte kontaktieren Sie Ihren "
    u"Service! "
    u"\r\nCRITICAL ERROR! \r\nCouldn't write Bios1 Bin File! \r\nPlease contact your Service!\r\n";
constexpr char16_t kBios2CriticalText[] =
    u"Kritischer Fehler! \r\nBios2 Bin File kann nicht geschrieben werden!\r\nBitte kontaktieren Sie Ihren "
    u"Service! "
    u"\r\nCRITICAL ERROR! \r\nCouldn't write Bios2 Bin File! \r\nPlease contact your Service!\r\n";

bool StartsWith(ce::WStringView text, ce::WStringView prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A prefix test against the three families. The caller applies it only when safety checks are on,
// and only after both files have been read.
bool IsSupportedFamily(ce::WStringView hardware) {
    return StartsWith(hardware, kOldestBiosFamily) || StartsWith(hardware, kFamily3) ||
           StartsWith(hardware, kFamily1N);
}

// The path is a reference into the caller's operands, so a BiosImage must not outlive them.
struct BiosImage {
    const ce::WString& path;
    int64_t size = 0;  // the file's size when it was opened; the bytes read must match it
    std::vector<uint8_t> content;
};

// A negative size is taken as 0, so the region checks pass it as empty. The read check then
// refuses it: with size -1, 0 bytes read never equal -1.
uint64_t Bytes(const BiosImage& image) { return static_cast<uint64_t>(std::max<int64_t>(image.size, 0)); }

// Each image must end before the next region begins and before the flash ends. Checked on the files' sizes
// before they are read, so that an image too large for its place is never held in memory.
std::optional<ce::WString> PlaceRefusal(const BiosImage& image1, const BiosImage& image2,
                                        ce::WStringView hardware) {
    // First the regions between the fixed addresses are checked, then the flash's actual size.
    if (auto refusal = BiosRegionRefusal(image1.path, Bytes(image1), image2.path, Bytes(image2), hardware))
        return refusal;
    if (!FlashHolds(kBiosImage1Address, Bytes(image1))) return ce::Format(kFlashTooSmallText, image1.path);
    if (!FlashHolds(BiosImage2Address(hardware), Bytes(image2)))
        return ce::Format(kFlashTooSmallText, image2.path);
    return std::nullopt;
}

// The scratch buffer matches the content's size and is used for the verify step. Only a result of
// 1 counts as success. The uint32_t cast is safe because PlaceRefusal has already limited each
// image to at most 0x40000 bytes.
bool WriteImage(const BiosImage& image, uint32_t address) {
    std::vector<uint8_t> scratch(image.content.size());
    return WriteNandVerified(address, static_cast<uint32_t>(image.content.size()), image.content.data(),
                             scratch.data()) == 1;
}

}  // namespace

WorkerResult WriteBiosImages(const WorkerOperands& operands, const WorkerCall& call) {
    if (operands.file.empty()) return ce::WString(kNoFilenameText);
    if (!operands.hasSecondFile) return Fail(kMissingSecondFileText, kMissingSecondFileDebug);
    if (!operands.hasHardware) return Fail(kMissingHardwareText, kMissingHardwareDebug);
    const ce::WString& hardware = operands.hardware;

    // A parameter block whose layout is unknown is refused before any file is opened, because the
    // size of image 2 is recorded in that block at the end.
    hwid::ParameterBuffer block;
    int32_t version = hwid::ReadParameterBlock(block);
    if (hwid::ParameterBlockLength(version) == 0) return UnsupportedParameterVersion(version);

    ce::WString spaced = hwid::GetHardwareIdentifier(hwid::HwTextSpaced);
    // With safety checks on, the hardware name from the command line must equal the terminal's
    // underscore identifier exactly.
    if (call.safetyChecks && hardware != hwid::GetHardwareIdentifier(hwid::HwTextUnderscore))
        return Fail(ce::Format(kHardwareMismatchText, spaced, hardware),
                    ce::Format(kHardwareMismatchDebug, spaced, hardware));
    // Only the second file's identifier is checked here. A set result ends the operation with the
    // value it carries.
    if (CheckResult end = CheckImageIdentifier(
            operands.secondFile, hwid::GetHardwareIdentifier(hwid::HwTextVersion), 1, call.safetyChecks))
        return *end;

    BiosImage image1{operands.file, 0, {}};
    BiosImage image2{operands.secondFile, 0, {}};
    ce::File file1(image1.path, ce::OpenMode::ReadExisting);
    if (!file1.IsOpen()) return CantOpenBinFile(image1.path);
    ce::File file2(image2.path, ce::OpenMode::ReadExisting);
    if (!file2.IsOpen()) return CantOpenBinFile(image2.path);
    image1.size = file1.Size();
    image2.size = file2.Size();
    // On KV_RIM_2 hardware, image 1 may hold up to 0x8000 bytes and image 2 up to 0x38000. On
    // other hardware the limits are 0x10000 and 0x30000.
    if (auto refusal = PlaceRefusal(image1, image2, hardware)) return Fail(*refusal);
    ReadWholeFile(file1, image1.content);
    ReadWholeFile(file2, image2.content);
    // The order of these three checks decides which error is reported when more than one applies.
    if (static_cast<int64_t>(image2.content.size()) != image2.size)
        return Fail(ce::Format(kImage2ReadText, image2.path));
    if (call.safetyChecks && !IsSupportedFamily(hardware))
        return Fail(ce::Format(kUnsupportedHardwareText, hardware));
    if (static_cast<int64_t>(image1.content.size()) != image1.size)
        return Fail(ce::Format(kImage1ReadText, image1.path));
    // Both files are closed before the flash is touched.
    file1.Close();
    file2.Close();

    if (!WriteImage(image1, kBiosImage1Address)) return ce::WString(kBios1CriticalText);
    // Image 1's bytes are released before image 2 is written, so only one image stays in memory.
    image1.content = {};
    if (!WriteImage(image2, BiosImage2Address(hardware))) return ce::WString(kBios2CriticalText);

    uint32_t image2Size = static_cast<uint32_t>(image2.content.size());
    ce::DebugOutput(kBiosParamDebug);
    // The lambda changes only the image 2 size field. Of the possible outcomes, only WriteFailed
    // is treated as a failure.
    ParameterUpdate recorded = UpdateParameterBlock([image2Size](hwid::ParameterBuffer& stored) {
        hwid::SetU32(stored, hwid::param::kImage2Size, image2Size);
    });
    if (recorded == ParameterUpdate::WriteFailed) return ce::WString(kBios2CriticalText);
    return std::nullopt;
}

}  // namespace flashworker
