// kvrim-make-image: writes a sample Windows CE image file for sticks, tests and benchmarks.
//   kvrim-make-image OUT SIZE [--text TEXT] [--at OFFSET] [--seed N]
// The file starts with the image signature "B000FF\n", holds SIZE bytes of repeatable pseudo-random data and,
// with --text, the text as UTF-16 (each character followed by a zero byte) at OFFSET (default 64).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kSignature[] = "B000FF\n";
constexpr size_t kBlock = 1 << 20;

bool ParseNumber(const char* text, unsigned long long& out) {
    char* end = nullptr;
    out = std::strtoull(text, &end, 0);
    return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long long size = 0;
    if (argc < 3 || !ParseNumber(argv[2], size)) {
        std::fputs("usage: kvrim-make-image OUT SIZE [--text TEXT] [--at OFFSET] [--seed N]\n", stderr);
        return 2;
    }
    std::string text;
    unsigned long long at = 64;
    unsigned long long seed = 0x2545F4914F6CDD1DULL;
    for (int i = 3; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--text") {
            text = argv[i + 1];
        } else if ((option == "--at" && ParseNumber(argv[i + 1], at)) ||
                   (option == "--seed" && ParseNumber(argv[i + 1], seed))) {
        } else {
            std::fprintf(stderr, "kvrim-make-image: bad option %s\n", option.c_str());
            return 2;
        }
    }
    std::vector<uint8_t> wide;
    for (char c : text) {
        wide.push_back(static_cast<uint8_t>(c));
        wide.push_back(0);
    }
    if (!wide.empty() && at + wide.size() > size) {
        std::fputs("kvrim-make-image: the text does not fit into the image\n", stderr);
        return 2;
    }
    FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<uint8_t> block(kBlock);
    uint64_t state = seed ? seed : 1;
    for (unsigned long long offset = 0; offset < size; offset += kBlock) {
        size_t length = static_cast<size_t>(std::min<unsigned long long>(kBlock, size - offset));
        for (size_t i = 0; i < length; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            block[i] = static_cast<uint8_t>(state >> 24);
        }
        // The signature and the text go where they belong inside this block.
        for (size_t i = 0; i + 1 < sizeof kSignature; ++i)
            if (i >= offset && i < offset + length) block[i - offset] = static_cast<uint8_t>(kSignature[i]);
        for (size_t i = 0; i < wide.size(); ++i)
            if (at + i >= offset && at + i < offset + length) block[at + i - offset] = wide[i];
        if (std::fwrite(block.data(), 1, length, out) != length) {
            std::perror(argv[1]);
            std::fclose(out);
            return 1;
        }
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
