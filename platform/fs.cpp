// The terminal's file system on the host: "\" is <state>/fs, mounted folders (the stick) are host folders.
// Names are matched without case; attributes a host file cannot hold live in <state>/attributes.ini.
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "platform/debug.h"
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
    std::string overlay;  // where a dry-run keeps the mount's changes; empty: changes go to the host folder
};

// The layers of a mount with an overlay: the host folder below (never changed), the overlay's files above.
enum class Layer { Lower, Upper };

constexpr char kOverlayFiles[] = "/files";          // files written or copied up, in the overlay
constexpr char kOverlayDeleted[] = "/deleted.txt";  // names deleted from the folder below, one a line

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
    if (!terminal.stickDir.empty())
        all.push_back({terminal.stickName, terminal.stickDir, terminal.stickOverlay});
    return all;
}

// ---- small files of the state folder, read again when another process changed them ----

struct FileStamp {
    std::string file;
    bool present = false;
    off_t size = 0;
    struct timespec stamp {};
    // Whether FILE is the one last taken and unchanged since.
    bool Same(const std::string& path) const {
        struct stat info {};
        bool now = ::stat(path.c_str(), &info) == 0;
        return path == file && now == present &&
               (!now || (info.st_size == size && info.st_mtim.tv_sec == stamp.tv_sec &&
                         info.st_mtim.tv_nsec == stamp.tv_nsec));
    }
    void Take(const std::string& path) {
        struct stat info {};
        file = path;
        present = ::stat(path.c_str(), &info) == 0;
        size = info.st_size;
        stamp = info.st_mtim;
    }
};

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
        if (stamp_.Same(file)) return;
        stamp_.Take(file);
        attributes_.clear();
        std::string text = host::ReadWholeFile(file).value_or(std::string());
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
        host::ReplaceFile(stamp_.file, text);
        stamp_.Take(stamp_.file);
        changed_ = false;
    }

    std::mutex mutex_;
    FileStamp stamp_;
    bool changed_ = false;
    std::map<std::string, uint32_t> attributes_;
};

AttributeStore& Attributes() {
    static AttributeStore store;
    return store;
}

// ---- names deleted below an overlay ----

// The key of a path below a mount: its names without case, joined by backslashes, one line ("%" and a line
// break that a host name may hold are written as %25 and %0A).
std::string DeletedKey(const std::vector<WString>& names, size_t count) {
    WString key;
    for (size_t index = 0; index < count; ++index) {
        if (index) key += u'\\';
        for (char16_t c : names[index]) {
            if (c == u'%' || c == u'\n')
                key += c == u'%' ? u"%25" : u"%0A";
            else
                key += WToLower(c);
        }
    }
    return ToUtf8(key);
}

// The paths deleted from the folder below an overlay: such a path and everything below it show only what the
// overlay's files hold (a folder deleted and made anew starts empty).
class DeletedNames {
  public:
    // The index of the first name whose path was deleted; names.size() when none was.
    size_t HiddenFrom(const std::string& file, const std::vector<WString>& names) {
        std::lock_guard<std::mutex> lock(mutex_);
        Load(file);
        for (size_t count = 1; count <= names.size(); ++count) {
            if (keys_.count(DeletedKey(names, count))) return count - 1;
        }
        return names.size();
    }
    // Records the path as deleted; what was recorded below it says nothing more.
    void Add(const std::string& file, const std::vector<WString>& names) {
        std::lock_guard<std::mutex> lock(mutex_);
        Load(file);
        std::string key = DeletedKey(names, names.size());
        auto below = keys_.lower_bound(key + "\\");
        while (below != keys_.end() && below->compare(0, key.size() + 1, key + "\\") == 0)
            below = keys_.erase(below);
        keys_.insert(key);
        std::string text;
        for (const std::string& entry : keys_) text += entry + "\n";
        host::ReplaceFile(file, text);
        stamp_.Take(file);
    }

  private:
    void Load(const std::string& file) {
        if (stamp_.Same(file)) return;
        stamp_.Take(file);
        keys_.clear();
        std::string text = host::ReadWholeFile(file).value_or(std::string());
        for (size_t start = 0; start < text.size();) {
            size_t end = std::min(text.find('\n', start), text.size());
            if (end > start) keys_.insert(text.substr(start, end - start));
            start = end + 1;
        }
    }

    std::mutex mutex_;
    FileStamp stamp_;
    std::set<std::string> keys_;
};

DeletedNames& Deleted() {
    static DeletedNames names;
    return names;
}

// ---- host folders held open ----

// A host file descriptor, closed when the object ends.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// Opens one entry of a folder without following a symbolic link, by the kernel's rule for staying beneath the
// folder where the kernel has it, else by refusing a link at the last (and only) step.
int OpenBeneath(int folder, const std::string& name, int flags, mode_t mode = 0) {
    static std::atomic<bool> withoutOpenat2{false};
    flags |= O_CLOEXEC | O_NOFOLLOW;
    if (!withoutOpenat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<uint64_t>(flags);
        how.mode = (flags & O_CREAT) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd = ::syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
        withoutOpenat2.store(true, std::memory_order_relaxed);
    }
    return ::openat(folder, name.c_str(), flags, mode);
}

// ---- path resolution ----

// Which use a path is resolved for: reading may pass a symbolic link (an image linked into a package folder
// is read where it lies); every change stays on the folders of the mount itself.
enum class Access { Read, Change };

enum class EntryKind {
    Missing,
    File,
    Folder,
    Special,   // a pipe, socket or device: no file of the terminal, never opened
    Unusable,  // a symbolic link that leads to nothing that can be read (missing, a loop, a special file)
};

// A path below a mount that has an overlay.
struct OverlayPath {
    WString mountName;
    std::string upper;           // the overlay's files
    std::string deleted;         // the overlay's list of deleted names
    std::vector<WString> names;  // the path's names below the mount
};

struct Resolved {
    bool valid = false;  // inside a mount and well formed; else the last error tells why
    Layer layer = Layer::Lower;
    std::optional<OverlayPath> overlay;  // set when resolved for a change below an overlay
    // Below an overlay: the entry seen is this one of the folder below, not yet copied up.
    std::string lowerHost;
    // Below an overlay: the folder below has an entry of this name, which a removal or a move must hide.
    bool overLower = false;
    std::string host;
    std::string parentHost;
    std::string hostName;  // the last component as stored in its folder (as given when missing)
    WString lastName;      // the last component as given
    UniqueFd parent;       // the folder that holds the last component; the root itself for a root path
    EntryKind kind = EntryKind::Missing;
    bool exists = false;  // a file, a folder or a link of the terminal (pipes and devices are not)
    bool isFolder = false;
    bool parentExists = false;
    bool isRoot = false;  // "\" or a mount's folder: cannot be deleted or moved
    bool isLink = false;  // the last component is a symbolic link; kind tells what it leads to
    uint64_t size = 0;
    uint32_t MissingError() const { return parentExists ? kErrorFileNotFound : kErrorPathNotFound; }
};

// Characters that no name of the terminal's file system holds ("/" would also reach other host folders).
bool ForbiddenInNames(char16_t c) {
    switch (c) {
        case u'/':
        case u':':
        case u'*':
        case u'?':
        case u'"':
        case u'<':
        case u'>':
        case u'|':
        case u'\0':
            return true;
        default:
            return false;
    }
}

constexpr char16_t kRefusedLinkDebug[] =
    u"File system: %s leads through a symbolic link of the host; only reading is allowed there";

// Splits at backslashes; "." and empty components are skipped, ".." goes up but never above "\". The path is
// plain when its text is exactly "\" and a component, again and again.
bool SplitPath(WStringView path, std::vector<WStringView>& components, bool& plain) {
    size_t start = 0;
    size_t joined = 0;
    bool climbed = false;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != u'\\') {
            if (ForbiddenInNames(path[i])) return Fail(kErrorInvalidName, false);
            continue;
        }
        WStringView part = path.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == u".") continue;
        if (part == u"..") {
            if (components.empty()) return Fail(kErrorPathNotFound, false);
            components.pop_back();
            climbed = true;
            continue;
        }
        components.push_back(part);
        joined += 1 + part.size();
    }
    plain = !climbed && joined == path.size();
    return true;
}

// The opened folder as a directory stream of its own.
std::unique_ptr<DIR, int (*)(DIR*)> ListFolder(int folder) {
    int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir && fd >= 0) ::close(fd);
    return {dir, ::closedir};
}

// The name under which the folder stores NAME: the name itself when it is there, else the first entry that
// matches it without case, else NAME.
std::string StoredName(int folder, WStringView name) {
    std::string exact = ToUtf8(name);
    struct stat info {};
    if (::fstatat(folder, exact.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return exact;
    auto dir = ListFolder(folder);
    while (dir) {
        dirent* entry = ::readdir(dir.get());
        if (!entry) break;
        if (WEqualNoCase(FromUtf8(entry->d_name), name)) return entry->d_name;
    }
    return exact;
}

EntryKind KindOf(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) return EntryKind::Folder;
    if (S_ISREG(info.st_mode)) return EntryKind::File;
    return EntryKind::Special;
}

// What an entry of a folder is; a symbolic link is looked through for what it leads to.
EntryKind Inspect(int folder, const std::string& name, bool& isLink, uint64_t& size) {
    struct stat info {};
    isLink = false;
    size = 0;
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Missing;
    if (S_ISLNK(info.st_mode)) {
        isLink = true;
        if (::fstatat(folder, name.c_str(), &info, 0) != 0) return EntryKind::Unusable;
        EntryKind target = KindOf(info);
        if (target == EntryKind::Special) return EntryKind::Unusable;
        size = static_cast<uint64_t>(info.st_size);
        return target;
    }
    size = static_cast<uint64_t>(info.st_size);
    return KindOf(info);
}

bool RefuseLink(WStringView path) {
    DebugPrint(kRefusedLinkDebug, path);
    return Fail(kErrorAccessDenied, false);
}

// The next folder of a path: a folder of the mount, or, for reading only, where a symbolic link leads.
UniqueFd EnterFolder(int folder, const std::string& name, EntryKind kind, bool isLink) {
    if (kind != EntryKind::Folder) return UniqueFd();
    if (isLink) return UniqueFd(::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return UniqueFd(OpenBeneath(folder, name, O_PATH | O_DIRECTORY));
}

// The folders of the last path resolved, held open: the next path that starts with the same folders (a tree
// walk visits a folder, its entries, then its next sibling) goes on from there instead of from its mount, so
// a walk over a tree costs steps in proportion to its entries, however deep it is. Only the deepest folder is
// held open; a shorter path climbs back through "..", each step checked against the folder it must meet.
struct FolderChain {
    std::string mountHost;  // host folder of the mount the folders lie in
    dev_t rootDevice = 0;
    ino_t rootInode = 0;
    struct Level {
        size_t givenEnd = 0;  // end of this folder's terminal path in `given`
        size_t hostEnd = 0;   // end of this folder's host path in `host`
        dev_t device = 0;
        ino_t inode = 0;
        bool throughLink = false;  // this folder or one above it was reached through a link
    };
    std::vector<Level> levels;
    std::string host;         // host path of the deepest folder
    WString given;            // terminal path of the deepest folder, as the paths gave its names
    size_t rootGivenEnd = 0;  // length of the mount's part of `given` ("\Harddisk", or nothing for "\")
    UniqueFd deepest;         // the deepest folder (the mount's folder when there are no levels)
    void Forget() {
        levels.clear();
        deepest.Reset();
        mountHost.clear();
    }
};

std::recursive_mutex chainMutex;  // also held by the changes that remove or move folders

// One chain for each layer, so that a walk that looks at both layers of an overlay keeps both.
FolderChain& Chain(Layer layer) {
    static FolderChain chains[2];
    return chains[layer == Layer::Upper ? 1 : 0];
}

bool SameFolder(int fd, dev_t device, ino_t inode) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && info.st_dev == device && info.st_ino == inode && info.st_nlink > 0;
}

// Climbs the chain to its first KEEP levels; false when the folders on the host are no longer those it holds.
bool ClimbTo(FolderChain& chain, size_t keep) {
    while (chain.levels.size() > keep) {
        chain.levels.pop_back();
        UniqueFd up(::openat(chain.deepest.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        bool atRoot = chain.levels.empty();
        dev_t device = atRoot ? chain.rootDevice : chain.levels.back().device;
        ino_t inode = atRoot ? chain.rootInode : chain.levels.back().inode;
        if (!up.valid() || !SameFolder(up.get(), device, inode)) return false;
        chain.deepest = std::move(up);
    }
    chain.host.resize(chain.levels.empty() ? chain.mountHost.size() : chain.levels.back().hostEnd);
    chain.given.resize(chain.levels.empty() ? chain.rootGivenEnd : chain.levels.back().givenEnd);
    return true;
}

// Sets the chain to the mount's folder, named MOUNTGIVEN in the path; false when it cannot be opened.
bool StartChain(FolderChain& chain, const std::string& mountHost, WStringView mountGiven) {
    chain.Forget();
    UniqueFd root(::open(mountHost.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (!root.valid() || ::fstat(root.get(), &info) != 0) return false;
    chain.mountHost = mountHost;
    chain.host = mountHost;
    chain.given = WString(mountGiven);
    chain.rootGivenEnd = chain.given.size();
    chain.rootDevice = info.st_dev;
    chain.rootInode = info.st_ino;
    chain.deepest = std::move(root);
    return true;
}

// Whether the deepest folder of the chain is still the folder of its name in the folder above it (not
// removed, moved away or put aside for a link meanwhile).
bool StillInPlace(const FolderChain& chain) {
    if (chain.levels.empty()) return SameFolder(chain.deepest.get(), chain.rootDevice, chain.rootInode);
    const FolderChain::Level& level = chain.levels.back();
    if (!SameFolder(chain.deepest.get(), level.device, level.inode)) return false;
    bool top = chain.levels.size() == 1;
    size_t nameStart = (top ? chain.mountHost.size() : chain.levels[chain.levels.size() - 2].hostEnd) + 1;
    std::string name = chain.host.substr(nameStart, level.hostEnd - nameStart);
    UniqueFd up(::openat(chain.deepest.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    return up.valid() &&
           SameFolder(up.get(), top ? chain.rootDevice : chain.levels[chain.levels.size() - 2].device,
                      top ? chain.rootInode : chain.levels[chain.levels.size() - 2].inode) &&
           ::fstatat(up.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
           info.st_dev == level.device && info.st_ino == level.inode;
}

size_t CommonPrefix(WStringView a, WStringView b) {
    constexpr size_t kBlock = 64;
    size_t length = std::min(a.size(), b.size());
    size_t same = 0;
    while (same + kBlock <= length &&
           std::memcmp(a.data() + same, b.data() + same, kBlock * sizeof(char16_t)) == 0)
        same += kBlock;
    while (same < length && a[same] == b[same]) ++same;
    return same;
}

// How many of the chain's folders the path's folders begin with. A plain path is compared as one text (a tree
// walk's paths grow with its depth); any other name by name.
size_t SharedLevels(const FolderChain& chain, WStringView folderText, bool plain,
                    const std::vector<WStringView>& folders) {
    size_t root = chain.rootGivenEnd;
    if (plain && folderText.substr(0, root) == WStringView(chain.given).substr(0, root)) {
        size_t common = CommonPrefix(folderText, chain.given);
        size_t shared = static_cast<size_t>(std::upper_bound(chain.levels.begin(), chain.levels.end(), common,
                                                             [](size_t end, const FolderChain::Level& level) {
                                                                 return end < level.givenEnd;
                                                             }) -
                                            chain.levels.begin());
        while (shared > 0) {
            size_t end = chain.levels[shared - 1].givenEnd;
            if (end == folderText.size() || folderText[end] == u'\\') break;
            --shared;
        }
        return shared;
    }
    size_t shared = 0;
    for (size_t begin = root; shared < chain.levels.size() && shared < folders.size(); ++shared) {
        size_t end = chain.levels[shared].givenEnd;
        if (WStringView(chain.given).substr(begin + 1, end - begin - 1) != folders[shared]) break;
        begin = end;
    }
    return shared;
}

// Climbs the chain to its first SHARED folders, which the path begins with; the chain is started anew (and 0
// returned) where the mount changed, where climbing would cost more than walking down from the mount, or
// where the host no longer holds the folders it had (removed, or a new folder in the mount's place).
size_t ReuseChain(FolderChain& chain, const std::string& mountHost, WStringView mountGiven, size_t shared) {
    struct stat info {};
    if (chain.deepest.valid() && chain.mountHost == mountHost && ::stat(mountHost.c_str(), &info) == 0 &&
        info.st_dev == chain.rootDevice && info.st_ino == chain.rootInode) {
        bool near = chain.levels.size() - shared <= shared;
        if (near && ClimbTo(chain, shared) && StillInPlace(chain)) return shared;
    }
    StartChain(chain, mountHost, mountGiven);
    return 0;
}

// How many of the chain's folders a path begins with, written exactly as the chain's own text: such a path
// needs splitting and checking only past them (a tree walk's paths grow with its depth).
size_t KnownLevels(const FolderChain& chain, WStringView path) {
    if (!chain.deepest.valid() || chain.levels.empty()) return 0;
    size_t common = CommonPrefix(path, chain.given);
    size_t known = static_cast<size_t>(
        std::upper_bound(chain.levels.begin(), chain.levels.end(), common,
                         [](size_t end, const FolderChain::Level& level) { return end < level.givenEnd; }) -
        chain.levels.begin());
    while (known > 0) {
        size_t end = chain.levels[known - 1].givenEnd;
        if (end < path.size() && path[end] == u'\\') break;
        --known;
    }
    return known;
}

// Goes one folder deeper; false when NAME is no folder that may be entered.
bool Descend(FolderChain& chain, WStringView given, const std::string& name, EntryKind kind, bool isLink) {
    UniqueFd next = EnterFolder(chain.deepest.get(), name, kind, isLink);
    struct stat info {};
    if (!next.valid() || ::fstat(next.get(), &info) != 0) return false;
    bool above = !chain.levels.empty() && chain.levels.back().throughLink;
    chain.host += "/" + name;
    chain.given += u'\\';
    chain.given += given;
    chain.levels.push_back(
        {chain.given.size(), chain.host.size(), info.st_dev, info.st_ino, above || isLink});
    chain.deepest = std::move(next);
    return true;
}

// Walks the path one name at a time from the mount's host folder, each step taken by the kernel below the
// folder of the step before, so no name on the host (a link, "..") leads a change outside the mount.
// The host folder of the mount that a path's first component names (of its overlay's files for the upper
// LAYER), or of the terminal's root (FIRST 0).
std::string MountHost(const std::vector<WStringView>& components, size_t& first, Layer layer) {
    first = 0;
    if (!components.empty()) {
        for (const MountPoint& mount : Mounts()) {
            if (WEqualNoCase(mount.name, components[0])) {
                first = 1;
                if (layer == Layer::Upper && !mount.overlay.empty()) return mount.overlay + kOverlayFiles;
                return mount.hostFolder;
            }
        }
    }
    return Terminal().stateDir + "/fs";
}

// Resolves the path in one LAYER of its mount.
Resolved ResolveLayer(WStringView path, Access access, Layer layer) {
    Resolved result;
    result.layer = layer;
    std::lock_guard<std::recursive_mutex> lock(chainMutex);
    FolderChain& chain = Chain(layer);
    std::vector<WStringView> components;
    bool plain = false;
    size_t known = KnownLevels(chain, path);
    if (known > 0) {
        // The folders known from the chain still belong to its mount.
        std::vector<WStringView> head;
        bool headPlain = false;
        size_t headFirst = 0;
        SplitPath(WStringView(chain.given).substr(0, chain.levels[0].givenEnd), head, headPlain);
        if (MountHost(head, headFirst, layer) != chain.mountHost ||
            headFirst != (chain.rootGivenEnd > 0 ? 1u : 0u) ||
            !SplitPath(path.substr(chain.levels[known - 1].givenEnd), components, plain) || !plain ||
            components.empty()) {
            known = 0;
            components.clear();
        }
    }
    std::string mountHost = chain.mountHost;
    size_t first = 0;
    WStringView mountGiven;
    size_t base = known;  // the chain's folders that the components begin below
    if (known == 0) {
        if (!SplitPath(path, components, plain)) return result;
        mountHost = MountHost(components, first, layer);
        mountGiven = plain && first == 1 ? path.substr(0, 1 + components[0].size()) : WStringView();
    }
    result.valid = true;
    if (known == 0 && first == components.size()) {
        bool present = StartChain(chain, mountHost, mountGiven);
        result.isRoot = true;
        result.parentExists = true;
        result.host = mountHost;
        result.exists = result.isFolder = present;
        result.kind = present ? EntryKind::Folder : EntryKind::Missing;
        if (present) result.parent = UniqueFd(::fcntl(chain.deepest.get(), F_DUPFD_CLOEXEC, 0));
        return result;
    }
    std::vector<WStringView> folders(components.begin() + static_cast<ptrdiff_t>(first),
                                     components.end() - 1);
    size_t level = 0;
    if (known > 0) {
        level = ReuseChain(chain, mountHost, WStringView(chain.given).substr(0, chain.rootGivenEnd), known);
        if (level != known) {  // the chain was started anew: the path is walked whole
            components.clear();
            if (!SplitPath(path, components, plain)) return result;
            mountHost = MountHost(components, first, layer);
            folders.assign(components.begin() + static_cast<ptrdiff_t>(first), components.end() - 1);
            base = 0;
            level = 0;
        }
    } else {
        WStringView folderText =
            plain ? path.substr(0, path.size() - components.back().size() - 1) : WStringView();
        level = ReuseChain(chain, mountHost, mountGiven, SharedLevels(chain, folderText, plain, folders));
    }
    bool present = chain.deepest.valid();
    if (access == Access::Change && level > 0 && chain.levels[level - 1].throughLink) {
        result.valid = RefuseLink(path);
        return result;
    }
    std::string missing;  // the part of the host path below the deepest folder that exists
    for (; level < base + folders.size(); ++level) {
        WStringView folder = folders[level - base];
        std::string name = present ? StoredName(chain.deepest.get(), folder) : ToUtf8(folder);
        if (!present) {
            missing += "/" + name;
            continue;
        }
        bool isLink = false;
        uint64_t size = 0;
        EntryKind kind = Inspect(chain.deepest.get(), name, isLink, size);
        if (isLink && access == Access::Change && kind != EntryKind::Missing) {
            result.valid = RefuseLink(path);
            return result;
        }
        if (!Descend(chain, folder, name, kind, isLink)) {
            present = false;
            missing += "/" + name;
        }
    }
    WStringView last = components.back();
    std::string name = present ? StoredName(chain.deepest.get(), last) : ToUtf8(last);
    bool isLink = false;
    uint64_t size = 0;
    EntryKind kind = present ? Inspect(chain.deepest.get(), name, isLink, size) : EntryKind::Missing;
    result.parentHost = chain.host + missing;
    result.host = result.parentHost + "/" + name;
    result.parentExists = present;
    result.lastName = WString(last);
    result.hostName = name;
    if (present) result.parent = UniqueFd(::fcntl(chain.deepest.get(), F_DUPFD_CLOEXEC, 0));
    result.kind = kind;
    result.isLink = isLink;
    result.size = size;
    result.exists = kind == EntryKind::File || kind == EntryKind::Folder || kind == EntryKind::Unusable;
    result.isFolder = kind == EntryKind::Folder;
    return result;
}

// ---- the overlay of a mount ----

// The overlay that PATH lies below, with the path's names below its mount; none for a path of another mount
// (or a malformed one, which the layer's resolution refuses).
std::optional<OverlayPath> OverlayOf(WStringView path) {
    // Only the stick has an overlay: a path that names another folder first and never climbs is not split.
    const TerminalContext& terminal = Terminal();
    if (terminal.stickOverlay.empty()) return std::nullopt;
    size_t begin = std::min(path.find_first_not_of(u'\\'), path.size());
    WStringView first = path.substr(begin, std::min(path.find(u'\\', begin), path.size()) - begin);
    bool climbs = first == u"." || first == u".." || path.find(u"\\..") != WStringView::npos;
    if (!climbs && !WEqualNoCase(first, terminal.stickName)) return std::nullopt;
    std::vector<WStringView> components;
    bool plain = false;
    if (!SplitPath(path, components, plain) || components.empty()) return std::nullopt;
    for (const MountPoint& mount : Mounts()) {
        if (!WEqualNoCase(mount.name, components[0])) continue;
        if (mount.overlay.empty()) return std::nullopt;
        OverlayPath overlay{mount.name, mount.overlay + kOverlayFiles, mount.overlay + kOverlayDeleted, {}};
        overlay.names.assign(components.begin() + 1, components.end());
        return overlay;
    }
    return std::nullopt;
}

// The overlay path of its first COUNT names.
OverlayPath OverlayPrefix(const OverlayPath& overlay, size_t count, WString& path) {
    OverlayPath prefix = overlay;
    prefix.names.resize(count);
    path = u"\\" + overlay.mountName;
    for (const WString& name : prefix.names) path += u"\\" + name;
    return prefix;
}

// Reading below an overlay: the overlay's entry where it has one, else that of the folder below unless its
// name was deleted.
Resolved ResolveRead(WStringView path, const OverlayPath& overlay) {
    if (overlay.names.empty()) return ResolveLayer(path, Access::Read, Layer::Lower);
    size_t last = overlay.names.size() - 1;
    size_t hidden = Deleted().HiddenFrom(overlay.deleted, overlay.names);
    Resolved upper = ResolveLayer(path, Access::Read, Layer::Upper);
    if (!upper.valid || upper.exists || hidden < last) return upper;
    Resolved lower = ResolveLayer(path, Access::Read, Layer::Lower);
    if (hidden == last) {
        lower.exists = lower.isFolder = lower.isLink = false;
        lower.kind = EntryKind::Missing;
    }
    return lower.exists || !upper.parentExists ? std::move(lower) : std::move(upper);
}

// Makes the folders that hold the path's last name exist in the overlay, made like those of the folder below
// where only it has them; false (with the last error) where no change may go.
bool CopyUpFolders(WStringView path, const OverlayPath& overlay) {
    if (!host::MakeFolders(overlay.upper)) return Fail(kErrorWriteFault, false);
    for (size_t count = 1; count < overlay.names.size(); ++count) {
        WString folder;
        Resolved seen = ResolveRead(folder, OverlayPrefix(overlay, count, folder));
        if (!seen.valid) return false;
        if (!seen.exists || !seen.isFolder) return true;  // the change finds no folder there
        if (seen.layer == Layer::Upper) continue;
        if (seen.isLink) return RefuseLink(path);
        Resolved made = ResolveLayer(folder, Access::Change, Layer::Upper);
        if (!made.valid) return false;
        if (!made.parentExists) return Fail(kErrorPathNotFound, false);
        if (made.exists) continue;
        if (::mkdirat(made.parent.get(), seen.hostName.c_str(), 0755) != 0)
            return Fail(ErrorFromErrno(errno), false);
        Attributes().Set(made.parentHost + "/" + seen.hostName, Attributes().Get(seen.host));
    }
    return true;
}

// Resolving for a change below an overlay: the change goes to the overlay's files. Where the entry seen is
// the one of the folder below, the result names it (lowerHost) for the change to copy it up or hide it.
Resolved ResolveChange(WStringView path, const OverlayPath& overlay) {
    if (!CopyUpFolders(path, overlay)) return Resolved();
    Resolved upper = ResolveLayer(path, Access::Change, Layer::Upper);
    upper.overlay = overlay;
    if (!upper.valid || !upper.parentExists || overlay.names.empty() ||
        Deleted().HiddenFrom(overlay.deleted, overlay.names) < overlay.names.size())
        return upper;
    Resolved lower = ResolveLayer(path, Access::Read, Layer::Lower);
    if (lower.kind == EntryKind::Missing) return upper;
    upper.overLower = lower.exists;
    if (upper.exists) return upper;
    upper.lowerHost = lower.host;
    upper.hostName = lower.hostName;
    upper.host = upper.parentHost + "/" + lower.hostName;
    upper.kind = lower.kind;
    upper.exists = lower.exists;
    upper.isFolder = lower.isFolder;
    upper.isLink = lower.isLink;
    upper.size = lower.size;
    return upper;
}

// Resolves a terminal path: for reading, what the terminal sees there; for a change, where it goes.
Resolved Resolve(WStringView path, Access access) {
    std::optional<OverlayPath> overlay = OverlayOf(path);
    if (!overlay) return ResolveLayer(path, access, Layer::Lower);
    return access == Access::Read ? ResolveRead(path, *overlay) : ResolveChange(path, *overlay);
}

// The attributes stored for the entry that a resolved path sees.
uint32_t StoredAttributes(const Resolved& r) {
    return Attributes().Get(r.lowerHost.empty() ? r.host : r.lowerHost);
}

// After a change removed or moved the entry: hides the entry of the folder below that had its name.
void HideBelow(const Resolved& r) {
    if (r.overlay && r.overLower) Deleted().Add(r.overlay->deleted, r.overlay->names);
}

// The folder that a resolved path names, opened for listing.
UniqueFd OpenResolvedFolder(const Resolved& r) {
    if (r.isRoot) return UniqueFd(::openat(r.parent.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (r.isLink)
        return UniqueFd(::openat(r.parent.get(), r.hostName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return UniqueFd(OpenBeneath(r.parent.get(), r.hostName, O_RDONLY | O_DIRECTORY));
}

uint32_t AttributesOf(const std::string& host, bool isFolder, bool isLink) {
    uint32_t stored = Attributes().Get(host);
    uint32_t link = isLink ? kAttrReparsePoint : 0;
    if (isFolder) return kAttrDirectory | stored | link;
    return (stored ? stored : kAttrNormal) | link;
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

// ---- opening entries ----

// Opens the last component of a resolved path as a regular file. A link is followed only to read; a pipe or
// device is never opened for real (the non-blocking open returns at once and the check refuses it).
int OpenResolvedFile(const Resolved& r, int flags, uint32_t notAFileError) {
    flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = r.isLink ? ::openat(r.parent.get(), r.hostName.c_str(), flags)
                      : OpenBeneath(r.parent.get(), r.hostName, flags, 0644);
    if (fd < 0) {
        if (errno == ELOOP || errno == EXDEV) return Fail(kErrorAccessDenied, -1);
        return Fail(errno == EEXIST ? kErrorFileExists : ErrorFromErrno(errno), -1);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Fail(notAFileError, -1);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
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

// Copies the file of SOURCE to the name of TARGET in its folder; a failed copy leaves no part behind.
bool CopyResolvedFile(const Resolved& source, const Resolved& target, const std::string& targetName) {
    UniqueFd from(OpenResolvedFile(source, O_RDONLY, kErrorFileNotFound));
    if (!from.valid()) return false;
    struct stat info {};
    ::fstat(from.get(), &info);
    int to = OpenBeneath(target.parent.get(), targetName, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0644);
    if (to < 0) return Fail(errno == ELOOP ? kErrorAccessDenied : ErrorFromErrno(errno), false);
    ::fchmod(to, 0644 | (info.st_mode & 0111));  // a program stays one
    bool copied = CopyBytes(from.get(), to);
    struct timespec times[2] = {info.st_atim, info.st_mtim};
    ::futimens(to, times);  // the copy keeps the time of last change, as on the terminal
    if (::close(to) != 0 && copied) copied = Fail(kErrorWriteFault, false);
    if (!copied) ::unlinkat(target.parent.get(), targetName.c_str(), 0);
    return copied;
}

// Whether two resolved entries are one file on the host (the same name, or hard links of one file).
bool SameFile(const Resolved& a, const Resolved& b) {
    struct stat first {
    }, second{};
    return ::fstatat(a.parent.get(), a.hostName.c_str(), &first, 0) == 0 &&
           ::fstatat(b.parent.get(), b.hostName.c_str(), &second, 0) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Brings the entry that a change resolved in the folder below an overlay into the overlay first: a folder as
// an empty folder, a file with its bytes (CONTENT) or empty, each with its attributes.
bool CopyUp(WStringView path, Resolved& r, bool content) {
    if (r.lowerHost.empty()) return true;
    if (r.isLink) return RefuseLink(path);
    if (r.isFolder) {
        if (::mkdirat(r.parent.get(), r.hostName.c_str(), 0755) != 0)
            return Fail(ErrorFromErrno(errno), false);
    } else if (content) {
        if (!CopyResolvedFile(ResolveLayer(path, Access::Read, Layer::Lower), r, r.hostName)) return false;
    } else {
        UniqueFd made(OpenBeneath(r.parent.get(), r.hostName, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0644));
        if (!made.valid()) return Fail(ErrorFromErrno(errno), false);
    }
    Attributes().Set(r.host, Attributes().Get(r.lowerHost));
    r.lowerHost.clear();
    return true;
}

// Copies up a folder below an overlay with all that it shows, so that the overlay holds it whole.
bool CopyUpTree(WStringView path) {
    Resolved r = Resolve(path, Access::Change);
    if (!r.valid || !CopyUp(path, r, true)) return false;
    if (!r.isFolder) return true;
    WString folder(path);
    for (const FindData& entry : FindFiles(folder + u"\\*")) {
        if (!CopyUpTree(folder + u"\\" + entry.name)) return false;
    }
    return true;
}

// Adds the entries of a resolved folder that match WANTED and that SKIP (when given) lets pass; false with
// the last error when the folder can't be listed.
bool ListEntries(const Resolved& r, WStringView wanted, const std::function<bool(const WString&)>& skip,
                 std::vector<FindData>& found) {
    UniqueFd folderFd = OpenResolvedFolder(r);
    auto dir = folderFd.valid() ? ListFolder(folderFd.get())
                                : std::unique_ptr<DIR, int (*)(DIR*)>(nullptr, ::closedir);
    if (!dir) return Fail(ErrorFromErrno(errno), false);
    while (dirent* entry = ::readdir(dir.get())) {
        std::string hostName = entry->d_name;
        if (hostName == "." || hostName == "..") continue;
        WString name = FromUtf8(hostName);
        if (!MatchesTerminalPattern(name, wanted) || (skip && skip(name))) continue;
        bool isLink = false;
        uint64_t size = 0;
        EntryKind kind = Inspect(folderFd.get(), hostName, isLink, size);
        if (kind == EntryKind::Missing || kind == EntryKind::Special)
            continue;  // pipes and devices stay unseen
        bool isFolder = kind == EntryKind::Folder;
        found.push_back({name, AttributesOf(r.host + "/" + hostName, isFolder, isLink), isFolder ? 0 : size});
    }
    return true;
}

// A folder below an overlay lists the overlay's entries, then those of the folder below that the overlay
// neither holds nor deleted.
bool ListOverlayFolder(WStringView folder, const OverlayPath& overlay, WStringView wanted,
                       std::vector<FindData>& found) {
    Resolved upper = ResolveLayer(folder, Access::Read, Layer::Upper);
    if (upper.exists && upper.isFolder && !ListEntries(upper, wanted, nullptr, found)) return false;
    if (Deleted().HiddenFrom(overlay.deleted, overlay.names) < overlay.names.size()) return true;
    Resolved lower = ResolveLayer(folder, Access::Read, Layer::Lower);
    if (!lower.exists || !lower.isFolder) return true;
    std::set<std::string> held;
    for (const FindData& entry : found) held.insert(DeletedKey({entry.name}, 1));
    OverlayPath entry = overlay;
    entry.names.emplace_back();
    return ListEntries(
        lower, wanted,
        [&](const WString& name) {
            entry.names.back() = name;
            return held.count(DeletedKey({name}, 1)) > 0 ||
                   Deleted().HiddenFrom(entry.deleted, entry.names) < entry.names.size();
        },
        found);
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
    bool existing = mode == OpenMode::ReadExisting || mode == OpenMode::ReadWriteExisting;
    Resolved r = Resolve(path, mode == OpenMode::ReadExisting ? Access::Read : Access::Change);
    if (!r.valid) return false;
    if (existing && !r.exists) return Fail(r.MissingError(), false);
    if (!existing && !r.parentExists) return Fail(kErrorPathNotFound, false);
    if (r.isFolder || (r.isRoot && !existing)) return Fail(kErrorAccessDenied, false);
    if (r.isLink && mode != OpenMode::ReadExisting) return RefuseLink(path);
    if (r.kind == EntryKind::Unusable) return Fail(kErrorFileNotFound, false);
    if (r.kind == EntryKind::Special)
        return Fail(kErrorAccessDenied, false);  // a pipe or device holds the name
    if (mode == OpenMode::CreateNew && r.exists) return Fail(kErrorFileExists, false);
    if (mode != OpenMode::ReadExisting && r.exists && (StoredAttributes(r) & kWriteProtected)) {
        return Fail(kErrorAccessDenied, false);
    }
    if (mode != OpenMode::ReadExisting && !CopyUp(path, r, mode != OpenMode::CreateAlways)) return false;
    int flags = 0;
    switch (mode) {
        case OpenMode::ReadExisting:
            flags = O_RDONLY;
            break;
        case OpenMode::ReadWriteExisting:
            flags = O_RDWR;
            break;
        case OpenMode::CreateAlways:
            flags = O_RDWR | O_CREAT | O_TRUNC;
            break;
        case OpenMode::CreateNew:
            flags = O_RDWR | O_CREAT | O_EXCL;
            break;
        case OpenMode::OpenAlways:
            flags = O_RDWR | O_CREAT;
            break;
    }
    fd_ = OpenResolvedFile(r, flags, existing ? kErrorFileNotFound : kErrorAccessDenied);
    if (fd_ < 0) return false;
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
    Resolved r = Resolve(path, Access::Change);
    if (!r.valid) return false;
    if (r.exists || r.kind == EntryKind::Special) return Fail(kErrorAlreadyExists, false);
    if (!r.parentExists) return Fail(kErrorPathNotFound, false);
    if (::mkdirat(r.parent.get(), r.hostName.c_str(), 0755) != 0) return Fail(ErrorFromErrno(errno), false);
    Attributes().Remove(r.host);
    return true;
}

bool RemoveDirectory(WStringView path) {
    std::lock_guard<std::recursive_mutex> lock(chainMutex);  // no other walk enters the folder meanwhile
    Resolved r = Resolve(path, Access::Change);
    if (!r.valid) return false;
    if (!r.exists) return Fail(r.MissingError(), false);
    if (!r.isFolder) return Fail(kErrorDirectory, false);
    if (r.isRoot || (StoredAttributes(r) & kWriteProtected)) return Fail(kErrorAccessDenied, false);
    // Below an overlay, the folder shows what both layers hold.
    if (r.overLower && !r.isLink && !FindFiles(WString(path) + u"\\*").empty())
        return Fail(kErrorDirNotEmpty, false);
    // A link to a folder goes as a link: what it leads to stays.
    if (r.lowerHost.empty() &&
        ::unlinkat(r.parent.get(), r.hostName.c_str(), r.isLink ? 0 : AT_REMOVEDIR) != 0)
        return Fail(errno == EEXIST ? kErrorDirNotEmpty : ErrorFromErrno(errno), false);
    HideBelow(r);
    Attributes().Remove(r.host);
    return true;
}

bool DeleteFile(WStringView path) {
    Resolved r = Resolve(path, Access::Change);
    if (!r.valid) return false;
    if (!r.exists) return Fail(r.MissingError(), false);
    if (r.isFolder || (StoredAttributes(r) & kWriteProtected)) return Fail(kErrorAccessDenied, false);
    if (r.lowerHost.empty() && ::unlinkat(r.parent.get(), r.hostName.c_str(), 0) != 0)
        return Fail(ErrorFromErrno(errno), false);
    HideBelow(r);
    Attributes().Remove(r.host);
    return true;
}

bool CopyFile(WStringView from, WStringView to, bool failIfExists) {
    Resolved source = Resolve(from, Access::Read);
    if (!source.valid) return false;
    if (!source.exists) return Fail(source.MissingError(), false);
    if (source.isFolder) return Fail(kErrorAccessDenied, false);
    Resolved target = Resolve(to, Access::Change);
    if (!target.valid) return false;
    if (!target.parentExists) return Fail(kErrorPathNotFound, false);
    if (target.isFolder || target.isRoot || target.kind == EntryKind::Special)
        return Fail(kErrorAccessDenied, false);
    if (target.exists && failIfExists) return Fail(kErrorFileExists, false);
    if (target.isLink) return RefuseLink(to);
    if (target.exists && (StoredAttributes(target) & kWriteProtected)) return Fail(kErrorAccessDenied, false);
    if (target.host == source.host || target.lowerHost == source.host ||
        (target.exists && SameFile(source, target)))
        return Fail(kErrorSharingViolation, false);
    if (!CopyResolvedFile(source, target, target.hostName)) return false;
    Attributes().Remove(target.host);
    Attributes().Set(target.host, Attributes().Get(source.host) & ~(kAttrInRom | kAttrRomModule));
    SetLastError(kErrorSuccess);
    return true;
}

bool MoveFile(WStringView from, WStringView to) {
    std::lock_guard<std::recursive_mutex> lock(chainMutex);  // no other walk enters the folder meanwhile
    Resolved source = Resolve(from, Access::Change);
    if (!source.valid) return false;
    if (!source.exists) return Fail(source.MissingError(), false);
    if (source.isRoot || (StoredAttributes(source) & (kAttrInRom | kAttrRomModule))) {
        return Fail(kErrorAccessDenied, false);
    }
    // Below an overlay, what moves is first brought into the overlay whole.
    if (source.overLower && source.isFolder && !source.isLink) {
        if (!CopyUpTree(from)) return false;
        source = Resolve(from, Access::Change);
    } else if (!CopyUp(from, source, true)) {
        return false;
    }
    Resolved target = Resolve(to, Access::Change);
    if (!target.valid) return false;
    if (!target.parentExists) return Fail(kErrorPathNotFound, false);
    if (target.isRoot || target.kind == EntryKind::Special) return Fail(kErrorAccessDenied, false);
    std::string name = target.hostName;
    if (target.exists) {
        // Only a change of the name's case may move onto the same entry.
        if (target.host != source.host) return Fail(kErrorAlreadyExists, false);
        name = ToUtf8(target.lastName);
    }
    std::string destination = target.parentHost + "/" + name;
    if (::renameat(source.parent.get(), source.hostName.c_str(), target.parent.get(), name.c_str()) != 0) {
        if (errno != EXDEV || source.isFolder || source.isLink) return Fail(ErrorFromErrno(errno), false);
        if (!CopyResolvedFile(source, target, name)) return false;
        ::unlinkat(source.parent.get(), source.hostName.c_str(), 0);
    }
    HideBelow(source);
    Attributes().Rename(source.host, destination);
    return true;
}

uint32_t GetFileAttributes(WStringView path) {
    Resolved r = Resolve(path, Access::Read);
    if (!r.valid) return kInvalidAttributes;
    if (!r.exists) return Fail(r.MissingError(), kInvalidAttributes);
    return AttributesOf(r.host, r.isFolder, r.isLink);
}

bool SetFileAttributes(WStringView path, uint32_t attributes) {
    Resolved r = Resolve(path, Access::Change);
    if (!r.valid) return false;
    if (!r.exists) return Fail(r.MissingError(), false);
    if (r.isRoot) return Fail(kErrorAccessDenied, false);
    if (r.isLink) return RefuseLink(path);
    if (!CopyUp(path, r, true)) return false;
    Attributes().Set(r.host, attributes);
    return true;
}

bool FileExists(WStringView path) {
    Resolved r = Resolve(path, Access::Read);
    return r.valid && r.exists && !r.isFolder;
}

bool DirectoryExists(WStringView path) {
    Resolved r = Resolve(path, Access::Read);
    return r.valid && r.exists && r.isFolder;
}

std::vector<FindData> FindFiles(WStringView pattern) {
    std::vector<FindData> found;
    size_t slash = pattern.rfind(u'\\');
    WStringView folder = slash == WStringView::npos ? WStringView() : pattern.substr(0, slash);
    WStringView names = slash == WStringView::npos ? pattern : pattern.substr(slash + 1);
    // A pattern that ends in a backslash names no entry, as on the terminal.
    if (names.empty()) return Fail(kErrorFileNotFound, found);
    Resolved r = Resolve(folder, Access::Read);
    if (!r.valid) return found;
    if (!r.exists || !r.isFolder) return Fail(kErrorPathNotFound, found);
    WString wanted = names == u"*.*" ? WString(u"*") : WString(names);
    std::optional<OverlayPath> overlay = OverlayOf(folder);
    if (!overlay) {
        if (!ListEntries(r, wanted, nullptr, found)) return found;
    } else if (!ListOverlayFolder(folder, *overlay, wanted, found)) {
        return found;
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

std::optional<std::string> ReadWholeFile(WStringView path) {
    File file(path, OpenMode::ReadExisting);
    if (!file.IsOpen()) return std::nullopt;
    std::string content;
    char chunk[1 << 16];
    while (size_t got = file.Read(chunk, sizeof chunk)) content.append(chunk, got);
    if (GetLastError() == kErrorReadFault) return std::nullopt;
    return content;
}

std::string HostPath(WStringView path) {
    Resolved r = Resolve(path, Access::Read);
    return r.valid ? r.host : std::string();
}

std::string HostPathToChange(WStringView path) {
    Resolved r = Resolve(path, Access::Change);
    if (!r.valid || !r.exists || r.isFolder || r.isLink || r.kind != EntryKind::File) return std::string();
    return CopyUp(path, r, true) ? r.host : std::string();
}

WString TerminalPathOfHost(const std::string& host) {
    auto below = [&](const std::string& root) {
        return !root.empty() && host.compare(0, root.size(), root) == 0 &&
               (host.size() == root.size() || host[root.size()] == '/');
    };
    auto rest = [&](const WString& prefix, size_t from) {
        WString path = prefix + FromUtf8(host.substr(from));
        std::replace(path.begin(), path.end(), u'/', u'\\');
        return path;
    };
    for (const MountPoint& mount : Mounts()) {
        if (below(mount.hostFolder)) return rest(u"\\" + mount.name, mount.hostFolder.size());
        std::string upper = mount.overlay.empty() ? std::string() : mount.overlay + kOverlayFiles;
        if (below(upper)) return rest(u"\\" + mount.name, upper.size());
    }
    std::string root = Terminal().stateDir + "/fs";
    return below(root) ? rest(WString(), root.size()) : WString();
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
    extraMounts.push_back({name, hostFolder, std::string()});
}

void Unmount(WStringView terminalFolder) {
    WString name = MountName(terminalFolder);
    std::lock_guard<std::mutex> lock(mountMutex);
    extraMounts.erase(std::remove_if(extraMounts.begin(), extraMounts.end(),
                                     [&](const MountPoint& m) { return WEqualNoCase(m.name, name); }),
                      extraMounts.end());
}

}  // namespace ce
