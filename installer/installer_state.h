// What the installer's threads share: the values worked out at start-up, the flags of a run, the windows of
// the main screen, the worker library and its lock, and the package that the list chose.
//
// Threads: main (window, list dialog, paint step, timers), keyboard thread, message thread, command executor.
// Values of the start-up block are written by the main thread before the other threads start and only read
// afterwards; everything that changes later is atomic or guarded by its own lock.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "flashworker/kvinstaller_api.h"
#include "hwid/bios_library.h"
#include "hwid/hardware_info.h"
#include "platform/library.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/window.h"

namespace installer {

constexpr char16_t kProgramVersion[] = u"V2.15";
// The first line of the Info screen, the one screen of the installer that has no end but the user's Return.
constexpr char16_t kInfoVersionLine[] = u"Version KV-Rim-Installer:%s\r\n";

// Start-up problems that the message thread reports.
enum StartupProblem : int {
    kNoStartupProblem = 0,
    kAutostartFilesMoved = 1,
    kWorkerLibraryMissing = 2,
    kSwitchOffRequestSeen = 3,
};

// Package kinds of a list entry.
enum PackageKind : int32_t {
    kInstallPackage = 0,
    kBackupEntry = 1,
    kRestoreEntry = 2,
};

// Key indices that the terminal identification finds (0xFFFF: a key that is ignored).
struct KeyCodes {
    int keyReturn = 0;
    int keyEsc = 0;
    int keyUp = 0;
    int keyDown = 0;
    int knobPresent = 1;
};
constexpr int kIgnoredKey = 0xFFFF;

// The package that the list dialog chose; written on the main thread before the executor starts.
struct Selection {
    int32_t chosenLine = -1;
    bool hasEntry = false;
    ce::WString folderName;
    ce::WString listText;
    int32_t kind = kInstallPackage;
    bool registryRecovery = false;
    int32_t recoveryLineCount = 0;
    int32_t shownEntryCount = 0;  // entries that have a line of their own
};

struct InstallerState {
    // Start-up values (main thread, before the other threads start).
    ce::WString stickRoot;  // "Harddisk": the program's folder without the leading backslash
    std::string stickRoot8;
    ce::WString languageFile;
    ce::WString autoFolder;  // empty without "-auto:"
    hwid::HardwareInfo hardware;
    ce::WString serialIdentifier;  // "%s%c%02d%03d" from the serial data block, or "unknown"
    std::atomic<int> variant{0};   // terminal variant 0 to 4; the identification may make it 3
    std::atomic<int> displayType{0};
    std::atomic<int> startupProblem{kNoStartupProblem};
    std::atomic<int> busStateAtStart{-1};

    // Flags of the run and the end of the program.
    std::atomic<int> keysUnavailable{0};
    std::atomic<int> automaticMode{0};
    std::atomic<int> packageRunning{0};
    std::atomic<int> powerOff{0};
    std::atomic<int> boxResult{0};
    std::atomic<int> registrySaved{0};
    std::atomic<int> exitCode{0};
    std::atomic<bool> programEnding{false};  // the main window is gone: waiting threads give up
    std::thread::id mainThread;

    // Keyboard.
    ce::Event keyEvent;
    std::atomic<int> keyboardType{0};  // of the last keyboard state read
    std::atomic<int> keyNumber{0};

    // Windows of the main screen.
    std::atomic<ce::Hwnd> mainWindow{nullptr};
    ce::Hwnd textArea = nullptr;
    ce::Hwnd keyNumberDisplay = nullptr;
    ce::Hwnd progressBar = nullptr;
    int progressCounter = 0;  // main thread only

    // Libraries loaded at start-up, kept for the whole run.
    ce::Library workerLibrary;
    KVRIMInstDllWorkerFn worker = nullptr;
    KVRIMInstDllInfoFn workerInfo = nullptr;
    KVRIMInstDllFreeInfoFn workerFreeInfo = nullptr;
    ce::CriticalSection workerLock;
    ce::Library biosLibrary;  // main thread only
    hwid::BiosFunctions bios;

    Selection selection;
};

InstallerState& State();

// The stick root of a module path ("\Harddisk\KVRIMInstaller.exe" gives "Harddisk").
ce::WString StickRootOf(ce::WStringView modulePath);
// The folder of "-auto:FOLDER" in a command line, empty without it.
ce::WString AutoFolderOf(ce::WStringView commandLine);
// The terminal serial identifier from the serial data block (bytes 2 to 15), "unknown" when it names nothing.
ce::WString SerialIdentifierOf(const hwid::BiosText& serialBlock);

// Sets the state of a terminal variant from the hardware identifier (variants 1 and 2) or the display type
// byte (variants 3 and 4); returns the variant.
int VariantForIdentifier(ce::WStringView hardwareIdentifier);
int VariantForDisplayType(int displayType, int variant);

// A clock that lost its time (a year before 2009 or from 2091 on) is set to 1 December 2009, 00:00.
void FixLostClock();

// Program-wide waits give up when the program ends; true when the program is ending.
bool ProgramEnding();

}  // namespace installer
