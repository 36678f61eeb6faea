// The progress line.
#include "sim/rcvupdate-cmd/progress_view.h"

#include <algorithm>

namespace rcvupdate_cmd {
namespace {

using Clock = std::chrono::steady_clock;
// Show(false) draws at most once per interval, so frequent Sent calls do not flood the terminal.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kChecksumStage = 4;
constexpr int kSendingStage = 5;

// Rounds to whole seconds, then splits into minutes and seconds: 125.6 gives 126, shown as "2:06".
std::string Duration(double seconds) {
    const long whole = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

}  // namespace

const char* StageName(int stage) {
    switch (stage) {
        case 1:
            return "checking the firmware file";
        case 2:
            return "firmware file rejected";
        case 3:
            return "starting the boot loader";
        case 4:
            return "computing the checksum";
        case kSendingStage:
            return "sending";
        case 6:
            return "receiver silent";
        case 7:
            return "receiver finished";
        default:
            return "working";
    }
}

// A repeated name is ignored, so each phase is announced once. Show(true) redraws at once,
// ignoring the interval.
void ProgressView::Phase(const std::string& name) {
    if (name == phase_) return;
    phase_ = name;
    if (!redraw_ && !quiet_) std::fprintf(out_, "%s\n", StatusLine().c_str());
    Show(true);
}

// stage_ only moves forward. A late or repeated lower stage still sets the phase from its own
// number.
void ProgressView::Stage(int stage) {
    // The library reports the transfer stage as soon as it waits for the boot loader's greeting, before the
    // checksum comes.
    const bool waiting = stage == kSendingStage && stage_ < kChecksumStage && total_ == 0;
    stage_ = std::max(stage_, stage);
    Phase(waiting ? "waiting for the boot loader" : StageName(stage));
}

void ProgressView::Rate(uint32_t rate) {
    rate_ = rate;
    Show(false);
}

// sent is capped at total. The first call stamps the start time and the first count, so bytes/s
// measures only what follows.
void ProgressView::Sent(uint64_t sent, uint64_t total) {
    sent_ = sent > total ? total : sent;
    total_ = total;
    if (sendStart_ == Clock::time_point{}) {
        sendStart_ = Clock::now();
        sentAtStart_ = sent_;
    }
    // 450 of 1000 bytes gives tenth 4. Because shownTenth_ starts at -1, the first call writes a
    // line even at 0; after that, one line per new tenth. A total of 0 gives 0.
    const int tenth = total_ ? static_cast<int>(sent_ * 10 / total_) : 0;
    if (!redraw_ && !quiet_ && tenth > shownTenth_) {
        shownTenth_ = tenth;
        std::fprintf(out_, "%s\n", StatusLine().c_str());
        std::fflush(out_);
    }
    Show(false);
}

// The redrawn line is cleared first so the message does not land on it, then redrawn below it.
void ProgressView::Say(const std::string& line) {
    Clear();
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
    Show(true);
}

// Ends an open redrawn line with a newline, and done_ keeps Show from drawing again.
void ProgressView::Done() {
    if (redraw_ && lineOpen_) std::fputc('\n', out_);
    lineOpen_ = false;
    done_ = true;
    std::fflush(out_);
}

std::string ProgressView::StatusLine() const {
    std::string line = phase_;
    if (total_ > 0) {
        char text[96];
        std::snprintf(text, sizeof text, " %3d %%  %llu/%llu bytes", static_cast<int>(sent_ * 100 / total_),
                      static_cast<unsigned long long>(sent_), static_cast<unsigned long long>(total_));
        line += text;
    }
    if (rate_ > 0) line += "  " + std::to_string(rate_) + " baud";
    const double seconds = std::chrono::duration<double>(Clock::now() - sendStart_).count();
    // Speed and time left show only mid-transfer. For example, 30000 bytes in 10 s after the first
    // frame gives 3000 bytes/s, and 60000 bytes left gives "0:20 left".
    if (total_ > 0 && sent_ > sentAtStart_ && sent_ < total_ && seconds > 0) {
        const double perSecond = static_cast<double>(sent_ - sentAtStart_) / seconds;
        line += "  " + std::to_string(static_cast<long>(perSecond)) + " bytes/s  " +
                Duration(static_cast<double>(total_ - sent_) / perSecond) + " left";
    }
    return line;
}

void ProgressView::Show(bool now) {
    if (!redraw_ || quiet_ || done_ || phase_.empty()) return;
    const auto time = Clock::now();
    if (!now && time - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = time;
    // \r goes to column 0 and ESC[K erases to the end of the line, so the new text replaces the
    // old without a newline.
    std::fprintf(out_, "\r\033[K%s", StatusLine().c_str());
    std::fflush(out_);
    lineOpen_ = true;
}

void ProgressView::Clear() {
    if (redraw_ && lineOpen_) std::fputs("\r\033[K", out_);
    lineOpen_ = false;
}

}  // namespace rcvupdate_cmd
