/*
 * Checks registry keys and values for the current user. Key and value names match in any case, and
 * setting a value also creates the parents of its key. Deleting a key removes its subkeys. Keys
 * listed in the profile's registry.keys exist after a reset, and values written there survive
 * later resets.
 */
#include "platform/registry.h"

#include "terminal_fixture.h"

namespace {

class Registry : public kvtest::TerminalTest {};

TEST_F(Registry, ValuesAndKeysUnderTheCurrentUser) {
    EXPECT_FALSE(ce::RegistryKeyExists(u"Software\\Brevik\\Wayplot"));
    // A value with '=' and CR/LF, and a name with brackets and '=', must come back unchanged.
    ASSERT_TRUE(ce::SetRegistryValue(u"Software\\Brevik\\Wayplot", u"Path", u"\\NandFlash\\a=b\r\nc"));
    ASSERT_TRUE(ce::SetRegistryValue(u"Software\\Brevik\\Wayplot", u"[odd]=name", u"1"));
    EXPECT_TRUE(ce::RegistryKeyExists(u"software\\BREVIK\\wayplot"));
    EXPECT_TRUE(ce::RegistryKeyExists(u"Software\\Brevik"));
    // A prefix of a key name is not a key.
    EXPECT_FALSE(ce::RegistryKeyExists(u"Software\\Brev"));
    EXPECT_EQ(ce::RegistryValue(u"SOFTWARE\\Brevik\\Wayplot", u"path"), u"\\NandFlash\\a=b\r\nc");
    EXPECT_EQ(ce::RegistryValue(u"Software\\Brevik\\Wayplot", u"[odd]=name"), u"1");
    EXPECT_EQ(ce::RegistryValue(u"Software\\Brevik\\Wayplot", u"missing"), std::nullopt);

    EXPECT_TRUE(ce::DeleteRegistryKey(u"Software\\Brevik"));
    EXPECT_FALSE(ce::RegistryKeyExists(u"Software\\Brevik\\Wayplot"));
    // Deleting a key that is already gone fails.
    EXPECT_FALSE(ce::DeleteRegistryKey(u"Software\\Brevik"));
}

TEST_F(Registry, KeysNamedByTheProfileExistAtStart) {
    setenv("KVRIM_SET", "registry.keys=Software\\Brevik\\Wayplot;Software\\Other", 1);
    ce::ResetTerminal();
    EXPECT_TRUE(ce::RegistryKeyExists(u"Software\\Brevik\\Wayplot"));
    EXPECT_TRUE(ce::RegistryKeyExists(u"Software\\Other"));
    ASSERT_TRUE(ce::SetRegistryValue(u"Software\\Other", u"kept", u"yes"));
    // A second reset keeps the value written before it.
    ce::ResetTerminal();
    EXPECT_EQ(ce::RegistryValue(u"Software\\Other", u"kept"), u"yes");
}

}  // namespace
