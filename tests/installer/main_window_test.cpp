// The main window's program threads: a package that starts over again and again (a refused question shows
// the list, which the automatic start chooses again) starts one command executor after another.
#include "installer/main_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

namespace installer {
namespace {

// Every thread that ended without being joined keeps its stack mapped: the count of the process's memory
// mappings shows threads that pile up even where the thread list of the process does not.
size_t MemoryMappings() {
    std::ifstream maps("/proc/self/maps");
    size_t count = 0;
    for (std::string line; std::getline(maps, line);) ++count;
    return count;
}

TEST(ProgramThreads, ThreadsThatEndedAreReleasedAsNewOnesStart) {
    constexpr int kRuns = 1000;
    std::atomic<int> finished{0};
    StartProgramThread([] {});
    JoinProgramThreads();
    size_t before = MemoryMappings();
    for (int run = 1; run <= kRuns; ++run) {
        StartProgramThread([&finished] { ++finished; });
        while (finished.load() < run) std::this_thread::yield();
    }
    size_t after = MemoryMappings();
    JoinProgramThreads();
    // Kept threads would add a stack and its guard page per run: 2000 mappings.
    EXPECT_LT(after, before + 100) << "mappings before " << before << ", after " << kRuns << " runs "
                                   << after;
}

}  // namespace
}  // namespace installer
