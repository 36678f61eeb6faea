// -w: writes a Windows CE image into the flash from address 0x340000 and records it in the parameter block.
#include <algorithm>
#include <cstring>
#include <vector>

#include "flashworker/flash_regions.h"
#include "flashworker/image_file.h"
#include "flashworker/nand_flash.h"
#include "flashworker/parameter_block.h"
#include "flashworker/worker.h"
#include "hwid/hardware_info.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/errors.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace flashworker {

namespace {

constexpr uint32_t kImageMarker = 0x3014FFF1;
constexpr size_t kPartSize = 0x80000;

constexpr char16_t kHardwareMismatchText[] =
    u"ERROR! The expected bin file is incompatible to the identified Hardware! HW: %s SW: %s";
constexpr char16_t kHardwareMismatchDebug[] =
    u"ERROR! The expected bin file is incompatible to the identified Hardware!\r\nHW: %s SW: %s\r\n";
constexpr char16_t kTooLargeText[] = u"ERROR! The Windows CE bin file %s does not fit into the flash!";
constexpr char16_t kReadErrorText[] = u"ERROR! Error while reading the Windows CE bin file!";
constexpr char16_t kEmptyImageText[] = u"ERROR! The Windows CE bin file is empty!";
constexpr char16_t kLoadPartDebug[] = u"Load file part %d\r\n";
constexpr char16_t kWritePartDebug[] = u"write to NAND part %d at 0x%08x\r\n";
constexpr char16_t kAppParamDebug[] = u"\r\nwrite to app_param\r\n";
constexpr char16_t kCriticalText[] =
    u"Kritischer Fehler! \r\nCE-Bin-File kann nicht geschrieben werden!\r\nBitte kontaktieren Sie Ihren "
    u"Service! "
    u"\r\nCRITICAL ERROR! \r\nCouldn't write CE-Bin-File! \r\nPlease contact your Service!\r\n";

// The guidance application's settings, saved before its terminal gets a new image.
constexpr char16_t kGuidanceRegistryKey[] = u"Software\\Brevik\\Wayplot";
constexpr char16_t kBackupFolderFormat[] = u"\\%s\\Backup";
constexpr char16_t kBackupToolFormat[] = u"%s\\backuprestorewpreg.exe";
constexpr char16_t kBackupToolArgument[] = u"backup";
constexpr char16_t kBackupResultFormat[] = u"\\%s\\wpregbackup.dat";
constexpr char16_t kStoredBackupFormat[] = u"%s\\%s_wpregbackup.dat";
constexpr char16_t kStoredUnknownBackupFormat[] = u"%s\\unknown_wpregbackup.dat";
constexpr uint32_t kBackupPollMs = 100;
// Terminal variants whose guidance application keeps its settings in the registry.
constexpr int32_t kRegistryBackupModes[] = {0, 3};

constexpr char16_t kOldestIdentifier[] = u"KV_RIM";

std::vector<uint8_t> SearchPattern(ce::WStringView text, int width) {
    std::vector<uint8_t> pattern;
    for (char16_t c : text) {
        pattern.push_back(static_cast<uint8_t>(c));
        if (width == 2) pattern.push_back(0);
    }
    // "KV_RIM" must not match inside "KV_RIM_2" or "KV_RIM_3 VM": it has to end there.
    if (text == kOldestIdentifier) pattern.insert(pattern.end(), width == 2 ? 2 : 1, 0);
    return pattern;
}

bool NeedsRegistryBackup(int32_t terminalMode) {
    for (int32_t mode : kRegistryBackupModes)
        if (terminalMode == mode) return true;
    return false;
}

void BackUpGuidanceRegistry(const WorkerCall& call) {
    if (!ce::RegistryKeyExists(kGuidanceRegistryKey)) return;
    ce::WString stickRoot = StickRoot();
    ce::WString backupFolder = ce::Format(kBackupFolderFormat, stickRoot);
    ce::WString tool = ce::Format(kBackupToolFormat, backupFolder);
    if (!ce::FileExists(tool)) return;
    ce::Process process;
    if (!process.Start(tool, kBackupToolArgument)) return;
    while (process.ExitCode() == ce::kStillActive) ce::Sleep(kBackupPollMs);

    ce::WString stored = call.terminalName ? ce::Format(kStoredBackupFormat, backupFolder, call.terminalName)
                                           : ce::Format(kStoredUnknownBackupFormat, backupFolder);
    if (ce::MoveFile(ce::Format(kBackupResultFormat, stickRoot), stored) && call.registryBackupDone)
        *call.registryBackupDone = 1;
}

// The flash must hold the whole image before its first part is written.
bool FitsFlash(const ce::File& image) {
    int64_t size = image.Size();
    return size >= 0 && FlashHolds(kWinceImageStart, static_cast<uint64_t>(size));
}

// The 32-bit sum of the bytes, eight at a time: the bytes of a word are added in four 16-bit lanes, which
// cannot overflow within 128 words (128 x 2 x 255 < 65536) and are folded into the total after each run.
uint32_t ByteSum(const uint8_t* data, size_t length) {
    constexpr uint64_t kAlternateBytes = 0x00FF00FF00FF00FFULL;
    constexpr size_t kWordsPerRun = 128;
    uint64_t total = 0;
    size_t at = 0;
    while (length - at >= sizeof(uint64_t)) {
        size_t runEnd = at + std::min((length - at) / sizeof(uint64_t), kWordsPerRun) * sizeof(uint64_t);
        uint64_t lanes = 0;
        for (; at < runEnd; at += sizeof(uint64_t)) {
            uint64_t word = 0;
            std::memcpy(&word, data + at, sizeof word);
            lanes += (word & kAlternateBytes) + ((word >> 8) & kAlternateBytes);
        }
        total += (lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48);
    }
    for (; at < length; ++at) total += data[at];
    return static_cast<uint32_t>(total);
}

// Writes the image part by part and records it; the parameter block changes only when every part verified.
WorkerResult WriteImageParts(ce::File& image, uint32_t recordedStart) {
    std::vector<uint8_t> part(kPartSize);
    std::vector<uint8_t> scratch(kPartSize);
    uint32_t imageSize = 0;
    uint32_t imageSum = 0;
    for (uint32_t index = 0;; ++index) {
        ce::DebugPrint(kLoadPartDebug, index);
        ce::SetLastError(ce::kErrorSuccess);
        size_t got = image.Read(part.data(), kPartSize);
        if (got == 0 && ce::GetLastError() != ce::kErrorSuccess) return Fail(kReadErrorText);
        if (got == 0 && index == 0) return Fail(kEmptyImageText);
        if (got == 0) break;
        imageSum += ByteSum(part.data(), got);
        uint32_t offset = index * static_cast<uint32_t>(kPartSize);
        ce::DebugPrint(kWritePartDebug, index, offset + recordedStart);
        if (WriteNandVerified(kWinceImageStart + offset, static_cast<uint32_t>(got), part.data(),
                              scratch.data()) != 1)
            return ce::WString(kCriticalText);
        imageSize += static_cast<uint32_t>(got);
    }
    image.Close();
    ce::DebugOutput(kAppParamDebug);
    ce::DebugOutput(kBiosParamDebug);
    ParameterUpdate recorded = UpdateParameterBlock([&](hwid::ParameterBuffer& block) {
        hwid::SetU32(block, hwid::param::kWinceStart, kWinceImageStart);
        hwid::SetU32(block, hwid::param::kWinceMarker, kImageMarker);
        hwid::SetU32(block, hwid::param::kWinceSize, imageSize);
        hwid::SetU32(block, hwid::param::kWinceSum, imageSum);
    });
    // A block that still names the old image would boot what the flash no longer holds.
    if (recorded == ParameterUpdate::WriteFailed) return ce::WString(kCriticalText);
    return std::nullopt;
}

}  // namespace

int FileContainsText(ce::WStringView path, ce::WStringView text, int width) {
    std::vector<uint8_t> pattern = SearchPattern(text, width);
    ce::File file(path, ce::OpenMode::ReadExisting);
    if (!file.IsOpen()) return 1;
    // The tail of the data read so far stays in front of the next part, so a pattern that spans two
    // consecutive parts is found.
    size_t carry = pattern.empty() ? 0 : pattern.size() - 1;
    std::vector<uint8_t> window(carry + kPartSize);
    size_t kept = 0;
    for (;;) {
        size_t got = file.Read(window.data() + kept, kPartSize);
        if (got == 0) return 0;
        size_t filled = kept + got;
        if (pattern.empty()) return 1;
        if (filled >= pattern.size() &&
            memmem(window.data(), filled, pattern.data(), pattern.size()) != nullptr)
            return 1;
        kept = std::min(carry, filled);
        std::memmove(window.data(), window.data() + filled - kept, kept);
    }
}

WorkerResult WriteWinceImage(const WorkerOperands& operands, const WorkerCall& call) {
    if (operands.file.empty()) return ce::WString(kNoFilenameText);
    if (!operands.hasHardware && call.safetyChecks) return Fail(kMissingHardwareText, kMissingHardwareDebug);
    const ce::WString& hardware = operands.hardware;

    ce::WString spaced = hwid::GetHardwareIdentifier(hwid::HwTextSpaced);
    if (call.safetyChecks && hardware != hwid::GetHardwareIdentifier(hwid::HwTextUnderscore))
        return Fail(ce::Format(kHardwareMismatchText, spaced, hardware),
                    ce::Format(kHardwareMismatchDebug, spaced, hardware));
    // An image that can't fit is refused before the identifier search would read all of it.
    if (ce::File sized(operands.file, ce::OpenMode::ReadExisting); sized.IsOpen() && !FitsFlash(sized))
        return Fail(ce::Format(kTooLargeText, operands.file));
    if (CheckResult end = CheckImageIdentifier(operands.file, spaced, 2, call.safetyChecks)) return *end;

    ce::File image(operands.file, ce::OpenMode::ReadExisting);
    if (!image.IsOpen()) return CantOpenBinFile(operands.file);
    if (!FitsFlash(image)) return Fail(ce::Format(kTooLargeText, operands.file));

    hwid::ParameterBuffer block;
    int32_t version = hwid::ReadParameterBlock(block);
    if (hwid::ParameterBlockLength(version) == 0) return UnsupportedParameterVersion(version);
    uint32_t recordedStart = hwid::GetU32(block, hwid::param::kWinceStart);

    if (NeedsRegistryBackup(call.terminalMode)) BackUpGuidanceRegistry(call);
    return WriteImageParts(image, recordedStart);
}

}  // namespace flashworker
