// How a kvrim-sim run of a scenario ended. A scenario asserts the state that it waits for: a run that ends
// because kvrim-sim's --max-time ran out, or because its key script failed (exit code 3), fails the test
// unless the test says that it expects exactly that end.
#pragma once
#include <gtest/gtest.h>

#include <string>

namespace kvtest {

enum class RunEnd {
    Normal,         // the program ended, or the key script switched the terminal off
    TimeLimit,      // --max-time ran out
    ScriptFailure,  // the key script failed (an await whose text never came, keys that were not read)
};

inline const char* RunEndName(RunEnd end) {
    switch (end) {
        case RunEnd::Normal:
            return "a normal end";
        case RunEnd::TimeLimit:
            return "the end of --max-time";
        case RunEnd::ScriptFailure:
            return "a failed key script";
    }
    return "";
}

// From kvrim-sim's exit code and standard error.
inline RunEnd RunEndOf(int exitCode, const std::string& errors) {
    if (errors.find("kvrim-sim: --max-time ") != std::string::npos) return RunEnd::TimeLimit;
    if (exitCode == 3) return RunEnd::ScriptFailure;
    return RunEnd::Normal;
}

// Adds a test failure when the run ended otherwise than `expected`; `details` goes with the failure.
inline void CheckRunEnd(RunEnd expected, int exitCode, const std::string& errors,
                        const std::string& details) {
    RunEnd end = RunEndOf(exitCode, errors);
    if (end != expected)
        ADD_FAILURE() << "kvrim-sim run ended by " << RunEndName(end) << ", the test expects "
                      << RunEndName(expected) << "\n"
                      << details;
}

}  // namespace kvtest
