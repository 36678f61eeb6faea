// The program's one window: four text lines, the progress bar during an update, and the worker's messages.
#pragma once
#include "platform/window.h"

namespace rcvtool {

// Registers the class and creates the window; it centres itself and starts the worker. Null on failure.
ce::Hwnd CreateMainWindow();

}  // namespace rcvtool
