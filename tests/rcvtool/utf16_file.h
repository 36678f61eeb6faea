// The update tool's protocol file as the tests read it back: UTF-16 LE characters as they stand, the byte
// order mark included; an odd last byte is left out.
#pragma once
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace rcvtest {

inline std::u16string ReadUtf16File(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                             (static_cast<uint8_t>(bytes[i + 1]) << 8)));
    return text;
}

}  // namespace rcvtest
