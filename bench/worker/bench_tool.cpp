// Helpers of the worker benchmarks:
//   kvrim-bench-worker measure CMD ARGS...           runs the command; prints "<seconds> <peak RSS in KiB>"
//   kvrim-bench-worker search STATE STICK NAME TEXT   times the worker's file search for TEXT (UTF-16) in
//                                                    \Harddisk\NAME; prints "<seconds> <found>"
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "flashworker/worker.h"
#include "platform/terminal.h"
#include "platform/text.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int Measure(char** command) {
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child < 0) return std::perror("fork"), 1;
    if (child == 0) {
        execvp(command[0], command);
        std::perror(command[0]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) < 0) return std::perror("wait4"), 1;
    std::printf("%.4f %ld\n", Seconds(start), usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int Search(const char* state, const char* stick, const char* name, const char* text) {
    setenv("KVRIM_STATE", state, 1);
    setenv("KVRIM_STICK", stick, 1);
    ce::ResetTerminal();
    ce::WString path = u"\\Harddisk\\" + ce::FromUtf8(name);
    auto start = std::chrono::steady_clock::now();
    int found = flashworker::FileContainsText(path, ce::FromUtf8(text), 2);
    std::printf("%.4f %d\n", Seconds(start), found);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "measure" && argc > 2) return Measure(argv + 2);
    if (mode == "search" && argc == 6) return Search(argv[2], argv[3], argv[4], argv[5]);
    std::fputs("usage: kvrim-bench-worker measure CMD ARGS... | search STATE STICK NAME TEXT\n", stderr);
    return 2;
}
