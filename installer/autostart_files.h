// The terminal's own autostart files in \NandFlash: moved to their "KVI" names when the installer starts on a
// terminal it can't identify, and put back by the Info screen and the registry recovery.
#pragma once

namespace installer {

struct AutostartMove {
    bool anyExisted = false;
    bool anyMoved = false;
};

// "autoexec.bat" becomes "autoexec.KVI" and "autorun.inf" becomes "autorun.KVI" (an older KVI file is
// replaced).
AutostartMove MoveAutostartFilesAside();

// Copies each KVI file back to its autostart name unless that exists, and deletes the KVI file once copied.
void RestoreAutostartFiles();

}  // namespace installer
