// -l: writes a boot logo into one of the six logo slots of the flash and records the slot in the parameter
// block. The pixels come from a file, or from the caller's memory together with the logo's height, width and
// depth.
#include <algorithm>
#include <array>
#include <vector>

#include "flashworker/image_file.h"
#include "flashworker/logo_slots.h"
#include "flashworker/nand_flash.h"
#include "flashworker/parameter_block.h"
#include "flashworker/worker.h"
#include "hwid/hardware_info.h"
#include "platform/debug.h"
#include "platform/errors.h"
#include "platform/fs.h"
#include "platform/terminal.h"

namespace flashworker {

namespace {

constexpr size_t kPartSize = 0x80000;

constexpr char16_t kCantOpenText[] = u"ERROR! Cant open the logo bin file %s!";
constexpr char16_t kCantOpenDebug[] = u"ERROR! Cant open the logo bin file %s!\r\nLast Error: 0x%x\r\n";
constexpr char16_t kNewSlot0Debug[] = u"New logoparameter included.\r\n";
constexpr char16_t kFileTooShortText[] =
    u"ERROR! The logo bin file %s holds %u bytes, the logo slot needs %u!";
constexpr char16_t kPixelsTooShortText[] = u"ERROR! The logo holds %u bytes, the logo slot needs %u!";
constexpr char16_t kOutsideFlashText[] = u"ERROR! The logo slot at 0x%08x (%u bytes) lies outside the flash!";
constexpr char16_t kWriteFailedText[] = u"ERROR! Writing Logo to Flash!\r\n";
constexpr char16_t kWriteFailedDebug[] = u"Fehler beim schreiben des Logo ins NandFlash aufgetreten\r\n";
constexpr char16_t kFileWriteFailedText[] = u"ERROR! Writing Logo %s to Flash!\r\n";
constexpr char16_t kFileWriteFailedDebug[] =
    u"Fehler beim schreiben des Logo %s ins NandFlash aufgetreten\r\n";

// The pixels to write and how many bytes of them exist.
struct LogoPixels {
    const uint8_t* data = nullptr;
    uint64_t length = 0;
};

// Writes the slot's bytes part by part; false when a part does not verify.
bool WriteSlot(const LogoSlot& slot, const uint8_t* pixels) {
    std::vector<uint8_t> scratch(std::min<size_t>(slot.size, kPartSize));
    for (uint64_t offset = 0; offset < slot.size; offset += kPartSize) {
        auto length = static_cast<uint32_t>(std::min<uint64_t>(kPartSize, slot.size - offset));
        if (WriteNandVerified(slot.start + static_cast<uint32_t>(offset), length, pixels + offset,
                              scratch.data()) != 1)
            return false;
    }
    return true;
}

ParameterUpdate RecordSlot(int32_t version, const SlotTable& table, size_t index) {
    return UpdateParameterBlock(
        [&](hwid::ParameterBuffer& block) { RecordLogoSlot(block, version, table, index); });
}

bool IsTooShort(uint64_t available, uint64_t needed) { return needed > available || needed > UINT32_MAX; }

}  // namespace

WorkerResult WriteBootLogo(const WorkerOperands& operands, const WorkerCall& call) {
    hwid::ParameterBuffer block;
    int32_t version = hwid::ReadParameterBlock(block);
    SlotTable table = ReadSlotTable(block);
    LogoDisplay display{static_cast<uint32_t>(ce::ScreenWidth()), static_cast<uint32_t>(ce::ScreenHeight()),
                        static_cast<uint32_t>(ce::DisplayBitsPerPixel())};

    bool fromMemory = call.logoPixels != nullptr;
    LogoRequest request;
    LogoPixels pixels;
    std::vector<uint8_t> fileContent;
    if (fromMemory) {
        request = ParseLogoRequest(operands.text);
        // The caller's buffer covers the display, or the requested logo when that is larger.
        uint64_t requestBytes = request.Given() ? LogoBytes(request.width, request.height) : 0;
        pixels = {call.logoPixels, std::max(LogoBytes(display.width, display.height), requestBytes)};
    } else {
        if (operands.file.empty()) return ce::WString(kNoFilenameText);
        ce::File file(operands.file, ce::OpenMode::ReadExisting);
        if (!file.IsOpen())
            return Fail(ce::Format(kCantOpenText, operands.file),
                        ce::Format(kCantOpenDebug, operands.file, ce::GetLastError()));
        ReadWholeFile(file, fileContent);
        pixels = {fileContent.data(), fileContent.size()};
    }

    const uint32_t areaStart = LogoAreaStart(hwid::GetHardwareIdentifier(hwid::HwTextSpaced));
    LogoPlacement placement = PlaceLogo(table, display, request, areaStart);
    if (placement.rebuiltForDisplay) ce::DebugOutput(kNewSlot0Debug);
    LogoSlot& slot = table.slots[placement.index];

    // A slot that would reach into another part of the flash is refused before anything is written.
    if (std::optional<ce::WString> refusal = LogoAreaRefusal(placement, slot, areaStart))
        return Fail(*refusal);
    // Pixels shorter than the slot are refused rather than read past.
    if (IsTooShort(pixels.length, placement.bytes)) {
        return fromMemory ? ce::Format(kPixelsTooShortText, pixels.length, placement.bytes)
                          : ce::Format(kFileTooShortText, operands.file, pixels.length, placement.bytes);
    }
    slot.size = static_cast<uint32_t>(placement.bytes);
    if (!FlashHolds(slot.start, slot.size)) return ce::Format(kOutsideFlashText, slot.start, slot.size);

    // A slot that the block does not record is as lost as one that did not verify.
    if (!WriteSlot(slot, pixels.data) ||
        RecordSlot(version, table, placement.index) == ParameterUpdate::WriteFailed) {
        if (fromMemory) return Fail(kWriteFailedText, kWriteFailedDebug);
        return Fail(ce::Format(kFileWriteFailedText, operands.file),
                    ce::Format(kFileWriteFailedDebug, operands.file));
    }
    return std::nullopt;
}

}  // namespace flashworker
