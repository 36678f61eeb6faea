// The information report: what the BIOS says about the terminal, the parameter block and the display,
// returned to the caller and stored on the stick (kvi_info.txt and a dated copy in the info folder).
#include <cstdlib>
#include <cstring>
#include <new>

#include "flashworker/kvinstaller_api.h"
#include "flashworker/worker.h"
#include "hwid/bios_library.h"
#include "hwid/parameter_block.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/format.h"
#include "platform/fs.h"
#include "platform/terminal.h"

namespace flashworker {

namespace {

using hwid::GetI32;
using hwid::GetU32;
namespace param = hwid::param;

// It is formatted with the stick root, so a root of USB gives \USB\kvi_info.txt.
constexpr char16_t kReportFileFormat[] = u"\\%s\\kvi_info.txt";
constexpr char16_t kInfoFolderFormat[] = u"\\%s\\info";
// The fields are, in order: stick root, serial text, serial letter, serialC in two digits, serialD
// in three digits, then the local date and time. Serial AB, letter K, 5 and 42 give
// kvi_info_ABK05042_ followed by the date and time.
constexpr char16_t kCopyFormat[] = u"\\%s\\info\\kvi_info_%s%c%02d%03d_%04d%02d%02d_%02d%02d%02d.txt";
// Without a serial letter the name leaves the letter out rather than cutting the name short.
constexpr char16_t kCopyWithoutLetterFormat[] =
    u"\\%s\\info\\kvi_info_%s%02d%03d_%04d%02d%02d_%02d%02d%02d.txt";
// This is used when the serial text is empty, and the name then carries only the date and time.
constexpr char16_t kCopyUnknownFormat[] = u"\\%s\\info\\kvi_info_unkwown_%04d%02d%02d_%02d%02d%02d.txt";
// Only a terminal reporting exactly this identifier leaves out the kInfo18 line.
constexpr char16_t kOldestIdentifier[] = u"KV_RIM";
// Stored versions up to this one get no production group.
constexpr uint32_t kLastVersionWithoutProduction = 5;

// A version of four numbers and two letters, in the form that shows which letters are present.
ce::WString VersionLine(const hwid::ProductionVersion& v) {
    // A letter of zero prints as the digit 0. Numbers 1, 2, 3, 4 with first letter A and no second
    // letter give 1.2.3.4.A0.
    const auto& n = v.numbers;
    if (v.first && v.second)
        return ce::Format(u"| |----------------------: %d.%d.%d.%d.%c%c\r\n", n[0], n[1], n[2], n[3], v.first,
                          v.second);
    if (!v.first && !v.second)
        return ce::Format(u"| |----------------------: %d.%d.%d.%d.00\r\n", n[0], n[1], n[2], n[3]);
    if (!v.first)
        return ce::Format(u"| |----------------------: %d.%d.%d.%d.0%c\r\n", n[0], n[1], n[2], n[3],
                          v.second);
    return ce::Format(u"| |----------------------: %d.%d.%d.%d.%c0\r\n", n[0], n[1], n[2], n[3], v.first);
}

ce::WString BiosGroup(const hwid::BiosFunctions& bios) {
    // Without the info export, the terminal is reported as KV-RIM-2 with only the version string,
    // taken when that export exists.
    if (!bios.getInfo) {
        const char16_t* version = bios.getVersionString ? bios.getVersionString() : nullptr;
        return ce::WString(u"Hardwareversion: KV-RIM-2\r\n") + ce::Format(u"WinCE: %s\r\n", version);
    }
    const char16_t* identifier = bios.getInfo(hwid::kInfoTextIdentifier);
    ce::WString group = ce::Format(u"Hardwareversion: %s\r\n", identifier);
    group += ce::Format(u"%s\r\n", bios.getInfo(hwid::kInfo16));
    group += ce::Format(u"%s\r\n", bios.getInfo(hwid::kInfoVersion));
    // The null test comes first so that no view is built from a null pointer. A missing identifier
    // therefore still gets the kInfo18 line.
    if (!identifier || ce::WStringView(identifier) != kOldestIdentifier)
        group += ce::Format(u"%s\r\n", bios.getInfo(hwid::kInfo18));
    group += ce::Format(u"SN: %s\r\n", bios.getInfo(hwid::kInfoSerialNumber));
    group += ce::Format(u"HW: %s\r\n", bios.getInfo(hwid::kInfoHardware));
    return group;
}

ce::WString ParameterGroups(const hwid::ParameterBuffer& shown, int32_t storedVersion) {
    ce::WString group = u"Bios parameter\r\n";
    // The version printed is the one read from the stored block, before the buffer was converted
    // for display.
    group += ce::Format(u"|-Bios param version: %d\r\n", storedVersion);
    group += u"|-Boot params\r\n";
    group += ce::Format(u"| |-Bootmode: %d\r\n", GetI32(shown, param::kBootMode));
    group += ce::Format(u"| |-Bootdelay: %d\r\n", GetI32(shown, param::kBootDelay));
    group +=
        ce::Format(u"| |-Hostname: %s\r\n", hwid::GetText(shown, param::kHostName, param::kHostNameLength));
    group += ce::Format(u"| |-BootserverIP: %X\r\n", GetU32(shown, param::kBootServerIp));
    int32_t selected = GetI32(shown, param::kLogoSelected);
    group += u"|-Logo params\r\n";
    group += ce::Format(u"| |-Logo selected: %d\r\n", selected);
    // A slot number outside the table shows zeros.
    auto slotValue = [&](size_t table) {
        if (selected < 0 || selected >= static_cast<int32_t>(param::kLogoSlots)) return int32_t{0};
        // Each table holds one 4-byte entry per slot, so slot 2 of kLogoStart is read at
        // kLogoStart + 8.
        return GetI32(shown, table + 4 * static_cast<size_t>(selected));
    };
    group += ce::Format(u"| |-Selected start: %d\r\n", slotValue(param::kLogoStart));
    group += ce::Format(u"| |-Selected size: %d\r\n", slotValue(param::kLogoSize));
    group += ce::Format(u"| |-Selected X size: %d\r\n", slotValue(param::kLogoWidth));
    group += ce::Format(u"| |-Selected Y size: %d\r\n", slotValue(param::kLogoHeight));
    group += ce::Format(u"| |-Selected depth: %d\r\n", slotValue(param::kLogoDepth));
    return group;
}

ce::WString ProductionGroup(const hwid::ParameterBuffer& shown) {
    hwid::ExtendedProduction production = hwid::ReadExtendedProduction(shown);
    ce::WString group = u"|-Produktion params\r\n";
    group += ce::Format(u"| |-Variante: 0x%X\r\n", GetU32(shown, param::kProductionVariant));
    group += u"|-Produktion params ext\r\n";
    // An empty serial text prints as 0.
    if (!production.serialText.empty())
        group += ce::Format(u"| |-Extended Serialnumber: %d %d %s\r\n", production.numberA,
                            production.numberB, production.serialText);
    else
        group +=
            ce::Format(u"| |-Extended Serialnumber: %d %d 0\r\n", production.numberA, production.numberB);
    if (production.serialLetter)
        group += ce::Format(u"| |----------------------: %c %d %d\r\n", production.serialLetter,
                            production.serialC, production.serialD);
    else
        group +=
            ce::Format(u"| |----------------------: 0 %d %d\r\n", production.serialC, production.serialD);
    group += VersionLine(production.version1);
    group += VersionLine(production.version2);
    group += ce::Format(u"| |----------------------: %d\r\n", production.numberE);
    group += VersionLine(production.version3);
    group += ce::Format(u"| |-Version additional software: %s\r\n",
                        hwid::GetText(shown, param::kAddSwVersion, param::kAddSwVersionLength));
    group += ce::Format(u"| |-Start address add sw: %X\r\n", GetU32(shown, param::kAddSwStart));
    group += ce::Format(u"| |-Size add sw: %d\r\n", GetI32(shown, param::kAddSwSize));
    group += ce::Format(u"| |-Version additional software2: %s\r\n",
                        hwid::GetText(shown, param::kAddSw2Version, param::kAddSw2VersionLength));
    return group;
}

ce::WString DisplayGroup() {
    return ce::Format(u"Display x size: %d\r\n", ce::ScreenWidth()) +
           ce::Format(u"Display y size: %d\r\n", ce::ScreenHeight()) +
           ce::Format(u"Bits per Pixel: %d\r\n", ce::DisplayBitsPerPixel());
}

// UTF-16 little-endian without a byte order mark.
void WriteReportFile(const ce::WString& path, const ce::WString& report) {
    // Each UTF-16 unit goes out low byte first: u'A', which is 0x0041, becomes 0x41 then 0x00.
    std::string bytes;
    bytes.reserve(report.size() * 2);
    for (char16_t c : report) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    ce::File file(path, ce::OpenMode::CreateAlways);
    // When the file cannot be created the report is not stored, but the caller still gets the
    // text.
    if (file.IsOpen()) file.Write(bytes.data(), bytes.size());
}

// The serial text names a file: a folder separator in it must not lead elsewhere.
ce::WString FileNamePart(ce::WString text) {
    // For example, 12/34:5 becomes 12_34_5.
    for (char16_t& c : text)
        if (c == u'\\' || c == u'/' || c == u':') c = u'_';
    return text;
}

ce::WString CopyName(const ce::WString& stickRoot, const hwid::ExtendedProduction& production) {
    ce::SystemTime now = ce::GetLocalTime();
    // The serial text decides first, then the letter, which of the three name formats is used.
    if (production.serialText.empty())
        return ce::Format(kCopyUnknownFormat, stickRoot, now.year, now.month, now.day, now.hour, now.minute,
                          now.second);
    ce::WString serial = FileNamePart(production.serialText);
    if (!production.serialLetter)
        return ce::Format(kCopyWithoutLetterFormat, stickRoot, serial, production.serialC, production.serialD,
                          now.year, now.month, now.day, now.hour, now.minute, now.second);
    return ce::Format(kCopyFormat, stickRoot, serial, production.serialLetter, production.serialC,
                      production.serialD, now.year, now.month, now.day, now.hour, now.minute, now.second);
}

// Fills production as a side effect for CopyName. When the BIOS library does not load, production
// keeps its default, the report is only the display group, and extra is left out.
ce::WString ComposeReport(const char16_t* extra, hwid::ExtendedProduction& production) {
    ce::Library library(hwid::kBiosLibraryName);
    if (!library.IsLoaded()) {
        ce::DebugOutput(hwid::kCantLoadBiosText);
        return DisplayGroup();
    }
    hwid::BiosFunctions bios = hwid::LookUpBiosFunctions(library);
    // It is called, when exported, before the parameter block is read; its absence is only logged.
    if (bios.biosInit)
        bios.biosInit();
    else
        ce::DebugOutput(hwid::kNoBiosInitText);

    hwid::ParameterBuffer shown;
    int32_t storedVersion = hwid::ReadParameterBlock(shown);
    // storedVersion is taken before this conversion, while production and all the groups read the
    // converted buffer.
    hwid::ConvertParameterBlockForDisplay(shown);
    production = hwid::ReadExtendedProduction(shown);

    ce::WString report = BiosGroup(bios);
    // A null extra adds nothing; otherwise it sits between the BIOS group and the parameter
    // groups.
    if (extra) report += extra;
    report += ParameterGroups(shown, storedVersion);
    if (static_cast<uint32_t>(storedVersion) > kLastVersionWithoutProduction)
        report += ProductionGroup(shown);
    report += DisplayGroup();
    return report;
}

ce::WString MakeReport(const char16_t* extra) {
    hwid::ExtendedProduction production;
    ce::WString report = ComposeReport(extra, production);
    ce::WString stickRoot = StickRoot();
    ce::WString reportFile = ce::Format(kReportFileFormat, stickRoot);
    // The main report file is written first because the dated copy is made from that file, not
    // from the text.
    WriteReportFile(reportFile, report);
    ce::WString copy = CopyName(stickRoot, production);
    // The folder is created before the copy. Neither result is checked, so an existing folder does
    // not stop the copy.
    ce::CreateDirectory(ce::Format(kInfoFolderFormat, stickRoot));
    ce::CopyFile(reportFile, copy, false);
    return report;
}

}  // namespace

}  // namespace flashworker

extern "C" {

char16_t* fnKVRIMInstDll_Info(const char16_t* extra) {
    try {
        ce::WString report = flashworker::MakeReport(extra);
        // The copy includes the terminating zero and comes from malloc, which
        // fnKVRIMInstDll_FreeInfo releases with the matching free.
        auto* text = static_cast<char16_t*>(std::malloc((report.size() + 1) * sizeof(char16_t)));
        if (!text) return nullptr;
        std::memcpy(text, report.c_str(), (report.size() + 1) * sizeof(char16_t));
        return text;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// A null report is allowed, since free does nothing on null.
void fnKVRIMInstDll_FreeInfo(char16_t* report) { std::free(report); }

}  // extern "C"
