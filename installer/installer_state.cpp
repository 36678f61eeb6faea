/*
 * Works out the installer's start-up values from plain inputs: the stick root, the automatic
 * folder, the serial identifier and the terminal variant. State() gives every thread the one
 * shared InstallerState, which is built on its first call.
 */
#include "installer/installer_state.h"

#include "platform/clock.h"
#include "platform/format.h"

namespace installer {
namespace {

constexpr char16_t kAutoArgument[] = u"-auto:";
constexpr char16_t kUnknownSerial[] = u"unknown";
constexpr char16_t kSerialFormat[] = u"%s%c%02d%03d";

struct VariantRow {
    const char16_t* prefix;
    int variant;
};
constexpr VariantRow kVariantRows[] = {
    {u"KV_RIM_3 VM", 1},
    {u"KV_RIM_1N VM", 1},
    {u"KV_RIM_3 P_CONTROL", 2},
};

// Byte `index` of a block whose bytes lie two by two in the wide text's memory; 0 past its end.
uint8_t BlockByte(const ce::WString& block, size_t index) {
    // Element index / 2 holds byte 2k in its low half and byte 2k+1 in its high half, so index 5
    // is the high byte of element 2.
    if (index / 2 >= block.size()) return 0;
    return static_cast<uint8_t>(block[index / 2] >> (8 * (index % 2)));
}

// The serial characters name files and folders on the stick: a separator in them must not lead elsewhere.
char16_t FileNameCharacter(uint8_t byte) {
    return byte == '\\' || byte == '/' || byte == ':' ? u'_' : static_cast<char16_t>(byte);
}

}  // namespace

InstallerState& State() {
    static InstallerState state;
    return state;
}

ce::WString StickRootOf(ce::WStringView modulePath) {
    // Only one leading backslash is dropped, and the root ends at the last backslash. So
    // "\Harddisk\Sub\x.exe" gives "Harddisk\Sub", and a name with no backslash left gives an empty
    // text.
    if (!modulePath.empty() && modulePath.front() == u'\\') modulePath.remove_prefix(1);
    size_t last = modulePath.rfind(u'\\');
    if (last == ce::WStringView::npos) return {};
    return ce::WString(modulePath.substr(0, last));
}

ce::WString AutoFolderOf(ce::WStringView commandLine) {
    size_t found = commandLine.find(kAutoArgument);
    if (found == ce::WStringView::npos) return {};
    // Everything after the first "-auto:" is kept, so any text after the folder stays part of it.
    return ce::WString(commandLine.substr(found + ce::WStringView(kAutoArgument).size()));
}

ce::WString SerialIdentifierOf(const hwid::BiosText& serialBlock) {
    if (!serialBlock) return kUnknownSerial;
    ce::WString characters;
    // Bytes 2 to 11 are the characters, up to the first zero, and bytes 14 and 15 form a
    // little-endian number. Example: "AB12", byte 12 'X', byte 13 7, bytes 42 and 0 give
    // "AB12X07042".
    for (size_t index = 2; index < 12; ++index) {
        uint8_t byte = BlockByte(*serialBlock, index);
        if (byte == 0) break;
        characters.push_back(FileNameCharacter(byte));
    }
    if (characters.empty()) return kUnknownSerial;
    uint16_t number = static_cast<uint16_t>(BlockByte(*serialBlock, 14) | (BlockByte(*serialBlock, 15) << 8));
    return ce::Format(kSerialFormat, characters, static_cast<char16_t>(BlockByte(*serialBlock, 12)),
                      static_cast<int>(BlockByte(*serialBlock, 13)), static_cast<int>(number));
}

int VariantForIdentifier(ce::WStringView hardwareIdentifier) {
    int variant = 0;
    for (const VariantRow& row : kVariantRows) {
        ce::WStringView prefix(row.prefix);
        // Every row is tried, and a later match overwrites an earlier one. An identifier shorter
        // than a prefix never matches it, and no match leaves 0.
        if (hardwareIdentifier.substr(0, prefix.size()) == prefix) variant = row.variant;
    }
    return variant;
}

int VariantForDisplayType(int displayType, int variant) {
    if (displayType == 24 || displayType == 32) return 3;
    if (displayType == 23 || displayType == 25) return 4;
    return variant;
}

void FixLostClock() {
    ce::SystemTime now = ce::GetLocalTime();
    if (now.year >= 2009 && now.year < 2091) return;
    ce::SystemTime fixed = now;  // the day of the week stays as read
    fixed.year = 2009;
    fixed.month = 12;
    fixed.day = 1;
    fixed.hour = fixed.minute = fixed.second = fixed.milliseconds = 0;
    ce::SetLocalTime(fixed);
}

bool ProgramEnding() { return State().programEnding.load(); }

}  // namespace installer
