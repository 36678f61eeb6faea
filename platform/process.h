// Starting programs. A terminal path names the program; an emulated system program (cmd.exe) or a host
// executable or script behind a ".exe" name on the stick runs as a host process with the terminal
// environment set; anything else fails to start.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/errors.h"
#include "platform/text.h"

namespace ce {

class Process {
  public:
    Process() = default;
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // CreateProcess: image path and command line (without the image); false and last error 2 when it cannot
    // start.
    bool Start(WStringView image, WStringView commandLine, WStringView workingFolder = WStringView());
    uint32_t ExitCode();               // kStillActive (259) while running
    bool Wait(uint32_t milliseconds);  // simulated ms; true when it ended
    bool IsValid() const { return pid_ > 0; }

  private:
    int pid_ = -1;
    int exitCode_ = -1;
};

// The shell's "open": starts FILE with PARAMETERS in FOLDER; true when it started.
bool ShellOpen(WStringView file, WStringView parameters, WStringView folder, int showMode);
// The same, handing over the started process (the shell's "open" that asks for the process handle).
bool ShellOpen(WStringView file, WStringView parameters, WStringView folder, int showMode, Process& process);

// One entry of the process snapshot: the program's file name ("KVRIMInstaller.exe") and its process id.
struct ProcessEntry {
    WString exeFile;
    uint32_t processId;
};

// The processes that run on the terminal now, the calling one among them, in the order of their ids.
std::vector<ProcessEntry> ProcessSnapshot();

}  // namespace ce
