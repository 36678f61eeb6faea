// The verdict of a run: one word that tells a script how the run ended, from the transcript and the way the
// program ended, and the exit code that `--strict` gives it.
#pragma once
#include <string>
#include <vector>

namespace kvsim {

enum class Verdict { Finished, Error, Critical, FlashFault, Timeout, PowerOff, Waiting };

struct RunEnd {
    int exitCode = 0;  // the program's own exit code (0 when the power was cut)
    bool timedOut =
        false;  // --max-time ran out, a key script wait ran out, or --auto's package never started
    bool poweredOff = false;  // the key script or the console cut the power
    bool scriptFailed = false;
    bool flashFault = false;  // the terminal's flash recorded a write outside the operation's part
    bool waiting = false;     // --end-when-waiting ended it at a screen that waits for a person
};

// The worst thing the run showed wins: a flash fault, a critical flash error, a time limit, an error end,
// a cut power; else the run finished.
Verdict VerdictOf(const std::vector<std::string>& transcript, const RunEnd& end);
const char* VerdictName(Verdict verdict);
// Exit codes under --strict: finished 0, error 1, flash-fault 4 (as without --strict), critical 5, timeout 6,
// power-off 7, waiting 8.
int StrictExitCode(Verdict verdict);

}  // namespace kvsim
