// The tree delete of the delete command on trees of growing size: a chain of nested folders and one folder
// of many files. Prints, per size, the seconds taken and the microseconds per entry; a tree delete that is
// linear in the entries keeps the second figure flat as the trees grow.
//   kvrim-bench-tree-delete [LARGEST]   (default 10000 entries; in /dev/shm where there is one)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "installer/commands_files.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/terminal.h"

namespace {

namespace fs = std::filesystem;

// COUNT folders, each inside the one before, made one step at a time: the host path soon passes the length
// that a single call may name.
void MakeChain(const fs::path& top, int count) {
    fs::create_directories(top);
    int folder = ::open(top.c_str(), O_PATH | O_DIRECTORY);
    for (int i = 0; i < count && folder >= 0; ++i) {
        ::mkdirat(folder, "d", 0755);
        int next = ::openat(folder, "d", O_PATH | O_DIRECTORY);
        ::close(folder);
        folder = next;
    }
    if (folder >= 0) ::close(folder);
}

void MakeFiles(const fs::path& top, int count) {
    fs::create_directories(top);
    for (int i = 0; i < count; ++i) {
        int file = ::open((top / ("file" + std::to_string(i) + ".dat")).c_str(), O_WRONLY | O_CREAT, 0644);
        if (file >= 0) ::close(file);
    }
}

// Processor time of this process, user and kernel: what the tree delete itself costs, without the waits of a
// busy machine or a disk.
double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void Measure(const char* shape, int count, const fs::path& fsRoot, void (*make)(const fs::path&, int)) {
    make(fsRoot / "bench", count);
    double cpuStart = CpuSeconds();
    auto start = std::chrono::steady_clock::now();
    bool deleted = installer::TreeDelete(u"\\bench");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu = CpuSeconds() - cpuStart;
    std::printf("tree delete  %-14s %6d entries  %7.3f s (%7.1f us/entry)  cpu %7.3f s (%6.1f us/entry)%s\n",
                shape, count, seconds, seconds * 1e6 / count, cpu, cpu * 1e6 / count,
                deleted && !fs::exists(fsRoot / "bench") ? "" : "  NOT DELETED");
    std::error_code ignored;
    fs::remove_all(fsRoot / "bench", ignored);
}

}  // namespace

int main(int argc, char** argv) {
    int largest = argc > 1 ? std::atoi(argv[1]) : 10000;
    // In memory where the host has it, so that the disk's own cost of removing entries stays out.
    std::string pattern =
        fs::is_directory("/dev/shm") ? "/dev/shm/kvrim-bench-tree-XXXXXX" : "/tmp/kvrim-bench-tree-XXXXXX";
    if (!::mkdtemp(pattern.data())) return 1;
    fs::path root = pattern;
    ::setenv("KVRIM_STATE", (root / "state").c_str(), 1);
    ::unsetenv("KVRIM_STICK");
    ce::ResetTerminal();
    ce::SetTimeScale(1e-6);  // the pause after each entry is the terminal's, not the host's
    fs::path fsRoot = ce::StateFile("fs");
    for (int count : {largest / 10, largest / 4, largest / 2, largest}) {
        Measure("nested folders", count, fsRoot, MakeChain);
        Measure("files in one", count, fsRoot, MakeFiles);
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
