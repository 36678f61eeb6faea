// The firmware file as a stream of bytes.
#pragma once
#include <array>
#include <cstdint>

#include "platform/fs.h"

namespace rcvupdate {

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual void Rewind() = 0;
    virtual bool ReadByte(uint8_t& out) = 0;  // false at the end or when nothing is open
    virtual uint32_t GetSize() = 0;
};

// A file of the terminal, read through a small buffer. Its size is fixed when it is opened.
class FileByteSource : public ByteSource {
  public:
    bool Open(const char* path);  // 8-bit path in the terminal's code page
    void Close();
    void Rewind() override;
    bool ReadByte(uint8_t& out) override;
    uint32_t GetSize() override { return size_; }

  private:
    ce::File file_;
    uint32_t size_ = 0;
    std::array<uint8_t, 128> buffer_{};
    uint32_t count_ = 0;
    uint32_t position_ = 0;
};

}  // namespace rcvupdate
