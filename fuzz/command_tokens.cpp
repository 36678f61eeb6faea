// The split of a [command] line into its token table: any line, and the words it gives must be whole words
// of the line, never longer than a token holds.
#include <cstdlib>
#include <string_view>

#include "installer/command_tokens.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    installer::CommandTokens tokens;
    const bool split = tokens.Split(line);
    if (tokens.Count() > installer::kTokenCount || (!split && tokens.Count() != 0)) std::abort();
    for (size_t i = 0; i <= installer::kTokenCount; ++i) {
        const std::string_view word = tokens[i];
        if (word.size() >= installer::kTokenCapacity) std::abort();
        if (i >= tokens.Count() && !word.empty()) std::abort();
        if (word.find_first_of(" \t\r\n") != std::string_view::npos) std::abort();
    }
    return 0;
}
