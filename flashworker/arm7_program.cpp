// -a: checks that an Intel HEX file holds a program for this terminal's co-processor and hands it to the
// terminal's download library, which loads it over SPI.
#include "flashworker/arm7_program.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "flashworker/worker.h"
#include "hwid/hardware_info.h"
#include "platform/debug.h"
#include "platform/fs.h"
#include "platform/library.h"

namespace flashworker {

namespace {

// Only this much of a HEX file is examined.
constexpr size_t kHexFileLimit = 0x80000;
// The co-processor's program memory as the check sees it; erased bytes read 0xFF.
constexpr size_t kProgramImageSize = 0x40004;
constexpr uint8_t kErased = 0xFF;

constexpr char kRecordStart = ':';
// Byte count, address high, address low, record type, then the data, then the checksum.
constexpr size_t kRecordFrameBytes = 5;
constexpr size_t kDataOffset = 4;
constexpr uint8_t kDataRecord = 0x00;
constexpr uint8_t kEndOfFileRecord = 0x01;
constexpr uint8_t kSegmentRecord = 0x02;
constexpr size_t kSegmentRecordLength = 2;
constexpr uint32_t kSegmentUnit = 16;

constexpr char16_t kFamily3[] = u"KV_RIM_3";
constexpr char16_t kFamily3WithoutArm7[] = u"KV_RIM_3 VM";
constexpr char16_t kFamily1N[] = u"KV_RIM_1N";
constexpr char16_t kUncheckedTerminal[] = u"KV_RIM_3 P_CONTROL";
constexpr char16_t kMarker1N[] = u"$Comment: KV1N LPC";
constexpr char16_t kMarker3[] = u"Comment: KV3 LPC";

constexpr char16_t kDownloadLibrary[] = u"arm7_spi.dll";
constexpr char kDownloadFunction[] = "start_arm7_spi_download";
// The download library takes the path as an 8-bit text of at most this many bytes, terminator included.
constexpr size_t kDownloadPathCapacity = 2000;

constexpr char16_t kNoArm7Text[] = u"ERROR! ARM7 exists only in KV-RIM3 or KV-1N not in %s !";
constexpr char16_t kMarkerMissingText[] = u"ERROR! ARM7-HexFile doesn't fit to the recognized hardware %s!";
constexpr char16_t kCantOpenText[] = u"ERROR! Cant open the ARM7-HexFile %s!";
constexpr char16_t kCantLoadText[] = u"ERROR! Can't load library 'arm7_spi.dll'!";
constexpr char16_t kCantLoadDebug[] = u"ERROR! Can't load library 'arm7_spi.dll'!\r\n";
constexpr char16_t kNoFunctionText[] = u"ERROR! Can't get proc adress of \"start_arm7_spi_download\"!";
constexpr char16_t kNoFunctionDebug[] = u"ERROR! Can't get proc adress of \"start_arm7_spi_download\"!\r\n";
constexpr char16_t kDownloadStartDebug[] = u"ARM7-Software schreiben: %s %s!\r\n";
constexpr char16_t kDownloadEndDebug[] = u"ARM7-Software schreiben beendet: %s %s!\r\n";

using DownloadFunction = int (*)(const char* hexFile);

struct ProgramImage {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kProgramImageSize, kErased);
    uint64_t end = 0;  // the highest end address of the data records
    uint32_t segment = 0;
};

std::optional<uint8_t> HexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

std::optional<uint8_t> HexByte(std::string_view text, size_t index) {
    if (text.size() < 2 * index + 2) return std::nullopt;
    auto high = HexDigit(text[2 * index]);
    auto low = HexDigit(text[2 * index + 1]);
    if (!high || !low) return std::nullopt;
    return static_cast<uint8_t>(*high << 4 | *low);
}

// The bytes of one record from its text behind the ":"; none when the text is shorter than its byte count
// says, holds a character that is no (upper-case) hex digit, or the checksum does not add up.
std::optional<std::vector<uint8_t>> DecodeRecord(std::string_view text) {
    auto count = HexByte(text, 0);
    if (!count) return std::nullopt;
    std::vector<uint8_t> record(kRecordFrameBytes + *count);
    uint8_t sum = 0;
    for (size_t i = 0; i < record.size(); ++i) {
        auto byte = HexByte(text, i);
        if (!byte) return std::nullopt;
        record[i] = *byte;
        sum = static_cast<uint8_t>(sum + *byte);
    }
    if (sum != 0) return std::nullopt;
    return record;
}

// Places a data record's bytes; those that would fall outside the image are left out.
void PlaceData(ProgramImage& image, const std::vector<uint8_t>& record) {
    size_t count = record.size() - kRecordFrameBytes;
    uint64_t base = uint64_t{image.segment} * kSegmentUnit + (uint32_t{record[1]} << 8 | record[2]);
    for (size_t i = 0; i < count; ++i)
        if (base + i < image.bytes.size()) image.bytes[base + i] = record[kDataOffset + i];
    image.end = std::max(image.end, base + count);
}

// Builds the image from the records; false when a record is damaged.
// A file longer than the part examined has its last record cut by the limit: the reading ends before it,
// as it would at the end record.
bool BuildImage(std::string_view hexText, bool cutByLimit, ProgramImage& image) {
    size_t start = hexText.find(kRecordStart);
    while (start != std::string_view::npos) {
        size_t next = hexText.find(kRecordStart, start + 1);
        std::string_view recordText =
            hexText.substr(start + 1, next == std::string_view::npos ? next : next - start - 1);
        auto record = DecodeRecord(recordText);
        if (!record) return cutByLimit && next == std::string_view::npos;
        uint8_t type = (*record)[3];
        if (type == kEndOfFileRecord) break;
        if (type == kDataRecord) PlaceData(image, *record);
        if (type == kSegmentRecord && record->size() == kRecordFrameBytes + kSegmentRecordLength)
            image.segment = uint32_t{(*record)[kDataOffset]} << 8 | (*record)[kDataOffset + 1];
        start = next;
    }
    return true;
}

bool StartsWith(ce::WStringView text, ce::WStringView prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool HasArm7(ce::WStringView spaced) {
    return (StartsWith(spaced, kFamily3) && !StartsWith(spaced, kFamily3WithoutArm7)) ||
           StartsWith(spaced, kFamily1N);
}

// The marker that a program for this terminal's co-processor holds; none when the program is not checked.
std::optional<ce::WStringView> MarkerFor(ce::WStringView spaced) {
    if (StartsWith(spaced, kFamily1N)) return ce::WStringView(kMarker1N);
    if (spaced == kUncheckedTerminal) return std::nullopt;
    return ce::WStringView(kMarker3);
}

// The download library stays loaded once it was loaded.
ce::Library& DownloadLibrary() {
    static ce::Library library;
    return library;
}

}  // namespace

int HexImageContainsText(ce::WStringView path, ce::WStringView marker) {
    ce::File file(path, ce::OpenMode::ReadExisting);
    if (!file.IsOpen()) return 0;
    std::string hexText(kHexFileLimit, '\0');
    size_t got = 0;
    while (got < hexText.size()) {
        size_t part = file.Read(hexText.data() + got, hexText.size() - got);
        if (part == 0) break;
        got += part;
    }
    if (got == 0) return 0;
    hexText.resize(got);
    bool cutByLimit = got == kHexFileLimit && file.Size() > static_cast<int64_t>(kHexFileLimit);

    ProgramImage image;
    if (!BuildImage(hexText, cutByLimit, image)) return 0;
    std::vector<uint8_t> pattern;
    for (char16_t c : marker) pattern.push_back(static_cast<uint8_t>(c));
    auto searchEnd =
        image.bytes.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(image.end, image.bytes.size()));
    if (pattern.size() > static_cast<size_t>(searchEnd - image.bytes.begin())) return 0;
    return std::search(image.bytes.begin(), searchEnd, pattern.begin(), pattern.end()) != searchEnd ? 1 : 0;
}

WorkerResult WriteArm7Program(const WorkerOperands& operands, const WorkerCall& call) {
    ce::WString spaced = hwid::GetHardwareIdentifier(hwid::HwTextSpaced);
    ce::WString underscore = hwid::GetHardwareIdentifier(hwid::HwTextUnderscore);
    if (call.safetyChecks && !HasArm7(spaced)) return Fail(ce::Format(kNoArm7Text, underscore));
    if (operands.file.empty()) return ce::WString(kNoFilenameText);
    if (call.safetyChecks) {
        std::optional<ce::WStringView> marker = MarkerFor(spaced);
        if (marker && HexImageContainsText(operands.file, *marker) == 0) {
            ce::WString text = ce::Format(kMarkerMissingText, underscore);
            if (StartsWith(spaced, kFamily1N)) ce::DebugOutput(text);
            return text;
        }
        // The download reports nothing back: on a terminal whose program is not checked, a file that can't
        // be read would pass for a written program.
        if (!ce::File(operands.file, ce::OpenMode::ReadExisting).IsOpen())
            return ce::Format(kCantOpenText, operands.file);
    }

    ce::Library& library = DownloadLibrary();
    if (!library.IsLoaded() && !library.Load(kDownloadLibrary)) return Fail(kCantLoadText, kCantLoadDebug);
    auto download = library.Function<DownloadFunction>(kDownloadFunction);
    if (!download) return Fail(kNoFunctionText, kNoFunctionDebug);
    std::string path8 = ce::ToCp1252(operands.file);
    path8.resize(std::min(path8.size(), kDownloadPathCapacity - 1));
    ce::DebugPrint(kDownloadStartDebug, underscore, operands.file);
    download(path8.c_str());
    ce::DebugPrint(kDownloadEndDebug, underscore, operands.file);
    return std::nullopt;
}

}  // namespace flashworker
