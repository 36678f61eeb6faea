// Pictures of the simulated display, drawn with cairo at the display's pixel size and colour depth
// (16 bits a pixel: 5-6-5 colours), and written as PNG files.
#pragma once
#include <string>

#include "sim/screen/screen_model.h"

namespace kvsim {

// Colours of the display as 0xRRGGBB, for the programs' windows and for tests that look at pictures.
namespace screen_colour {
constexpr unsigned kWindow = 0xFFFFFF;      // window and text area background
constexpr unsigned kText = 0x000000;        // window text
constexpr unsigned kFace = 0xD6D3CE;        // dialogs, message boxes, buttons, scroll bars
constexpr unsigned kFrame = 0x808080;       // borders of controls
constexpr unsigned kHighlight = 0x0A246A;   // list selection and progress bar
constexpr unsigned kCaption = 0x0A246A;     // message box caption bar
constexpr unsigned kDesktop = 0x3A6EA5;     // behind the update program's window
constexpr unsigned kToolWindow = 0x000000;  // the update program's window (button text colour)
constexpr unsigned kDark = 0x000000;        // a switched-off display
}  // namespace screen_colour

// Writes a picture of what the display shows; false (and `error` set) when it can't.
bool WriteScreenPicture(const ScreenModel& screen, const std::string& pngPath, std::string* error);

// Writes one numbered picture (0001.png, 0002.png, ...) into a folder for every change of the screen.
class ScreenPictureSeries {
  public:
    explicit ScreenPictureSeries(std::string folder) : folder_(std::move(folder)) {}
    // Creates the folder; false (and `error` set) when it can't.
    bool Open(std::string* error);
    bool Write(const ScreenModel& screen, std::string* error);
    int Count() const { return count_; }
    // The file name of the picture of the screen's `number`th change (from 1).
    static std::string FileName(int number);

  private:
    std::string folder_;
    int count_ = 0;
};

}  // namespace kvsim
