#include "installer/logo_archive.h"

#include <unzip.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/debug.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace installer {
namespace {

constexpr char16_t kInvalidFileDebug[] = u"<DecompressFile>: invalid file string.\r\n";
constexpr char16_t kInvalidOutFileDebug[] = u"<DecompressFile>: invalid out file string.\r\n";
constexpr char16_t kBaseDirDebug[] = u"<DecompressFile>: SetUnzipBaseDir failed.\r\n";
constexpr char16_t kZipItemDebug[] = u"<DecompressFile>: GetZipItem failed.\r\n";
constexpr char16_t kRefusedNameDebug[] = u"<DecompressFile>: item name refused: %s\r\n";
constexpr char16_t kPartialSuffix[] = u".kvpart";
constexpr uint16_t kUtf8NameFlag = 0x0800;
constexpr size_t kChunkSize = 64 * 1024;

bool Missing(const char16_t* text) { return text == nullptr || text[0] == u'\0'; }

// An item is written only as a plain file name of the target folder: a folder part, a drive or a name that
// leads up would place it elsewhere.
bool IsPlainFileName(ce::WStringView name) {
    if (name.empty() || name == u"." || name == u"..") return false;
    return name.find_first_of(u"\\/:") == ce::WStringView::npos;
}

// A zip archive opened for reading, closed when the object ends. Items are visited in index order.
class ZipReader {
  public:
    explicit ZipReader(const std::string& hostPath) : zip_(hostPath.empty() ? nullptr : unzOpen64(hostPath.c_str())) {}
    ~ZipReader() {
        if (zip_) unzClose(zip_);
    }
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    bool IsOpen() const { return zip_ != nullptr; }

    // The folder that items are unzipped into; false when it is no folder of the terminal.
    bool SetUnzipBaseDir(ce::WStringView folder) {
        if (!ce::DirectoryExists(folder)) return false;
        baseDir_ = ce::WString(folder);
        if (baseDir_.back() != u'\\') baseDir_ += u'\\';
        return true;
    }

    std::optional<uint64_t> ItemCount() {
        unz_global_info64 info{};
        if (unzGetGlobalInfo64(zip_, &info) != UNZ_OK) return std::nullopt;
        return info.number_entry;
    }

    // The name of item `index`, indices taken in rising order.
    std::optional<ce::WString> ItemName(uint64_t index) {
        int status = index == 0 ? unzGoToFirstFile(zip_) : unzGoToNextFile(zip_);
        if (status != UNZ_OK) return std::nullopt;
        std::array<char, 1024> name{};
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip_, &info, name.data(), name.size() - 1, nullptr, 0, nullptr, 0) != UNZ_OK)
            return std::nullopt;
        std::string_view bytes(name.data());
        return (info.flag & kUtf8NameFlag) ? ce::FromUtf8(bytes) : ce::FromCp1252(bytes);
    }

    // Unzips the current item to the file `name` in the base folder, whole or not at all.
    bool UnzipCurrentItem(ce::WStringView name, const char* password) {
        ce::WString target = baseDir_ + ce::WString(name);
        ce::WString partial = target + kPartialSuffix;
        bool written = UnzipCurrentItemTo(partial, password);
        if (written) {
            ce::DeleteFile(target);
            written = ce::MoveFile(partial, target);
        }
        if (!written) ce::DeleteFile(partial);
        return written;
    }

  private:
    bool UnzipCurrentItemTo(ce::WStringView path, const char* password) {
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
        if (unzOpenCurrentFilePassword(zip_, password) != UNZ_OK) return false;
        bool copied = CopyCurrentItem(path, info.uncompressed_size);
        // Closing the item compares the check sum of what was read: a wrong password or damaged data fails here.
        bool checked = unzCloseCurrentFile(zip_) == UNZ_OK;
        return copied && checked;
    }

    bool CopyCurrentItem(ce::WStringView path, uint64_t expectedSize) {
        ce::File out(path, ce::OpenMode::CreateAlways);
        if (!out.IsOpen()) return false;
        std::vector<char> chunk(kChunkSize);
        uint64_t total = 0;
        for (;;) {
            int read = unzReadCurrentFile(zip_, chunk.data(), static_cast<unsigned>(chunk.size()));
            if (read < 0) return false;
            if (read == 0) break;
            if (out.Write(chunk.data(), static_cast<size_t>(read)) != static_cast<size_t>(read)) return false;
            total += static_cast<uint64_t>(read);
        }
        return total == expectedSize;
    }

    unzFile zip_;
    ce::WString baseDir_;
};

}  // namespace

uint32_t DecompressFile(const char16_t* archive, const char16_t* folder, const char* password,
                        const char16_t* item) {
    if (Missing(archive)) {
        ce::DebugOutput(kInvalidFileDebug);
        return kDecompressInvalidArgument;
    }
    if (Missing(folder)) {
        ce::DebugOutput(kInvalidOutFileDebug);
        return kDecompressInvalidArgument;
    }
    ZipReader zip(ce::HostPath(archive));
    if (!zip.IsOpen()) return kDecompressInvalidArgument;
    if (!zip.SetUnzipBaseDir(folder)) {
        ce::DebugOutput(kBaseDirDebug);
        return kDecompressInvalidArgument;
    }
    std::optional<uint64_t> count = zip.ItemCount();
    if (!count) {
        ce::DebugOutput(kZipItemDebug);
        return kDecompressInvalidArgument;
    }
    uint64_t unzipped = 0;
    for (uint64_t index = 0; index < *count; ++index) {
        std::optional<ce::WString> name = zip.ItemName(index);
        if (!name) {
            ce::DebugOutput(kZipItemDebug);
            break;
        }
        if (item && !ce::WEqualNoCase(*name, item)) continue;
        if (!IsPlainFileName(*name)) {
            ce::DebugPrint(kRefusedNameDebug, *name);
            continue;
        }
        if (zip.UnzipCurrentItem(*name, password)) ++unzipped;
    }
    return unzipped > 0 ? 0 : kDecompressInvalidArgument;
}

}  // namespace installer
