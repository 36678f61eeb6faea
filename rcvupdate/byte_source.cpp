// The firmware file, read in 128-byte pieces.
#include "rcvupdate/byte_source.h"

#include <limits>

#include "platform/text.h"

namespace rcvupdate {

bool FileByteSource::Open(const char* path) {
    Close();
    if (path == nullptr || !file_.Open(ce::FromCp1252(path), ce::OpenMode::ReadExisting)) return false;
    const int64_t size = file_.Size();
    // The transfer counts in 32 bits; a file it cannot count is refused like one without a size.
    if (size < 0 || size > std::numeric_limits<uint32_t>::max() - 16) {
        Close();
        return false;
    }
    size_ = static_cast<uint32_t>(size);
    file_.Seek(0);
    return true;
}

void FileByteSource::Close() {
    file_.Close();
    size_ = 0;
    buffer_.fill(0);
    count_ = 0;
    position_ = 0;
}

void FileByteSource::Rewind() {
    file_.Seek(0);
    count_ = 0;
    position_ = 0;
}

bool FileByteSource::ReadByte(uint8_t& out) {
    if (!file_.IsOpen()) return false;
    if (position_ >= count_) {
        count_ = static_cast<uint32_t>(file_.Read(buffer_.data(), buffer_.size()));
        position_ = 0;
    }
    if (position_ >= count_) return false;
    out = buffer_[position_++];
    return true;
}

}  // namespace rcvupdate
