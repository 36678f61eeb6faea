// What the user sees of a run: on a terminal one line that is redrawn (stage, percent, bytes sent of the
// whole, line rate, time left); otherwise a plain line per stage and per ten percent. Lines of their own
// (messages, the verbose trace) go above the redrawn line.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace rcvupdate_cmd {

class ProgressView {
  public:
    ProgressView(FILE* out, bool redraw, bool quiet) : out_(out), redraw_(redraw), quiet_(quiet) {}

    void Phase(const std::string& name);  // shown when it changes
    void Stage(int stage);                // a stage reported by the update library
    void Rate(uint32_t rate);
    void Sent(uint64_t sent, uint64_t total);
    void Say(const std::string& line);  // shown even with --quiet
    void Done();                        // ends the redrawn line for good

  private:
    std::string StatusLine() const;
    void Show(bool now);
    void Clear();

    FILE* out_;
    bool redraw_;
    bool quiet_;
    std::string phase_;
    int stage_ = 0;  // the furthest stage reported
    uint32_t rate_ = 0;
    uint64_t sent_ = 0;
    uint64_t total_ = 0;
    uint64_t sentAtStart_ = 0;  // what the first data frame carried: the rate counts what came after it
    int shownTenth_ = -1;       // the last ten percent a plain line was written for
    bool lineOpen_ = false;
    bool done_ = false;  // after Done only lines of their own are shown
    std::chrono::steady_clock::time_point sendStart_{};
    std::chrono::steady_clock::time_point lastDraw_{};
};

// The name of a stage of the update library.
const char* StageName(int stage);

}  // namespace rcvupdate_cmd
