/*
 * Turns a run's transcript and the way it ended into one verdict, then into a word for reports and
 * an exit code for --strict. VerdictOf tests its conditions in a fixed order and the first that
 * holds wins, so a flash fault hides every other sign and a critical error line hides a timeout.
 */
#include "sim/kvrim-sim/verdict.h"

#include <string_view>

namespace kvsim {
namespace {

// The worker's text of a flash write that failed for good, as the terminal shows it.
constexpr std::string_view kCriticalErrorText = "CRITICAL ERROR";
// Searches every line for the text anywhere in it, not only at its start; one match in the whole
// transcript is enough.
bool ShowsCriticalError(const std::vector<std::string>& transcript) {
    for (const std::string& line : transcript) {
        if (line.find(kCriticalErrorText) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

Verdict VerdictOf(const std::vector<std::string>& transcript, const RunEnd& end) {
    if (end.flashFault) return Verdict::FlashFault;
    if (ShowsCriticalError(transcript)) return Verdict::Critical;
    if (end.timedOut) return Verdict::Timeout;
    // A nonzero exit code is an error only while the power stayed on, so a powered-off run with a
    // nonzero code still ends as Waiting or PowerOff unless the script failed.
    if (end.scriptFailed || (!end.poweredOff && end.exitCode != 0)) return Verdict::Error;
    if (end.waiting) return Verdict::Waiting;
    if (end.poweredOff) return Verdict::PowerOff;
    return Verdict::Finished;
}

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Finished:
            return "finished";
        case Verdict::Error:
            return "error";
        case Verdict::Critical:
            return "critical";
        case Verdict::FlashFault:
            return "flash-fault";
        case Verdict::Timeout:
            return "timeout";
        case Verdict::PowerOff:
            return "power-off";
        case Verdict::Waiting:
            return "waiting";
    }
    // Reached only by a value outside the enumerators; it is named as an error.
    return "error";
}

int StrictExitCode(Verdict verdict) {
    switch (verdict) {
        case Verdict::Finished:
            return 0;
        case Verdict::Error:
            return 1;
        case Verdict::FlashFault:
            return 4;
        case Verdict::Critical:
            return 5;
        case Verdict::Timeout:
            return 6;
        case Verdict::PowerOff:
            return 7;
        case Verdict::Waiting:
            return 8;
    }
    // A value outside the enumerators gets the error code 1; codes 2 and 3 belong to no verdict.
    return 1;
}

}  // namespace kvsim
