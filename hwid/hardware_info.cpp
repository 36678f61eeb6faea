/*
 * Gathers the terminal's hardware description into a HardwareInfo: the logo table from the
 * parameter block, the screen geometry, and texts asked of bios.dll through its looked-up
 * functions. ReadHardwareInfo reads the parameter block first, so a caller that wants only its
 * version gets it without loading the library. The BIOS text identifier picks one of three name
 * forms from a first-match table. A BIOS without GetInfo gets a fixed set of forms instead.
 * GetHardwareIdentifier keeps one ReadHardwareInfo result per process and maps it through that
 * table.
 */
#include "hwid/hardware_info.h"

#include "hwid/bios_library.h"
#include "hwid/parameter_block.h"
#include "platform/debug.h"
#include "platform/terminal.h"

namespace hwid {

namespace {

constexpr char16_t kPluggedText[] = u"plugged at startup";
constexpr char16_t kNotPluggedText[] = u"not plugged";
constexpr uint32_t kHwFlag0 = 0x1;
constexpr uint32_t kHwFlag8 = 0x100;
constexpr int32_t kCustomerDataCount = 4;
constexpr char16_t kIdentifierDebugText[] = u"Text Identifier %s, ausgegeben %s!\r\n";

enum class Match { Equals, StartsWith };

// forms is indexed by the form argument that HardwareIdentifierFor has range-checked.
struct IdentifierRow {
    Match match;
    const char16_t* test;
    const char16_t* forms[3];  // HwTextVersion, HwTextSpaced, HwTextUnderscore
};

// The first row that matches the BIOS's text identifier decides.
constexpr IdentifierRow kIdentifierTable[] = {
    {Match::Equals,
     u"KV_RIM_3 P_CONTROL",
     {u"VERSION: KV-RIM3", u"KV_RIM_3 P_CONTROL", u"KV_RIM_3_P_CONTROL"}},
    {Match::Equals, u"KV_RIM_3 CODESYS", {u"VERSION: KV-RIM3", u"KV_RIM_3 CODESYS", u"KV_RIM_3_CODESYS"}},
    {Match::Equals, u"KV_RIM_3 QX", {u"VERSION: KV-RIM3", u"KV_RIM_3 QX", u"KV_RIM_3_QX"}},
    {Match::StartsWith, u"KV_RIM_3 VM", {u"VERSION: VM", u"KV_RIM_3 VM", u"KV_RIM_3_VM"}},
    {Match::StartsWith, u"KV_RIM_1N VM", {u"VERSION: KV-RIM1N", u"KV_RIM_1N VM", u"KV_RIM_1N_VM"}},
    {Match::Equals, u"KV_RIM", {u"BIOS (v3.2.", u"KV_RIM", u"KV_RIM_2"}},
    {Match::Equals, u"KV_RIM_1N QX", {u"VERSION: KV-RIM1N", u"KV_RIM_1N QX", u"KV_RIM_1N_QX"}},
    {Match::Equals, u"KV_RIM_1N CODESYS", {u"VERSION: KV-RIM1N", u"KV_RIM_1N CODESYS", u"KV_RIM_1N_CODESYS"}},
};
// A BIOS without GetInfo is the oldest family member.
constexpr const char16_t* kOldBiosForms[3] = {u"BIOS (v3.2.", u"KV_RIM", u"KV_RIM_2"};

// StartsWith compares only the identifier's first test.size() characters, and substr clamps a
// shorter identifier. So "KV_RIM_3" fails against "KV_RIM_3 VM", while "KV_RIM_3 VM2" matches it.
bool RowMatches(const IdentifierRow& row, ce::WStringView identifier) {
    ce::WStringView test(row.test);
    if (row.match == Match::Equals) return identifier == test;
    return identifier.substr(0, test.size()) == test;
}

// A null reply from the BIOS becomes an unset BiosText rather than an empty string. A null text
// identifier therefore later counts as an old BIOS.
BiosText Copy(const char16_t* text) { return text ? BiosText(ce::WString(text)) : BiosText(); }
BiosText CopyNarrow(const char* text) { return text ? BiosText(ce::WidenSigned(text)) : BiosText(); }
// Each bit picks one of two fixed texts. For example, flags 0x101 reports both bit 0 and bit 8 as
// plugged.
BiosText FlagText(uint32_t flags, uint32_t bit) {
    return ce::WString(flags & bit ? kPluggedText : kNotPluggedText);
}

// Each per-slot table lies in the block as consecutive 4-byte values. Slot 2's start therefore
// sits at kLogoStart + 8.
void CopyLogoTable(const ParameterBuffer& block, HardwareInfo& info) {
    info.logoSelected = GetI32(block, param::kLogoSelected);
    for (size_t slot = 0; slot < param::kLogoSlots; ++slot) {
        info.logoStart[slot] = GetU32(block, param::kLogoStart + 4 * slot);
        info.logoSize[slot] = GetU32(block, param::kLogoSize + 4 * slot);
        info.logoWidth[slot] = GetU32(block, param::kLogoWidth + 4 * slot);
        info.logoHeight[slot] = GetU32(block, param::kLogoHeight + 4 * slot);
        info.logoDepth[slot] = GetU32(block, param::kLogoDepth + 4 * slot);
    }
}

// Without GetInfo, only the version text can be had, through GetVersionString. Every other text is
// cleared.
void ReadBiosTexts(const BiosFunctions& bios, HardwareInfo& info) {
    if (!bios.getInfo) {
        info.textIdentifier.reset();
        info.info33.reset();
        info.info0 = bios.getVersionString ? Copy(bios.getVersionString()) : BiosText();
        for (BiosText* text :
             {&info.info16, &info.info18, &info.info32, &info.info34, &info.info35, &info.info48,
              &info.info49, &info.info50, &info.hwFlag0Text, &info.hwFlag8Text})
            text->reset();
        for (BiosText& customer : info.customerData) customer.reset();
        return;
    }
    const std::pair<int32_t, BiosText*> selectors[] = {{kInfoTextIdentifier, &info.textIdentifier},
                                                       {kInfoHardware, &info.info33},
                                                       {kInfoVersion, &info.info0},
                                                       {kInfo16, &info.info16},
                                                       {kInfo18, &info.info18},
                                                       {kInfoSerialNumber, &info.info32},
                                                       {kInfo34, &info.info34},
                                                       {kInfoSerialData, &info.info35},
                                                       {kInfoLogoCode, &info.info48},
                                                       {kInfo49, &info.info49},
                                                       {kInfo50, &info.info50}};
    // Selectors are asked in the table's order, text identifier first. Each null reply leaves its
    // field unset.
    for (const auto& [selector, field] : selectors) *field = Copy(bios.getInfo(selector));
    // Flag texts and customer data are set only when their functions exist. Otherwise these fields
    // keep whatever the caller's HardwareInfo already held.
    if (bios.getHWInfo) {
        uint32_t flags = bios.getHWInfo();
        info.hwFlag0Text = FlagText(flags, kHwFlag0);
        info.hwFlag8Text = FlagText(flags, kHwFlag8);
    }
    if (bios.getCustomerData) {
        for (int32_t index = 0; index < kCustomerDataCount; ++index)
            info.customerData[static_cast<size_t>(index)] = CopyNarrow(bios.getCustomerData(index));
    }
}

}  // namespace

// Returns 0 for a null info, a missing library or a missing bios_init, and 1 otherwise. On the
// failing library paths, the logo table and screen fields are already filled. When versionOut is
// given, only paramVersion is read and 1 is returned before the library is touched.
int ReadHardwareInfo(HardwareInfo* info, int32_t* versionOut, uint8_t initBios) {
    if (!info) return 0;
    ParameterBuffer block;
    info->paramVersion = ReadParameterBlock(block);
    if (versionOut) {
        *versionOut = info->paramVersion;
        return 1;
    }
    CopyLogoTable(block, *info);
    info->screenWidth = ce::ScreenWidth();
    info->screenHeight = ce::ScreenHeight();
    info->bitsPerPixel = ce::DisplayBitsPerPixel();

    ce::Library library(kBiosLibraryName);
    if (!library.IsLoaded()) {
        ce::DebugOutput(kCantLoadBiosText);
        return 0;
    }
    BiosFunctions bios = LookUpBiosFunctions(library);
    if (!bios.biosInit) {
        ce::DebugOutput(kNoBiosInitText);
        return 0;
    }
    // bios_init runs only when initBios is exactly 1; any other value skips it.
    if (initBios == 1) bios.biosInit();
    if (bios.getDisplayBaseAddress) info->displayBaseAddress = bios.getDisplayBaseAddress();
    ReadBiosTexts(bios, *info);
    return 1;
}

// A form outside HwTextVersion..HwTextUnderscore, or an identifier that matches no row, gives an
// empty text. For example, "KV_RIM_3 VM2" with HwTextUnderscore fails the three Equals rows and
// returns "KV_RIM_3_VM" from the fourth.
ce::WString HardwareIdentifierFor(const BiosText& textIdentifier, int32_t form) {
    if (form < HwTextVersion || form > HwTextUnderscore) return {};
    if (!textIdentifier) return kOldBiosForms[form];
    for (const IdentifierRow& row : kIdentifierTable)
        if (RowMatches(row, *textIdentifier)) return row.forms[form];
    return {};
}

ce::WString GetHardwareIdentifier(int32_t form) {
    // Filled once per process: the terminal does not change while a program runs.
    static HardwareInfo cachedInfo;
    static bool cacheFilled = false;
    // The cache is marked filled even when ReadHardwareInfo returns 0, so a failed read is never
    // retried. Its initBios of 0 means bios_init is never called from here.
    if (!cacheFilled) {
        cachedInfo = HardwareInfo();
        ReadHardwareInfo(&cachedInfo, nullptr, 0);
        cacheFilled = true;
    }
    ce::WString chosen = HardwareIdentifierFor(cachedInfo.textIdentifier, form);
    if (cachedInfo.textIdentifier) ce::DebugPrint(kIdentifierDebugText, *cachedInfo.textIdentifier, chosen);
    return chosen;
}

}  // namespace hwid
