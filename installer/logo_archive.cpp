#include "installer/logo_archive.h"

#include <unistd.h>
#include <unzip.h>
#include <zlib.h>

// The archive library's decryption routines come as header code written for C.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wregister"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <minizip/crypt.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <array>
#include <cstdio>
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
constexpr size_t kChunkSize = size_t{64} * 1024;
constexpr uint16_t kEncryptedFlag = 0x0001;
constexpr uint16_t kDataDescriptorFlag = 0x0008;
constexpr size_t kEncryptionHeaderSize = 12;
constexpr uLong kStored = 0;

bool Missing(const char16_t* text) { return text == nullptr || text[0] == u'\0'; }

// An item is written only as a plain file name of the target folder: a folder part, a drive or a name that
// leads up would place it elsewhere.
bool IsPlainFileName(ce::WStringView name) {
    if (name.empty() || name == u"." || name == u"..") return false;
    return name.find_first_of(u"\\/:") == ce::WStringView::npos;
}

// The zip library's traditional decryption (its header code), fed with zlib's check sum table.
class ItemDecryptor {
  public:
    ItemDecryptor() {
        const z_crc_t* table = get_crc_table();
        std::copy(table, table + table_.size(), table_.begin());
    }
    void Start(const char* password) {
        init_keys(password, keys_.data(), table_.data());
        active_ = true;
    }
    void Decode(uint8_t* bytes, size_t length) {
        if (!active_) return;
        for (size_t i = 0; i < length; ++i) {
            int c = bytes[i];
            zdecode(keys_.data(), table_.data(), c);
            bytes[i] = static_cast<uint8_t>(c);
        }
    }

  private:
    std::array<unsigned long, 256> table_{};
    std::array<unsigned long, 3> keys_{};
    bool active_ = false;
};

// Where the plain bytes of an item go: the file, a running check sum and a count that may not pass the size
// that the archive names.
class ItemOutput {
  public:
    ItemOutput(ce::File& file, uint64_t expectedSize) : file_(file), expectedSize_(expectedSize) {}
    bool Write(const uint8_t* bytes, size_t length) {
        if (length == 0) return true;
        written_ += length;
        if (written_ > expectedSize_) return false;
        crc_ = crc32(crc_, bytes, static_cast<uInt>(length));
        return file_.Write(bytes, length) == length;
    }
    bool Complete(uint32_t expectedCrc) const { return written_ == expectedSize_ && crc_ == expectedCrc; }

  private:
    ce::File& file_;
    uint64_t expectedSize_;
    uint64_t written_ = 0;
    uLong crc_ = crc32(0, nullptr, 0);
};

// zlib's inflation of a deflated item; a stored item passes unchanged.
class ItemInflater {
  public:
    explicit ItemInflater(bool deflated) : deflated_(deflated) {
        if (deflated_) ready_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
    }
    ~ItemInflater() {
        if (deflated_ && ready_) inflateEnd(&stream_);
    }
    ItemInflater(const ItemInflater&) = delete;
    ItemInflater& operator=(const ItemInflater&) = delete;

    bool Feed(uint8_t* bytes, size_t length, ItemOutput& output) {
        if (!deflated_) return output.Write(bytes, length);
        if (!ready_ || ended_) return false;
        stream_.next_in = bytes;
        stream_.avail_in = static_cast<uInt>(length);
        do {
            stream_.next_out = plain_.data();
            stream_.avail_out = static_cast<uInt>(plain_.size());
            int status = inflate(&stream_, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END) return false;
            if (!output.Write(plain_.data(), plain_.size() - stream_.avail_out)) return false;
            ended_ = status == Z_STREAM_END;
        } while (!ended_ && (stream_.avail_in > 0 || stream_.avail_out == 0));
        return true;
    }
    bool Finished() const { return !deflated_ || ended_; }

  private:
    bool deflated_;
    bool ready_ = false;
    bool ended_ = false;
    z_stream stream_{};
    std::vector<uint8_t> plain_ = std::vector<uint8_t>(kChunkSize);
};

// The archive library opens the archive through the terminal's file system (a terminal path in place of a
// file name), so it reads only what a program of the terminal may read.
voidpf ZCALLBACK OpenTerminalFile(voidpf /*opaque*/, const void* path, int /*mode*/) {
    ce::File file(static_cast<const char16_t*>(path), ce::OpenMode::ReadExisting);
    if (!file.IsOpen()) return nullptr;
    int fd = dup(file.fd());
    FILE* stream = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!stream && fd >= 0) close(fd);
    return stream;
}

zlib_filefunc64_def TerminalFileFunctions() {
    zlib_filefunc64_def functions{};
    fill_fopen64_filefunc(&functions);
    functions.zopen64_file = OpenTerminalFile;
    return functions;
}

// A zip archive opened for reading, closed when the object ends. Items are visited in index order.
class ZipReader {
  public:
    explicit ZipReader(const ce::WString& archive) : functions_(TerminalFileFunctions()) {
        zip_ = unzOpen2_64(archive.c_str(), &functions_);
    }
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
        if (unzGetCurrentFileInfo64(zip_, &info, name.data(), name.size() - 1, nullptr, 0, nullptr, 0) !=
            UNZ_OK)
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
        if (info.compression_method != Z_DEFLATED && info.compression_method != kStored) return false;
        ce::File out(path, ce::OpenMode::CreateAlways);
        if (!out.IsOpen()) return false;
        // The item's bytes are read as stored; decryption, inflation and the check sum follow below.
        int method = 0;
        int level = 0;
        if (unzOpenCurrentFile2(zip_, &method, &level, 1) != UNZ_OK) return false;
        bool copied = CopyStoredItem(out, info, password);
        unzCloseCurrentFile(zip_);
        return copied;
    }

    bool CopyStoredItem(ce::File& out, const unz_file_info64& info, const char* password) {
        ItemDecryptor decryptor;
        if ((info.flag & kEncryptedFlag) != 0 && !StartDecryption(decryptor, info, password)) return false;
        ItemOutput output(out, info.uncompressed_size);
        ItemInflater inflater(info.compression_method == Z_DEFLATED);
        std::vector<uint8_t> chunk(kChunkSize);
        for (;;) {
            int read = unzReadCurrentFile(zip_, chunk.data(), static_cast<unsigned>(chunk.size()));
            if (read < 0) return false;
            if (read == 0) break;
            decryptor.Decode(chunk.data(), static_cast<size_t>(read));
            if (!inflater.Feed(chunk.data(), static_cast<size_t>(read), output)) return false;
        }
        return inflater.Finished() && output.Complete(static_cast<uint32_t>(info.crc));
    }

    // Reads the item's 12-byte encryption header; its last byte proves the password (or nearly: the check
    // sum at the end decides).
    bool StartDecryption(ItemDecryptor& decryptor, const unz_file_info64& info, const char* password) {
        if (!password) return false;
        std::array<uint8_t, kEncryptionHeaderSize> header{};
        size_t got = 0;
        while (got < header.size()) {
            int read =
                unzReadCurrentFile(zip_, header.data() + got, static_cast<unsigned>(header.size() - got));
            if (read <= 0) return false;
            got += static_cast<size_t>(read);
        }
        decryptor.Start(password);
        decryptor.Decode(header.data(), header.size());
        // With a data descriptor behind the item, the check byte is the high byte of the file time.
        uint32_t check =
            (info.flag & kDataDescriptorFlag) != 0 ? (info.dosDate >> 8) & 0xFF : (info.crc >> 24) & 0xFF;
        return header.back() == check;
    }

    zlib_filefunc64_def functions_;
    unzFile zip_ = nullptr;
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
    ZipReader zip(archive);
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
