// The registry under the current user, kept in <state>/registry.ini (a section per key). Key paths and value
// names are matched without case; a key exists when it or a key below it has a section. Each start of the
// terminal adds the keys that the profile's registry.keys names (";"-separated) when they are missing.
#pragma once
#include <optional>

#include "platform/text.h"

namespace ce {

bool RegistryKeyExists(WStringView key);
std::optional<WString> RegistryValue(WStringView key, WStringView name);
bool SetRegistryValue(WStringView key, WStringView name, WStringView value);
bool DeleteRegistryKey(WStringView key);

}  // namespace ce
