// -l: writes a boot logo into one of the six logo slots of the flash and records the slot in the parameter
// block. The pixels come from a file, or from the caller's memory together with the logo's height, width and
// depth.
#include <algorithm>
#include <array>
#include <vector>

#include "flashworker/image_file.h"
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

constexpr uint32_t kSlot0Address = 0x40000;
// The terminal with the FPGA keeps it where the other terminals have logo slot 0.
constexpr uint32_t kSlot0AddressBehindFpga = 0x150000;
constexpr char16_t kFpgaTerminal[] = u"KV_RIM_3 VM";
constexpr uint32_t kBytesPerPixel = 2;
constexpr size_t kPartSize = 0x80000;
// Depths of fewer bits are palette modes; the slot then keeps the requested depth.
constexpr int32_t kLowestDirectColourDepth = 8;
constexpr char16_t kBlank = u' ';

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

struct LogoSlot {
    uint32_t start = 0;
    uint32_t size = 0;  // 0: the slot is free
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
};

struct SlotTable {
    int32_t selected = 0;
    std::array<LogoSlot, hwid::param::kLogoSlots> slots{};
};

struct Display {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
};

// The logo's dimensions as the caller gave them with pixels in memory; given only when all three are
// non-zero.
struct LogoRequest {
    uint32_t height = 0;
    uint32_t width = 0;
    uint32_t depth = 0;
    bool Given() const { return height != 0 && width != 0 && depth != 0; }
};

// The pixels to write and how many bytes of them exist.
struct LogoPixels {
    const uint8_t* data = nullptr;
    uint64_t length = 0;
};

size_t SlotField(size_t table, size_t index) { return table + 4 * index; }

SlotTable ReadSlotTable(const hwid::ParameterBuffer& block) {
    SlotTable table;
    table.selected = hwid::GetI32(block, hwid::param::kLogoSelected);
    for (size_t i = 0; i < table.slots.size(); ++i) {
        LogoSlot& slot = table.slots[i];
        slot.start = hwid::GetU32(block, SlotField(hwid::param::kLogoStart, i));
        slot.size = hwid::GetU32(block, SlotField(hwid::param::kLogoSize, i));
        slot.width = hwid::GetU32(block, SlotField(hwid::param::kLogoWidth, i));
        slot.height = hwid::GetU32(block, SlotField(hwid::param::kLogoHeight, i));
        slot.depth = hwid::GetU32(block, SlotField(hwid::param::kLogoDepth, i));
    }
    return table;
}

void StoreSlot(hwid::ParameterBuffer& block, size_t index, const LogoSlot& slot) {
    hwid::SetU32(block, SlotField(hwid::param::kLogoStart, index), slot.start);
    hwid::SetU32(block, SlotField(hwid::param::kLogoSize, index), slot.size);
    hwid::SetU32(block, SlotField(hwid::param::kLogoWidth, index), slot.width);
    hwid::SetU32(block, SlotField(hwid::param::kLogoHeight, index), slot.height);
    hwid::SetU32(block, SlotField(hwid::param::kLogoDepth, index), slot.depth);
}

// A decimal number as the terminal's C library reads it: an optional sign, then digits up to the first other
// character; it saturates instead of overflowing.
int32_t ParseDecimal(ce::WStringView text) {
    size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) negative = text[at++] == u'-';
    int64_t value = 0;
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at)
        value = std::min<int64_t>(value * 10 + (text[at] - u'0'), int64_t{INT32_MAX} + 1);
    value = negative ? -value : std::min<int64_t>(value, INT32_MAX);
    return static_cast<int32_t>(value);
}

// Height, width and depth, each up to the next blank; missing numbers are 0.
LogoRequest ParseRequest(ce::WStringView text) {
    std::array<uint32_t, 3> numbers{};
    for (uint32_t& number : numbers) {
        size_t blank = text.find(kBlank);
        number = static_cast<uint32_t>(ParseDecimal(text.substr(0, blank)));
        text = blank == ce::WStringView::npos ? ce::WStringView() : text.substr(blank + 1);
    }
    return {numbers[0], numbers[1], numbers[2]};
}

bool SameSize(const LogoSlot& slot, uint32_t width, uint32_t height, uint32_t depth) {
    return slot.width == width && slot.height == height && slot.depth == depth;
}

// The first slot that fits the display (and the request, if any), holds a logo of the requested size, or is
// free for the requested logo. A slot that fits the display becomes the selected one.
std::optional<size_t> ChooseSlot(SlotTable& table, const Display& display, const LogoRequest& request) {
    for (size_t i = 0; i < table.slots.size(); ++i) {
        const LogoSlot& slot = table.slots[i];
        bool asRequested = request.Given() && SameSize(slot, request.width, request.height, request.depth);
        if (slot.size == 0) {
            if (request.Given()) return i;
        } else if (SameSize(slot, display.width, display.height, display.depth)) {
            if (!request.Given() || asRequested) {
                table.selected = static_cast<int32_t>(i);
                return i;
            }
        } else if (asRequested) {
            return i;
        }
    }
    return std::nullopt;
}

// A new slot lies behind the slot before it and takes the requested size; it is selected when it covers the
// display in a direct colour mode.
void SetUpNewSlot(SlotTable& table, size_t index, const Display& display, const LogoRequest& request,
                  uint32_t slot0Address) {
    LogoSlot& slot = table.slots[index];
    const LogoSlot* previous = index == 0 ? nullptr : &table.slots[index - 1];
    slot.start = previous ? previous->start + previous->size : slot0Address;
    slot.width = request.width;
    slot.height = request.height;
    slot.depth = request.depth;
    if (slot.width == display.width && slot.height == display.height &&
        static_cast<int32_t>(request.depth) >= kLowestDirectColourDepth &&
        static_cast<int32_t>(display.depth) >= kLowestDirectColourDepth) {
        table.selected = static_cast<int32_t>(index);
        slot.depth = display.depth;
    }
}

uint32_t Slot0Address() {
    ce::WString spaced = hwid::GetHardwareIdentifier(hwid::HwTextSpaced);
    bool behindFpga = spaced.compare(0, ce::WStringView(kFpgaTerminal).size(), kFpgaTerminal) == 0;
    return behindFpga ? kSlot0AddressBehindFpga : kSlot0Address;
}

// The slot that takes the logo, set up when it is new; slot 0 is rebuilt for the display when none fits.
size_t PlaceLogo(SlotTable& table, const Display& display, const LogoRequest& request) {
    std::optional<size_t> chosen = ChooseSlot(table, display, request);
    if (!chosen) {
        table.slots[0] = {Slot0Address(), 0, display.width, display.height, display.depth};
        table.selected = 0;
        ce::DebugOutput(kNewSlot0Debug);
        return 0;
    }
    if (table.slots[*chosen].width == 0 && request.Given())
        SetUpNewSlot(table, *chosen, display, request, Slot0Address());
    return *chosen;
}

uint64_t SlotBytes(const LogoSlot& slot) { return uint64_t{slot.width} * kBytesPerPixel * slot.height; }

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

// Version 8 takes the whole slot table and the selection; the older versions take only the written slot and
// keep their selection.
void RecordSlot(int32_t version, const SlotTable& table, size_t index) {
    UpdateParameterBlock([&](hwid::ParameterBuffer& block) {
        if (version != hwid::kVersion8) {
            StoreSlot(block, index, table.slots[index]);
            return;
        }
        for (size_t i = 0; i < table.slots.size(); ++i) StoreSlot(block, i, table.slots[i]);
        hwid::SetU32(block, hwid::param::kLogoSelected, static_cast<uint32_t>(table.selected));
    });
}

bool IsTooShort(uint64_t available, uint64_t needed) { return needed > available || needed > UINT32_MAX; }

}  // namespace

WorkerResult WriteBootLogo(const WorkerOperands& operands, const WorkerCall& call) {
    hwid::ParameterBuffer block;
    int32_t version = hwid::ReadParameterBlock(block);
    SlotTable table = ReadSlotTable(block);
    Display display{static_cast<uint32_t>(ce::ScreenWidth()), static_cast<uint32_t>(ce::ScreenHeight()),
                    static_cast<uint32_t>(ce::DisplayBitsPerPixel())};
    uint64_t displayBytes = uint64_t{display.width} * kBytesPerPixel * display.height;

    bool fromMemory = call.logoPixels != nullptr;
    LogoRequest request;
    LogoPixels pixels;
    std::vector<uint8_t> fileContent;
    if (fromMemory) {
        request = ParseRequest(operands.text);
        // The caller's buffer covers the display, or the requested logo when that is larger.
        uint64_t requestBytes =
            request.Given() ? uint64_t{request.width} * kBytesPerPixel * request.height : 0;
        pixels = {call.logoPixels, std::max(displayBytes, requestBytes)};
    } else {
        if (operands.file.empty()) return ce::WString(kNoFilenameText);
        ce::File file(operands.file, ce::OpenMode::ReadExisting);
        if (!file.IsOpen())
            return Fail(ce::Format(kCantOpenText, operands.file),
                        ce::Format(kCantOpenDebug, operands.file, ce::GetLastError()));
        ReadWholeFile(file, fileContent);
        pixels = {fileContent.data(), fileContent.size()};
    }

    size_t index = PlaceLogo(table, display, request);
    LogoSlot& slot = table.slots[index];

    // Pixels shorter than the slot are refused rather than read past.
    uint64_t slotBytes = SlotBytes(slot);
    if (IsTooShort(pixels.length, slotBytes)) {
        return fromMemory ? ce::Format(kPixelsTooShortText, pixels.length, slotBytes)
                          : ce::Format(kFileTooShortText, operands.file, pixels.length, slotBytes);
    }
    slot.size = static_cast<uint32_t>(slotBytes);
    if (!FlashHolds(slot.start, slot.size)) return ce::Format(kOutsideFlashText, slot.start, slot.size);

    if (!WriteSlot(slot, pixels.data)) {
        if (fromMemory) return Fail(kWriteFailedText, kWriteFailedDebug);
        return Fail(ce::Format(kFileWriteFailedText, operands.file),
                    ce::Format(kFileWriteFailedDebug, operands.file));
    }
    RecordSlot(version, table, index);
    return std::nullopt;
}

}  // namespace flashworker
