// Whether "-auto:FOLDER" starts a package on the stick. The installer leaves its list open when it does
// not (and then waits for a key for ever), so the front ends refuse such a folder before the run.
#pragma once
#include <string>

namespace pkgcheck {

// Why the installer would not start FOLDER from the stick mounted as \<stickName> of the booted terminal;
// empty when it starts it. Names a folder that differs only in case.
std::string AutoFolderRefusal(const std::string& stickName, const std::string& folder);

}  // namespace pkgcheck
