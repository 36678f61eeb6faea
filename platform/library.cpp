// Libraries loaded by name: the terminal's folders first (the running program's folder, \Windows), then the
// host folders that hold the system's own libraries.
#include "platform/library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/terminal.h"

namespace ce {
namespace {

bool IsFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The host library's other name: "KVinstaller.dll" is also found as "libKVinstaller.so".
std::string HostLibraryName(const std::string& name) {
    size_t dot = name.rfind('.');
    return "lib" + (dot == std::string::npos ? name : name.substr(0, dot)) + ".so";
}

// Files of a terminal folder, names matched without case: NAME itself, then lib<stem>.so.
void FindInTerminalFolder(WStringView folder, WStringView name, std::vector<std::string>& found) {
    for (const WString& candidate : {WString(name), FromUtf8(HostLibraryName(ToUtf8(name)))}) {
        WString path = WString(folder) + u"\\" + candidate;
        if (FileExists(path)) found.push_back(HostPath(path));
    }
}

void FindInHostFolder(const std::string& folder, const std::string& name, std::vector<std::string>& found) {
    for (const std::string& candidate : {name, HostLibraryName(name)}) {
        if (IsFile(folder + "/" + candidate)) found.push_back(folder + "/" + candidate);
    }
}

std::vector<std::string> HostFolders() {
    std::vector<std::string> folders;
    const char* list = std::getenv("KVRIM_LIB_PATH");
    std::string remaining = list ? list : "";
    while (!remaining.empty()) {
        size_t colon = remaining.find(':');
        if (colon != 0) folders.push_back(remaining.substr(0, colon));
        remaining = colon == std::string::npos ? std::string() : remaining.substr(colon + 1);
    }
    for (const std::string& folder : host::SystemFolders()) folders.push_back(folder);
    return folders;
}

// The host files that may be the library, in search order.
std::vector<std::string> Candidates(WStringView name) {
    std::vector<std::string> found;
    size_t slash = name.rfind(u'\\');
    if (slash != WStringView::npos) {
        FindInTerminalFolder(name.substr(0, slash), name.substr(slash + 1), found);
        return found;
    }
    WString program = ModuleFileName();
    size_t programSlash = program.rfind(u'\\');
    WString programFolder = program.substr(0, programSlash == WString::npos ? 0 : programSlash);
    for (const WString& folder : {programFolder, WString(u"\\Windows")})
        FindInTerminalFolder(folder, name, found);
    std::string plain = ToUtf8(name);
    for (const std::string& folder : HostFolders()) FindInHostFolder(folder, plain, found);
    return found;
}

}  // namespace

Library::~Library() { Free(); }

Library::Library(Library&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

Library& Library::operator=(Library&& other) noexcept {
    if (this != &other) {
        Free();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

bool Library::Load(WStringView name) {
    Free();
    // A file that is no library for this host (a terminal's own binary on the stick) does not hide a later
    // one.
    for (const std::string& path : Candidates(name)) {
        handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_) break;
    }
    if (!handle_) {
        SetLastError(kErrorModNotFound);
        return false;
    }
    return true;
}

void Library::Free() {
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
}

void* Library::Symbol(const char* name) const {
    void* symbol = handle_ && name ? ::dlsym(handle_, name) : nullptr;
    if (!symbol) SetLastError(handle_ ? kErrorProcNotFound : kErrorInvalidHandle);
    return symbol;
}

}  // namespace ce
