/*
 * Holds the steps the image operations share. The refusal builders format a user text and a debug
 * text, and the debug text carries the last system error, so they must run before any other call
 * that could change it. The identifier check refuses a foreign image under safety checks and
 * otherwise asks the user. The flash probe and the file reader supply the facts that the size
 * checks compare.
 */
#include "flashworker/image_file.h"

#include "hwid/hardware_info.h"
#include "platform/debug.h"
#include "platform/devices.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/msgbox.h"

namespace flashworker {

namespace {

constexpr uint32_t kNandFlags = 0;

constexpr char16_t kCantOpenText[] = u"ERROR! Can't open the bin file %s!";
constexpr char16_t kCantOpenDebug[] = u"ERROR! Cant open the bin file %s!\r\nLast Error: 0x%x\r\n";
constexpr char16_t kUnsupportedVersionText[] = u"ERROR! The bios parameter version %d is unsupported!";
constexpr char16_t kUnsupportedVersionDebug[] = u"ERROR! The bios parameter version %d isn't supported!";
constexpr char16_t kIncompatibleImageText[] =
    u"ERROR! The bin file is incompatible to the identified Hardware! HW: %s ";
constexpr char16_t kIncompatibleImageDebug[] =
    u"ERROR! The bin file is incompatible to the identified Hardware!\r\nHW: %s \r\n";

constexpr char16_t kAnyhowCaption[] = u"Warning";
constexpr char16_t kAnyhowQuestion[] =
    u"The bin file is incompatible to the identified Hardware!\r\nInstall it anyhow?";

}  // namespace

WorkerResult CantOpenBinFile(const ce::WString& path, const char16_t* debugFormat) {
    // The debug format receives the path and then the last error, in that order, so a caller's own
    // format needs its %s before its 0x%x.
    return Fail(ce::Format(kCantOpenText, path), ce::Format(debugFormat, path, ce::GetLastError()));
}

WorkerResult CantOpenBinFile(const ce::WString& path) { return CantOpenBinFile(path, kCantOpenDebug); }

WorkerResult UnsupportedParameterVersion(int32_t version) {
    return Fail(ce::Format(kUnsupportedVersionText, version), ce::Format(kUnsupportedVersionDebug, version));
}

// Default button 2 makes No the preselected answer, and only an explicit Yes counts as consent.
bool AskInstallAnyhow() {
    return ce::MessageBox(nullptr, kAnyhowQuestion, kAnyhowCaption,
                          ce::kMbYesNo | ce::kMbIconQuestion | ce::kMbDefButton2) == ce::kIdYes;
}

CheckResult CheckImageIdentifier(ce::WStringView imagePath, ce::WStringView identifier, int width,
                                 bool safetyChecks) {
    // A non-zero result means the identifier was found, so the check passes.
    if (FileContainsText(imagePath, identifier, width) != 0) return std::nullopt;
    ce::WString spaced = hwid::GetHardwareIdentifier(hwid::HwTextSpaced);
    ce::WString debugText = ce::Format(kIncompatibleImageDebug, spaced);
    if (safetyChecks) return Fail(ce::Format(kIncompatibleImageText, spaced), debugText);
    if (AskInstallAnyhow()) return std::nullopt;
    ce::DebugOutput(debugText);
    return CheckResult(std::in_place);  // the user declined: the operation ends without a text
}

bool FlashHolds(uint32_t address, uint64_t length) {
    if (length == 0) return true;
    // The sum is taken in 64 bits. Address 0xFFFFFFF0 with length 0x20 gives 0x10000000F, which no
    // 32-bit address reaches, so no probe is made.
    uint64_t last = uint64_t{address} + length - 1;
    if (last > UINT32_MAX) return false;
    // The flash library refuses an access beyond the flash's end.
    uint8_t probe = 0;
    return nand_read_range(static_cast<uint32_t>(last), kNandFlags, 1, &probe) >= 0;
}

void ReadWholeFile(ce::File& file, std::vector<uint8_t>& content) {
    int64_t size = file.Size();
    // A negative size gives an empty buffer.
    content.assign(size > 0 ? static_cast<size_t>(size) : 0, 0);
    size_t done = 0;
    while (done < content.size()) {
        size_t got = file.Read(content.data() + done, content.size() - done);
        // A read of zero bytes ends the loop, so a short or failing read leaves fewer bytes than
        // the size.
        if (got == 0) break;
        done += got;
    }
    content.resize(done);
}

}  // namespace flashworker
