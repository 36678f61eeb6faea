// What a front end checks before it boots a terminal, and the hold that makes a state folder one terminal.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace kvsim {

struct TerminalRequest {
    std::string stateDir;
    std::optional<std::string> profile;  // --profile: a file or a profile name
    std::optional<std::string> stick;    // --stick
    std::vector<std::string> sets;       // --set section.key=value, in order
};

// Why this terminal can't start as asked, or "" when it can: a state folder that can't be made, a profile
// that can't be read, a setting of the wrong type or out of range, a flash that the disk can't hold, a
// stick that is not a folder. Nothing is created.
std::string TerminalStartProblem(const TerminalRequest& request);

// Makes the state folder and holds it for this process and the programs it starts, so that no other front
// end boots the same terminal while they run. A front end started by a program of that terminal finds the
// hold it inherited. The complaint when the folder is held by another one or can't be made.
std::string HoldStateFolder(const std::string& stateDir);

}  // namespace kvsim
