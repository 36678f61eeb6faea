// The terminal's file system on the host: "\" is <state>/fs, mounted folders (the stick) are host folders.
// Names are matched without case; attributes a host file cannot hold live in <state>/attributes.ini.
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "platform/errors.h"
#include "platform/host.h"
#include "platform/terminal.h"

namespace ce {
namespace {

constexpr uint32_t kStoredAttributes =
    kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive | kAttrInRom | kAttrRomModule;
constexpr uint32_t kWriteProtected = kAttrReadOnly | kAttrInRom | kAttrRomModule;

uint32_t ErrorFromErrno(int error) {
    switch (error) {
        case ENOENT:
            return kErrorFileNotFound;
        case ENOTDIR:
            return kErrorPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case EXDEV:
            return kErrorAccessDenied;
        case EEXIST:
            return kErrorAlreadyExists;
        case ENOTEMPTY:
            return kErrorDirNotEmpty;
        case ENOSPC:
        case EDQUOT:
            return kErrorDiskFull;
        case EBUSY:
        case ETXTBSY:
            return kErrorSharingViolation;
        case ENAMETOOLONG:
            return kErrorInvalidName;
        case EINVAL:
            return kErrorInvalidParameter;
        default:
            return kErrorWriteFault;
    }
}

template <class T>
T Fail(uint32_t code, T result) {
    SetLastError(code);
    return result;
}

// ---- mounts ----

struct MountPoint {
    WString name;
    std::string hostFolder;
};

std::mutex mountMutex;
std::vector<MountPoint> extraMounts;

WString MountName(WStringView folder) {
    while (!folder.empty() && folder.front() == u'\\') folder.remove_prefix(1);
    while (!folder.empty() && folder.back() == u'\\') folder.remove_suffix(1);
    return WString(folder);
}

std::vector<MountPoint> Mounts() {
    std::vector<MountPoint> all;
    {
        std::lock_guard<std::mutex> lock(mountMutex);
        all = extraMounts;
    }
    const TerminalContext& terminal = Terminal();
    if (!terminal.stickDir.empty()) all.push_back({terminal.stickName, terminal.stickDir});
    return all;
}

// ---- attributes kept beside the files ----

class AttributeStore {
  public:
    uint32_t Get(const std::string& host) {
        std::string file =
            StateFile("attributes.ini");  // before the lock: the first use may boot the terminal
        std::lock_guard<std::mutex> lock(mutex_);
        Load(file);
        auto found = attributes_.find(host);
        return found == attributes_.end() ? 0 : found->second;
    }
    void Set(const std::string& host, uint32_t attributes) {
        std::string file =
            StateFile("attributes.ini");  // before the lock: the first use may boot the terminal
        std::lock_guard<std::mutex> lock(mutex_);
        Load(file);
        attributes &= kStoredAttributes;
        auto found = attributes_.find(host);
        uint32_t old = found == attributes_.end() ? 0 : found->second;
        if (old == attributes) return;
        if (attributes == 0) {
            attributes_.erase(found);
        } else {
            attributes_[host] = attributes;
        }
        Save();
    }
    // Forgets a file or a folder and everything below it.
    void Remove(const std::string& host) { Rename(host, std::string()); }
    // Carries the attributes of a moved file or folder (and its contents) to the new place.
    void Rename(const std::string& from, const std::string& to) {
        if (from == to) return;
        std::string file =
            StateFile("attributes.ini");  // before the lock: the first use may boot the terminal
        std::lock_guard<std::mutex> lock(mutex_);
        Load(file);
        if (!to.empty()) Erase(to);  // what was left of an entry deleted outside the terminal
        std::map<std::string, uint32_t> moved;
        for (auto it = attributes_.begin(); it != attributes_.end();) {
            if (!Inside(it->first, from)) {
                ++it;
                continue;
            }
            if (!to.empty()) moved[to + it->first.substr(from.size())] = it->second;
            it = attributes_.erase(it);
            changed_ = true;
        }
        for (auto& entry : moved) attributes_[entry.first] = entry.second;
        if (changed_) Save();
    }

  private:
    static bool Inside(const std::string& path, const std::string& folder) {
        return path == folder || (path.size() > folder.size() &&
                                  path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
    }
    void Erase(const std::string& host) {
        for (auto it = attributes_.begin(); it != attributes_.end();) {
            if (Inside(it->first, host)) {
                it = attributes_.erase(it);
                changed_ = true;
            } else {
                ++it;
            }
        }
    }
    void Load(const std::string& file) {
        changed_ = false;
        struct stat info {};
        bool present = ::stat(file.c_str(), &info) == 0;
        if (file == file_ && present == present_ &&
            (!present || (info.st_size == size_ && info.st_mtim.tv_sec == stamp_.tv_sec &&
                          info.st_mtim.tv_nsec == stamp_.tv_nsec))) {
            return;
        }
        file_ = file;
        present_ = present;
        size_ = info.st_size;
        stamp_ = info.st_mtim;
        attributes_.clear();
        std::string text = present ? host::ReadWholeFile(file).value_or(std::string()) : std::string();
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            start = end + 1;
            size_t blank = line.find(' ');
            if (blank == std::string::npos) continue;
            attributes_[line.substr(blank + 1)] =
                static_cast<uint32_t>(std::strtoul(line.c_str(), nullptr, 16));
        }
    }
    void Save() {
        std::string text;
        for (auto& entry : attributes_) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%08X ", entry.second);
            text += hex + entry.first + "\n";
        }
        host::ReplaceFile(file_, text);
        struct stat info {};
        present_ = ::stat(file_.c_str(), &info) == 0;
        size_ = info.st_size;
        stamp_ = info.st_mtim;
        changed_ = false;
    }

    std::mutex mutex_;
    std::string file_;
    bool present_ = false;
    off_t size_ = 0;
    struct timespec stamp_ {};
    bool changed_ = false;
    std::map<std::string, uint32_t> attributes_;
};

AttributeStore& Attributes() {
    static AttributeStore store;
    return store;
}

// ---- path resolution ----

struct Resolved {
    bool valid = false;  // inside a mount and well formed; else the last error tells why
    std::string host;
    std::string parentHost;
    WString lastName;  // the last component as given
    bool exists = false;
    bool isFolder = false;
    bool parentExists = false;
    bool isRoot = false;  // "\" or a mount's folder: cannot be deleted or moved
    uint32_t MissingError() const { return parentExists ? kErrorFileNotFound : kErrorPathNotFound; }
};

// Characters that no name of the terminal's file system holds ("/" would also reach other host folders).
constexpr WStringView kForbiddenInNames(u"/:*?\"<>|\0", 9);

// Splits at backslashes; "." and empty components are skipped, ".." goes up but never above "\".
bool SplitPath(WStringView path, std::vector<WString>& components) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(u'\\', start);
        if (end == WStringView::npos) end = path.size();
        WStringView part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == u".") continue;
        if (part == u"..") {
            if (components.empty()) return Fail(kErrorPathNotFound, false);
            components.pop_back();
            continue;
        }
        if (part.find_first_of(kForbiddenInNames) != WStringView::npos) {
            return Fail(kErrorInvalidName, false);
        }
        components.emplace_back(part);
    }
    return true;
}

// The entry of a host folder whose name matches NAME without case, or empty.
std::string FindWithoutCase(const std::string& folder, const WString& name) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return {};
    while (dirent* entry = ::readdir(dir.get())) {
        if (WEqualNoCase(FromUtf8(entry->d_name), name)) return entry->d_name;
    }
    return {};
}

Resolved Resolve(WStringView path) {
    Resolved result;
    std::vector<WString> components;
    if (!SplitPath(path, components)) return result;
    std::string current = Terminal().stateDir + "/fs";
    size_t first = 0;
    if (!components.empty()) {
        for (const MountPoint& mount : Mounts()) {
            if (WEqualNoCase(mount.name, components[0])) {
                current = mount.hostFolder;
                first = 1;
                break;
            }
        }
    }
    result.valid = true;
    result.isRoot = first == components.size();
    struct stat info {};
    bool present = ::stat(current.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    result.parentExists = result.isRoot || present;
    for (size_t i = first; i < components.size(); ++i) {
        bool last = i + 1 == components.size();
        if (last) {
            result.parentHost = current;
            result.parentExists = present;
            result.lastName = components[i];
        }
        std::string name = ToUtf8(components[i]);
        if (present && ::stat((current + "/" + name).c_str(), &info) != 0) {
            std::string stored = FindWithoutCase(current, components[i]);
            if (!stored.empty()) name = stored;
        }
        current += "/" + name;
        present = present && ::stat(current.c_str(), &info) == 0 && (last || S_ISDIR(info.st_mode));
    }
    result.host = current;
    result.exists = present;
    result.isFolder = present && S_ISDIR(info.st_mode);
    return result;
}

uint32_t AttributesOf(const Resolved& r) {
    uint32_t stored = Attributes().Get(r.host);
    if (r.isFolder) return kAttrDirectory | stored;
    return stored ? stored : kAttrNormal;
}

// ---- wildcards ----

bool MatchWildcard(WStringView name, WStringView pattern) {
    size_t n = 0, p = 0, starP = WStringView::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || WToLower(pattern[p]) == WToLower(name[n]))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (starP != WStringView::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

// As on the terminal, "name.*" also matches "name" and "name." matches a name without an extension.
bool MatchesTerminalPattern(WStringView name, WStringView pattern) {
    if (MatchWildcard(name, pattern)) return true;
    bool dotless = name.find(u'.') == WStringView::npos;
    if (dotless && pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*") {
        return MatchWildcard(name, pattern.substr(0, pattern.size() - 2));
    }
    if (dotless && !pattern.empty() && pattern.back() == u'.') {
        return MatchWildcard(name, pattern.substr(0, pattern.size() - 1));
    }
    return false;
}

// ---- copying bytes ----

bool CopyBytes(int from, int to) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(kErrorReadFault, false);
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return Fail(errno == ENOSPC ? kErrorDiskFull : kErrorWriteFault, false);
            done += w;
        }
    }
}

bool CopyHostFile(const std::string& from, const std::string& to) {
    int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) return Fail(ErrorFromErrno(errno), false);
    struct stat info {};
    ::fstat(source, &info);
    int target = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (target < 0) {
        uint32_t error = ErrorFromErrno(errno);
        ::close(source);
        return Fail(error, false);
    }
    bool copied = CopyBytes(source, target);
    struct timespec times[2] = {info.st_atim, info.st_mtim};
    ::futimens(target, times);  // the copy keeps the time of last change, as on the terminal
    ::close(source);
    if (::close(target) != 0 && copied) copied = Fail(kErrorWriteFault, false);
    if (!copied) ::unlink(to.c_str());
    return copied;
}

}  // namespace

// ---- File ----

File::~File() { Close(); }

File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

bool File::Open(WStringView path, OpenMode mode) {
    Close();
    Resolved r = Resolve(path);
    if (!r.valid) return false;
    bool existing = mode == OpenMode::ReadExisting || mode == OpenMode::ReadWriteExisting;
    if (existing && !r.exists) return Fail(r.MissingError(), false);
    if (!existing && !r.parentExists) return Fail(kErrorPathNotFound, false);
    if (r.isFolder || (r.isRoot && !existing)) return Fail(kErrorAccessDenied, false);
    if (mode == OpenMode::CreateNew && r.exists) return Fail(kErrorFileExists, false);
    if (mode != OpenMode::ReadExisting && r.exists && (Attributes().Get(r.host) & kWriteProtected)) {
        return Fail(kErrorAccessDenied, false);
    }
    int flags = O_CLOEXEC;
    switch (mode) {
        case OpenMode::ReadExisting:
            flags |= O_RDONLY;
            break;
        case OpenMode::ReadWriteExisting:
            flags |= O_RDWR;
            break;
        case OpenMode::CreateAlways:
            flags |= O_RDWR | O_CREAT | O_TRUNC;
            break;
        case OpenMode::CreateNew:
            flags |= O_RDWR | O_CREAT | O_EXCL;
            break;
        case OpenMode::OpenAlways:
            flags |= O_RDWR | O_CREAT;
            break;
    }
    fd_ = ::open(r.host.c_str(), flags, 0644);
    if (fd_ < 0) return Fail(errno == EEXIST ? kErrorFileExists : ErrorFromErrno(errno), false);
    if (!r.exists) Attributes().Remove(r.host);  // a new file starts without attributes
    bool created = mode == OpenMode::CreateAlways || mode == OpenMode::OpenAlways;
    SetLastError(created && r.exists ? kErrorAlreadyExists : kErrorSuccess);
    return true;
}

bool File::Open(WStringView path, OpenMode mode, uint32_t attributes) {
    if (!Open(path, mode)) return false;
    uint32_t result = GetLastError();
    bool existed = result == kErrorAlreadyExists;
    if (mode == OpenMode::CreateAlways || mode == OpenMode::CreateNew ||
        (mode == OpenMode::OpenAlways && !existed)) {
        Attributes().Set(HostPath(path), attributes);
    }
    SetLastError(result);
    return true;
}

void File::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int64_t File::Size() const {
    struct stat info {};
    if (fd_ < 0) return Fail(kErrorInvalidHandle, int64_t{-1});
    if (::fstat(fd_, &info) != 0) return Fail(kErrorReadFault, int64_t{-1});
    return info.st_size;
}

size_t File::Read(void* buffer, size_t length) {
    if (fd_ < 0) return Fail(kErrorInvalidHandle, size_t{0});
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::read(fd_, static_cast<char*>(buffer) + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(kErrorReadFault, done);
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

size_t File::Write(const void* data, size_t length) {
    if (fd_ < 0) return Fail(kErrorInvalidHandle, size_t{0});
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::write(fd_, static_cast<const char*>(data) + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            return Fail(errno == ENOSPC  ? kErrorDiskFull
                        : errno == EBADF ? kErrorAccessDenied
                                         : kErrorWriteFault,
                        done);
        done += static_cast<size_t>(n);
    }
    return done;
}

bool File::Seek(int64_t offset) {
    if (fd_ < 0) return Fail(kErrorInvalidHandle, false);
    if (offset < 0) return Fail(kErrorInvalidParameter, false);
    return ::lseek(fd_, offset, SEEK_SET) >= 0 || Fail(kErrorInvalidParameter, false);
}

int64_t File::Tell() const {
    if (fd_ < 0) return Fail(kErrorInvalidHandle, int64_t{-1});
    return ::lseek(fd_, 0, SEEK_CUR);
}

bool File::Truncate() {
    int64_t position = Tell();
    if (position < 0) return false;
    return ::ftruncate(fd_, position) == 0 || Fail(ErrorFromErrno(errno), false);
}

// ---- folders and files ----

bool CreateDirectory(WStringView path) {
    Resolved r = Resolve(path);
    if (!r.valid) return false;
    if (r.exists) return Fail(kErrorAlreadyExists, false);
    if (!r.parentExists) return Fail(kErrorPathNotFound, false);
    if (::mkdir(r.host.c_str(), 0755) != 0) return Fail(ErrorFromErrno(errno), false);
    Attributes().Remove(r.host);
    return true;
}

bool RemoveDirectory(WStringView path) {
    Resolved r = Resolve(path);
    if (!r.valid) return false;
    if (!r.exists) return Fail(r.MissingError(), false);
    if (!r.isFolder) return Fail(kErrorDirectory, false);
    if (r.isRoot || (Attributes().Get(r.host) & kWriteProtected)) return Fail(kErrorAccessDenied, false);
    if (::rmdir(r.host.c_str()) != 0)
        return Fail(errno == EEXIST ? kErrorDirNotEmpty : ErrorFromErrno(errno), false);
    Attributes().Remove(r.host);
    return true;
}

bool DeleteFile(WStringView path) {
    Resolved r = Resolve(path);
    if (!r.valid) return false;
    if (!r.exists) return Fail(r.MissingError(), false);
    if (r.isFolder || (Attributes().Get(r.host) & kWriteProtected)) return Fail(kErrorAccessDenied, false);
    if (::unlink(r.host.c_str()) != 0) return Fail(ErrorFromErrno(errno), false);
    Attributes().Remove(r.host);
    return true;
}

bool CopyFile(WStringView from, WStringView to, bool failIfExists) {
    Resolved source = Resolve(from);
    if (!source.valid) return false;
    if (!source.exists) return Fail(source.MissingError(), false);
    if (source.isFolder) return Fail(kErrorAccessDenied, false);
    Resolved target = Resolve(to);
    if (!target.valid) return false;
    if (!target.parentExists) return Fail(kErrorPathNotFound, false);
    if (target.isFolder || target.isRoot) return Fail(kErrorAccessDenied, false);
    if (target.exists && failIfExists) return Fail(kErrorFileExists, false);
    if (target.exists && (Attributes().Get(target.host) & kWriteProtected))
        return Fail(kErrorAccessDenied, false);
    if (target.host == source.host) return Fail(kErrorSharingViolation, false);
    if (!CopyHostFile(source.host, target.host)) return false;
    Attributes().Remove(target.host);
    Attributes().Set(target.host, Attributes().Get(source.host) & ~(kAttrInRom | kAttrRomModule));
    SetLastError(kErrorSuccess);
    return true;
}

bool MoveFile(WStringView from, WStringView to) {
    Resolved source = Resolve(from);
    if (!source.valid) return false;
    if (!source.exists) return Fail(source.MissingError(), false);
    if (source.isRoot || (Attributes().Get(source.host) & (kAttrInRom | kAttrRomModule))) {
        return Fail(kErrorAccessDenied, false);
    }
    Resolved target = Resolve(to);
    if (!target.valid) return false;
    if (!target.parentExists) return Fail(kErrorPathNotFound, false);
    if (target.isRoot) return Fail(kErrorAccessDenied, false);
    std::string destination = target.host;
    if (target.exists) {
        // Only a change of the name's case may move onto the same entry.
        if (target.host != source.host) return Fail(kErrorAlreadyExists, false);
        destination = target.parentHost + "/" + ToUtf8(target.lastName);
    }
    if (::rename(source.host.c_str(), destination.c_str()) != 0) {
        if (errno != EXDEV || source.isFolder) return Fail(ErrorFromErrno(errno), false);
        if (!CopyHostFile(source.host, destination)) return false;
        ::unlink(source.host.c_str());
    }
    Attributes().Rename(source.host, destination);
    return true;
}

uint32_t GetFileAttributes(WStringView path) {
    Resolved r = Resolve(path);
    if (!r.valid) return kInvalidAttributes;
    if (!r.exists) return Fail(r.MissingError(), kInvalidAttributes);
    return AttributesOf(r);
}

bool SetFileAttributes(WStringView path, uint32_t attributes) {
    Resolved r = Resolve(path);
    if (!r.valid) return false;
    if (!r.exists) return Fail(r.MissingError(), false);
    if (r.isRoot) return Fail(kErrorAccessDenied, false);
    Attributes().Set(r.host, attributes);
    return true;
}

bool FileExists(WStringView path) {
    Resolved r = Resolve(path);
    return r.valid && r.exists && !r.isFolder;
}

bool DirectoryExists(WStringView path) {
    Resolved r = Resolve(path);
    return r.valid && r.exists && r.isFolder;
}

std::vector<FindData> FindFiles(WStringView pattern) {
    std::vector<FindData> found;
    while (pattern.size() > 1 && pattern.back() == u'\\') pattern.remove_suffix(1);
    size_t slash = pattern.rfind(u'\\');
    WStringView folder = slash == WStringView::npos ? WStringView() : pattern.substr(0, slash);
    WStringView names = slash == WStringView::npos ? pattern : pattern.substr(slash + 1);
    if (names.empty()) return Fail(kErrorFileNotFound, found);
    Resolved r = Resolve(folder);
    if (!r.valid) return found;
    if (!r.exists || !r.isFolder) return Fail(kErrorPathNotFound, found);
    WString wanted = names == u"*.*" ? WString(u"*") : WString(names);

    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(r.host.c_str()), ::closedir);
    if (!dir) return Fail(ErrorFromErrno(errno), found);
    while (dirent* entry = ::readdir(dir.get())) {
        std::string hostName = entry->d_name;
        if (hostName == "." || hostName == "..") continue;
        WString name = FromUtf8(hostName);
        if (!MatchesTerminalPattern(name, wanted)) continue;
        Resolved item;
        item.host = r.host + "/" + hostName;
        struct stat info {};
        if (::stat(item.host.c_str(), &info) != 0) continue;
        item.isFolder = S_ISDIR(info.st_mode);
        found.push_back({name, AttributesOf(item), item.isFolder ? 0 : static_cast<uint64_t>(info.st_size)});
    }
    // The mounted folders show in the terminal's root.
    bool terminalRoot = r.host == Terminal().stateDir + "/fs";
    for (const MountPoint& mount : terminalRoot ? Mounts() : std::vector<MountPoint>()) {
        struct stat info {};
        bool listed = std::any_of(found.begin(), found.end(),
                                  [&](const FindData& d) { return WEqualNoCase(d.name, mount.name); });
        if (!listed && MatchesTerminalPattern(mount.name, wanted) &&
            ::stat(mount.hostFolder.c_str(), &info) == 0) {
            found.push_back({mount.name, kAttrDirectory, 0});
        }
    }
    std::sort(found.begin(), found.end(),
              [](const FindData& a, const FindData& b) { return WCompareNoCase(a.name, b.name) < 0; });
    if (found.empty()) return Fail(kErrorFileNotFound, found);
    SetLastError(kErrorSuccess);
    return found;
}

std::string HostPath(WStringView path) {
    Resolved r = Resolve(path);
    return r.valid ? r.host : std::string();
}

void Mount(WStringView terminalFolder, const std::string& hostFolder) {
    WString name = MountName(terminalFolder);
    std::lock_guard<std::mutex> lock(mountMutex);
    for (MountPoint& mount : extraMounts) {
        if (WEqualNoCase(mount.name, name)) {
            mount.hostFolder = hostFolder;
            return;
        }
    }
    extraMounts.push_back({name, hostFolder});
}

void Unmount(WStringView terminalFolder) {
    WString name = MountName(terminalFolder);
    std::lock_guard<std::mutex> lock(mountMutex);
    extraMounts.erase(std::remove_if(extraMounts.begin(), extraMounts.end(),
                                     [&](const MountPoint& m) { return WEqualNoCase(m.name, name); }),
                      extraMounts.end());
}

}  // namespace ce
