/*
 * Checks the hardware-identifier lookup and the reading of hardware information against a
 * simulated terminal. The identifier tests call HardwareIdentifierFor directly with a BiosText,
 * which is either null or holds text, and a form number. The ReadHardwareInfo tests build a
 * SimulatedTerminal from a profile plus overrides, call the reader, then compare the filled fields
 * and the terminal's debug log. The GetHardwareIdentifier test relies on being the first caller in
 * the process, which holds here because no other test in this file calls it.
 */
#include "hwid/hardware_info.h"

#include <gtest/gtest.h>

#include "platform/text.h"
#include "tests/hwid/simulated_terminal.h"

namespace {

using hwid::BiosText;
using hwid::HardwareInfo;

// Gives "<null>" for an empty BiosText, so a null identifier and an empty one show up differently
// when a check fails.
std::string U8(const hwid::BiosText& text) { return text ? ce::ToUtf8(*text) : "<null>"; }

// One input identifier and the three forms expected for it; three empty strings mean that no row
// of the table matched.
struct IdentifierRow {
    const char* textIdentifier;  // null: a BIOS without GetInfo
    const char* version;
    const char* spaced;
    const char* underscore;
};

// The null identifier and "KV_RIM" give the same forms. "KV_RIM_3 VM 2" and "KV_RIM_3 VMX" fall to
// the VM row, while "KV_RIM_3 QX2" and a trailing blank match nothing.
TEST(IdentifierTable, GivesTheThreeFormsOfTheFirstMatchingRow) {
    const IdentifierRow rows[] = {
        {nullptr, "BIOS (v3.2.", "KV_RIM", "KV_RIM_2"},
        {"KV_RIM", "BIOS (v3.2.", "KV_RIM", "KV_RIM_2"},
        {"KV_RIM_3 P_CONTROL", "VERSION: KV-RIM3", "KV_RIM_3 P_CONTROL", "KV_RIM_3_P_CONTROL"},
        {"KV_RIM_3 CODESYS", "VERSION: KV-RIM3", "KV_RIM_3 CODESYS", "KV_RIM_3_CODESYS"},
        {"KV_RIM_3 QX", "VERSION: KV-RIM3", "KV_RIM_3 QX", "KV_RIM_3_QX"},
        {"KV_RIM_3 VM", "VERSION: VM", "KV_RIM_3 VM", "KV_RIM_3_VM"},
        {"KV_RIM_3 VM 2", "VERSION: VM", "KV_RIM_3 VM", "KV_RIM_3_VM"},
        {"KV_RIM_3 VMX", "VERSION: VM", "KV_RIM_3 VM", "KV_RIM_3_VM"},
        {"KV_RIM_1N VM", "VERSION: KV-RIM1N", "KV_RIM_1N VM", "KV_RIM_1N_VM"},
        {"KV_RIM_1N VM rev B", "VERSION: KV-RIM1N", "KV_RIM_1N VM", "KV_RIM_1N_VM"},
        {"KV_RIM_1N QX", "VERSION: KV-RIM1N", "KV_RIM_1N QX", "KV_RIM_1N_QX"},
        {"KV_RIM_1N CODESYS", "VERSION: KV-RIM1N", "KV_RIM_1N CODESYS", "KV_RIM_1N_CODESYS"},
        // Rows with "equals" take nothing that goes on, and every comparison is case-sensitive.
        {"KV_RIM_3 QX2", "", "", ""},
        {"KV_RIM_1N QX ", "", "", ""},
        {"KV_RIM_3", "", "", ""},
        {"KV_RIM_3 V", "", "", ""},
        {"kv_rim_3 vm", "", "", ""},
        {"KV_RIM_2", "", "", ""},
        {"", "", "", ""},
    };
    for (const IdentifierRow& row : rows) {
        // A null pointer becomes an empty BiosText, so the case of a BIOS without GetInfo stays
        // separate from the "" row.
        BiosText identifier = row.textIdentifier ? BiosText(ce::FromUtf8(row.textIdentifier)) : BiosText();
        SCOPED_TRACE(row.textIdentifier ? row.textIdentifier : "<null>");
        EXPECT_EQ(ce::ToUtf8(hwid::HardwareIdentifierFor(identifier, hwid::HwTextVersion)), row.version);
        EXPECT_EQ(ce::ToUtf8(hwid::HardwareIdentifierFor(identifier, hwid::HwTextSpaced)), row.spaced);
        EXPECT_EQ(ce::ToUtf8(hwid::HardwareIdentifierFor(identifier, hwid::HwTextUnderscore)),
                  row.underscore);
    }
}

// Form numbers outside the three named forms give empty text, both for a known identifier and for
// a null one.
TEST(IdentifierTable, UnknownFormsGiveTheEmptyText) {
    for (int32_t form : {3, -1, 100}) {
        EXPECT_EQ(hwid::HardwareIdentifierFor(ce::WString(u"KV_RIM_3 VM"), form), u"") << form;
        EXPECT_EQ(hwid::HardwareIdentifierFor(BiosText(), form), u"") << form;
    }
}

// The overrides set a hardware-info value and customer slot 3. The escaped 0x80 byte in that slot
// checks how customer bytes are widened. The remaining expected texts and numbers come from the
// named profile.
TEST(ReadHardwareInfo, CopiesWhatTheBiosLibraryAndTheParameterBlockReport) {
    SimulatedTerminal terminal("KV_RIM_3_VM", "bios.hw_info=0x100;bios.customer.3=\\x80x");
    HardwareInfo info;
    ASSERT_EQ(hwid::ReadHardwareInfo(&info, nullptr, 1), 1);
    EXPECT_EQ(U8(info.textIdentifier), "KV_RIM_3 VM");
    EXPECT_EQ(U8(info.info33), "KV-RIM3 VM Rev. C");
    EXPECT_EQ(U8(info.info0), "Windows CE 6.0 R3 (Build 3122)");
    EXPECT_EQ(U8(info.info18), "FPGA V1.06");
    EXPECT_EQ(U8(info.info32), "KR3VM04711A07300");
    EXPECT_EQ(U8(info.info50), "Bootloader V1.11");
    EXPECT_EQ(U8(info.hwFlag0Text), "not plugged");
    EXPECT_EQ(U8(info.hwFlag8Text), "plugged at startup");
    EXPECT_EQ(U8(info.customerData[0]), "KORVANE");
    // Customer data bytes are widened as signed characters.
    EXPECT_EQ(info.customerData[3], ce::WString(u"\xFF80x"));
    EXPECT_EQ(info.displayBaseAddress, 0xA3F00000u);
    EXPECT_EQ(info.paramVersion, 8);
    EXPECT_EQ(info.screenWidth, 800);
    EXPECT_EQ(info.screenHeight, 480);
    EXPECT_EQ(info.bitsPerPixel, 16);
}

// The stale value in info16 shows that ReadHardwareInfo empties the fields it cannot fill rather
// than leaving old contents. With this profile only info0 is filled, taken from the version-string
// override.
TEST(ReadHardwareInfo, OlderBiosWithoutGetInfoGivesTheVersionStringOnly) {
    SimulatedTerminal terminal("OLD_BIOS", "bios.version_string=Windows CE 5.0");
    HardwareInfo info;
    info.info16 = ce::WString(u"stale");
    ASSERT_EQ(hwid::ReadHardwareInfo(&info, nullptr, 0), 1);
    EXPECT_FALSE(info.textIdentifier);
    EXPECT_FALSE(info.info33);
    EXPECT_FALSE(info.info16);
    EXPECT_FALSE(info.customerData[0]);
    EXPECT_FALSE(info.hwFlag0Text);
    EXPECT_EQ(U8(info.info0), "Windows CE 5.0");
}

// Both failure rows return 0, yet paramVersion and screenWidth are already set. So the block and
// display fields are read before the library is loaded, and each failure writes its own exact text
// to the debug log.
TEST(ReadHardwareInfo, MissingLibraryOrInitFailsAfterTheBlockAndDisplayFields) {
    struct Row {
        const char* overrides;
        const char* debugText;
    };
    const Row rows[] = {
        {"bios.present=0", "Can't load Library \"bios.dll\""},
        {"bios.init=0", "Can't get proc adress of \"bios_init\"!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.overrides);
        SimulatedTerminal terminal("KV_RIM_3_VM", row.overrides);
        HardwareInfo info;
        EXPECT_EQ(hwid::ReadHardwareInfo(&info, nullptr, 1), 0);
        EXPECT_EQ(info.paramVersion, 8);
        EXPECT_EQ(info.screenWidth, 800);
        EXPECT_FALSE(info.textIdentifier);
        EXPECT_NE(terminal.DebugLog().find(row.debugText), std::string::npos);
    }
}

// When a version pointer is passed, the call succeeds without the library. It writes the override
// version 4 both to the pointer and to paramVersion, leaves screenWidth at 0 and logs no library
// failure. With a null pointer, as at 214, the width is filled.
TEST(ReadHardwareInfo, VersionOnlyCallSucceedsWithoutTheLibrary) {
    SimulatedTerminal terminal("KV_RIM_3_VM", "bios.present=0;parameter.version=4");
    HardwareInfo info;
    int32_t version = 0;
    EXPECT_EQ(hwid::ReadHardwareInfo(&info, &version, 1), 1);
    EXPECT_EQ(version, 4);
    EXPECT_EQ(info.paramVersion, 4);
    EXPECT_EQ(info.screenWidth, 0);
    EXPECT_EQ(terminal.DebugLog().find("Can't load Library"), std::string::npos);
}

// The first call reads the identifier and logs both the text identifier and the form it handed
// out. Form 3 logs an empty output.
TEST(GetHardwareIdentifier, IsReadOnceAndKeptForTheProcess) {
    {
        SimulatedTerminal terminal("KV_RIM_1N_QX");
        EXPECT_EQ(hwid::GetHardwareIdentifier(hwid::HwTextUnderscore), u"KV_RIM_1N_QX");
        EXPECT_NE(terminal.DebugLog().find("Text Identifier KV_RIM_1N QX, ausgegeben KV_RIM_1N_QX!"),
                  std::string::npos);
        EXPECT_EQ(hwid::GetHardwareIdentifier(3), u"");
        EXPECT_NE(terminal.DebugLog().find("Text Identifier KV_RIM_1N QX, ausgegeben !"), std::string::npos);
    }
    // Once the first terminal is gone, a terminal with another profile still yields the KV_RIM_1N
    // forms, because the identifier from the first read is kept.
    SimulatedTerminal other("KV_RIM_3_VM");
    EXPECT_EQ(hwid::GetHardwareIdentifier(hwid::HwTextSpaced), u"KV_RIM_1N QX");
    EXPECT_EQ(hwid::GetHardwareIdentifier(hwid::HwTextVersion), u"VERSION: KV-RIM1N");
}

}  // namespace
