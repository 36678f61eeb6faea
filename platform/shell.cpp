// The shell's file operation on the terminal's file system.
#include "platform/shell.h"

#include <vector>

#include "platform/errors.h"
#include "platform/fs.h"

namespace ce {
namespace {

// Walks a list of zero-ended strings and stops at the empty string made by the second zero, or at
// once on a null list. Each step skips the string and its zero, so u"a\0bc\0\0" gives {"a", "bc"}.
// An empty entry inside the list ends it early.
std::vector<WString> PathList(const char16_t* list) {
    std::vector<WString> paths;
    while (list && *list) {
        WString path(list);
        list += path.size() + 1;
        paths.push_back(path);
    }
    return paths;
}

// The whole path when it has no backslash.
WString NameOf(WStringView path) {
    size_t slash = path.rfind(u'\\');
    return WString(slash == WStringView::npos ? path : path.substr(slash + 1));
}

// The size check keeps a lone "\\" as the root, and "\\Dir\\\\" becomes "\\Dir".
WString WithoutTrailingSlash(WString path) {
    while (path.size() > 1 && path.back() == u'\\') path.pop_back();
    return path;
}

// Creates the folder and every missing parent; true when it exists afterwards.
bool MakeFolders(const WString& folder) {
    if (DirectoryExists(folder)) return true;
    // The check slash > 0 stops the recursion at a top-level folder such as "\\A", whose parent
    // would be the empty string.
    size_t slash = folder.rfind(u'\\');
    if (slash != WString::npos && slash > 0 && !MakeFolders(folder.substr(0, slash))) return false;
    // A create that fails while the folder exists afterwards still counts as success.
    return CreateDirectory(folder) || DirectoryExists(folder);
}

// Copies every entry even after a failure and returns the first error seen, or success.
uint32_t CopyTree(const WString& source, const WString& target) {
    if (!MakeFolders(target)) return GetLastError();
    uint32_t failure = kErrorSuccess;
    for (const FindData& entry : FindFiles(source + u"\\*")) {
        WString from = source + u"\\" + entry.name;
        WString to = target + u"\\" + entry.name;
        uint32_t error = kErrorSuccess;
        if ((entry.attributes & (kAttrDirectory | kAttrReparsePoint)) ==
            (kAttrDirectory | kAttrReparsePoint)) {
            continue;  // a linked folder may lead anywhere on the host, itself included: not copied
        }
        if (entry.attributes & kAttrDirectory) {
            error = CopyTree(from, to);
        } else {
            // A read-only copy from an earlier run would refuse to be replaced.
            if (FileExists(to)) SetFileAttributes(to, kAttrNormal);
            if (!CopyFile(from, to, false)) error = GetLastError();
        }
        // Only the first failure is kept, so later errors never overwrite it.
        if (failure == kErrorSuccess) failure = error;
    }
    return failure;
}

uint32_t CopyOne(const WString& source, const WString& destination) {
    uint32_t attributes = GetFileAttributes(source);
    if (attributes == kInvalidAttributes) return GetLastError();
    WString target = destination;
    // With source "\\A\\Data", an existing folder "\\B" becomes "\\B\\Data". An existing
    // "\\B\\Data" (case ignored) is merged into.
    if (DirectoryExists(destination) && !WEqualNoCase(NameOf(destination), NameOf(source)))
        target = destination + u"\\" + NameOf(source);
    if (attributes & kAttrDirectory) {
        // A tree copied into itself would never end.
        if (WEqualNoCase(target.substr(0, source.size()), source) &&
            (target.size() == source.size() || target[source.size()] == u'\\')) {
            return kErrorInvalidParameter;
        }
        return CopyTree(source, target);
    }
    return CopyFile(source, target, false) ? kErrorSuccess : GetLastError();
}

}  // namespace

// Only the copy operation is accepted. The error number is both returned and set as the last
// error, and 0 means every source was copied.
int SHFileOperation(ShFileOpStruct* operation) {
    if (!operation || operation->operation != kFileOpCopy) {
        SetLastError(kErrorInvalidParameter);
        return static_cast<int>(kErrorInvalidParameter);
    }
    std::vector<WString> sources = PathList(operation->from);
    std::vector<WString> destinations = PathList(operation->to);
    // The operation needs at least one source and exactly one destination.
    if (sources.empty() || destinations.size() != 1) {
        SetLastError(kErrorInvalidParameter);
        return static_cast<int>(kErrorInvalidParameter);
    }
    WString destination = WithoutTrailingSlash(destinations[0]);
    uint32_t failure = kErrorSuccess;
    for (const WString& source : sources) {
        uint32_t error = CopyOne(WithoutTrailingSlash(source), destination);
        // Every source is still tried after a failure, and the first error is the one reported.
        if (failure == kErrorSuccess) failure = error;
    }
    SetLastError(failure);
    return static_cast<int>(failure);
}

}  // namespace ce
