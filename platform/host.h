// Helpers of the platform layer for its own host side: files of the state folder, the host program's place.
// Not for the system's code, which uses the terminal's interfaces.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ce::host {

// Folder of the running host executable (no trailing slash).
std::string ExecutableDir();
// The tree that holds the running program. An installed tree keeps the front ends in bin/, the system's
// programs and libraries in lib/kvrim/, the public libraries in lib/ and the data in share/kvrim/; a build
// tree has bin/, lib/ and share/kvrim/. Found from the program's own place, so a tree copied elsewhere works.
std::string TreeRoot();
// Folders where the system's programs and libraries are looked for, in order: the program's own folder, then
// lib/kvrim/, bin/ and lib/ of its tree.
std::vector<std::string> SystemFolders();
// Folder of the terminal profiles: share/kvrim/terminals of the tree.
std::string ProfileFolder();
// Folder of the sample stick: share/kvrim/stick of the tree.
std::string SampleStickFolder();
// Where throwaway terminals are made: /dev/shm when there is one and TMPDIR names no folder, so that their
// files never wait for a disk; else the temporary folder.
std::string ThrowawayFolderBase();
// The whole content of a host file; nullopt when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);
// Replaces a host file's content through a temporary file, so a reader sees the old or the new text.
bool ReplaceFile(const std::string& path, std::string_view content);
// Appends one line (a "\n" is added) to a host file; lines of concurrent writers do not mix.
bool AppendLine(const std::string& path, std::string_view line);
// Creates a host folder and its missing parents.
bool MakeFolders(const std::string& path);

// Profile values: "section.key" lower-cased -> value.
using ProfileValues = std::map<std::string, std::string>;
// The lines "key = value" under "[section]" headers; "#" and ";" begin comments.
ProfileValues ParseProfileText(std::string_view text);
// Command-line overrides "a.b=c;d.e=f" (KVRIM_SET).
ProfileValues ParseProfileOverrides(std::string_view text);
// The file a new terminal's profile is copied from: REQUESTED as a file, or as a profile name looked up in
// the profile folder of the program's tree (empty: the default profile); empty when none.
std::string ProfileSourceFile(std::string_view requested);

// The environment variables that say which simulated terminal a program runs on: its state folder, profile,
// profile overrides, stick, program, command line, clock scale and keyboard channel.
const std::vector<std::string_view>& TerminalVariables();
// Removes the terminal variables from this process's environment, so that a terminal it then sets up owes
// nothing to the terminal of whoever started it.
void ClearTerminalVariables();
// This process's environment ("NAME=value" each) without the terminal variables: for a program started to
// make a terminal of its own from its command line.
std::vector<std::string> EnvironmentWithoutTerminal();

// Takes the time scale from KVRIM_TIME_SCALE again (the terminal calls this when it re-reads the
// environment).
void ReloadTimeScale();
// Adds the registry keys named in the profile that registry.ini of STATEDIR lacks.
void AddProfileRegistryKeys(const std::string& stateDir, std::string_view keyList);

// A host tool around the system may also see each debug line as it is written (null: none).
void SetDebugEcho(void (*echo)(std::string_view line));

}  // namespace ce::host
