// The terminal the receiver update library runs on inside this command: a private state folder that lives
// as long as the command, the firmware file reachable under one fixed terminal path, and COM1 as the device
// the command has opened. No profile, stick or simulated device is involved.
#pragma once
#include <string>

namespace rcvupdate_cmd {

constexpr char kFirmwareTerminalPath[] = "\\firmware.bin";
constexpr unsigned kPortNumber = 1;

class LibraryTerminal {
  public:
    LibraryTerminal() = default;
    ~LibraryTerminal() { Remove(); }
    LibraryTerminal(const LibraryTerminal&) = delete;
    LibraryTerminal& operator=(const LibraryTerminal&) = delete;

    // Makes the state folder and runs the terminal's clock at TIMESCALE; false with the reason.
    bool Prepare(double timeScale, std::string& problem);
    // Makes the host file reachable as kFirmwareTerminalPath.
    bool ShowFirmware(const std::string& hostPath, std::string& problem);
    // Serves COM1 with the command's open device (-1: none).
    void ProvidePort(int fd);
    void Remove();

  private:
    std::string folder_;
};

}  // namespace rcvupdate_cmd
