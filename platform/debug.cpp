// Kernel debug output: one line of <state>/debug.log per text.
#include "platform/debug.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/host.h"
#include "platform/terminal.h"

namespace ce {
namespace {
std::mutex debugMutex;
std::atomic<void (*)(std::string_view)> debugEcho{nullptr};
}  // namespace

void host::SetDebugEcho(void (*echo)(std::string_view line)) { debugEcho = echo; }

void DebugOutput(WStringView text) {
    if (text.size() >= 2 && text.substr(text.size() - 2) == u"\r\n") {
        text.remove_suffix(2);
    } else if (!text.empty() && text.back() == u'\n') {
        text.remove_suffix(1);
    }
    std::string path = StateFile("debug.log");
    std::string line = ToUtf8(text);
    std::lock_guard<std::mutex> lock(debugMutex);
    // A debug line that the state folder can't take (a full disk) goes to the host's error output instead.
    if (!host::AppendLine(path, line)) std::fprintf(stderr, "debug output not stored: %s\n", line.c_str());
    if (auto* echo = debugEcho.load()) echo(line);
}

}  // namespace ce
