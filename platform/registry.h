// The registry under the current user, kept in <state>/registry.ini (a section per key).
#pragma once
#include <optional>

#include "platform/text.h"

namespace ce {

bool RegistryKeyExists(WStringView key);
std::optional<WString> RegistryValue(WStringView key, WStringView name);
bool SetRegistryValue(WStringView key, WStringView name, WStringView value);
bool DeleteRegistryKey(WStringView key);

}  // namespace ce
