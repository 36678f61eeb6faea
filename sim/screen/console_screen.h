// The simulated display on the console (ncurses): the programs' windows in proportion to the display's
// resolution, and a status line below them.
#pragma once
#include <string>

#include "sim/screen/console_keys.h"
#include "sim/screen/screen_model.h"

namespace kvsim {

class ConsoleScreen {
  public:
    ConsoleScreen() = default;
    ConsoleScreen(const ConsoleScreen&) = delete;
    ConsoleScreen& operator=(const ConsoleScreen&) = delete;
    ~ConsoleScreen();

    // Takes over standard input and output; false when they are not a usable terminal.
    bool Open();
    // Gives the console back as it was.
    void Close();
    // The next key, waiting at most `milliseconds`; None when there was none, Resize when the console's
    // size changed.
    ConsoleKey ReadKey(int milliseconds);
    void Draw(const ScreenModel& screen, const std::string& status);

  private:
    bool open_ = false;
};

}  // namespace kvsim
