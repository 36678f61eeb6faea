// The screen transcript: what the terminal's screen shows, one event a line on standard output.
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/window.h"

namespace ce {

void WriteTranscriptLine(std::string_view line) {
    static std::mutex* mutex = new std::mutex;
    std::lock_guard<std::mutex> lock(*mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace ce
