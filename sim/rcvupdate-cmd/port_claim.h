// The serial device of one run, held alone: a lock file under the usual convention (LCK..<name> in /run/lock
// or /var/lock, or KVRIM_LOCK_DIR), an advisory lock on the device and its exclusive mode, so neither a
// second run nor a terminal program can interleave. Its settings are put back when it is released.
#pragma once
#include <cstdint>
#include <string>

#include "platform/serial_line.h"

namespace rcvupdate_cmd {

class PortClaim {
  public:
    PortClaim() = default;
    ~PortClaim() { Release(); }
    PortClaim(const PortClaim&) = delete;
    PortClaim& operator=(const PortClaim&) = delete;

    // False with a sentence for the user (the system's reason, and what to do about it).
    bool Claim(const std::string& device, std::string& problem);
    // Restores the line's settings, ends the exclusive mode, removes the lock file and closes the device.
    void Release();
    int fd() const { return fd_; }
    // Whether the device takes RATE (tried on the line, whose settings are then put back).
    bool RunsAt(uint32_t rate);
    // The sentence about a lock file that could not be made (the run goes on without one); empty otherwise.
    const std::string& LockNote() const { return lockNote_; }

  private:
    bool TakeLockFile(const std::string& device, std::string& problem);

    int fd_ = -1;
    std::string lockFile_;
    std::string lockNote_;
    ce::host::SavedLine saved_;
};

}  // namespace rcvupdate_cmd
