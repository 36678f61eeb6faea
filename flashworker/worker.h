// The worker's operations: each option of the command line is one entry function of the same shape, listed in
// the dispatch table of worker_entry.cpp.
#pragma once
#include <cstdint>
#include <optional>

#include "platform/debug.h"
#include "platform/text.h"

namespace flashworker {

// Operand texts are cut at this many characters.
constexpr size_t kOperandCapacity = 1000;

// The operands of one option as the command line gave them.
struct WorkerOperands {
    ce::WStringView text;        // everything after the option letter and the one blank after it
    ce::WString file;            // the first file operand (-l: up to a blank; others: up to ":")
    bool hasSecondFile = false;  // -b: a ":" followed the first file
    ce::WString secondFile;
    bool hasHardware = false;  // -w, -b: a ":" introduced the hardware name
    ce::WString hardware;      // the rest of the line
};

// What the caller passed with the command line, and the safety switch of this call.
struct WorkerCall {
    bool safetyChecks = true;
    const uint8_t* logoPixels = nullptr;
    int32_t terminalMode = 0;
    const char16_t* terminalName = nullptr;
    int32_t* registryBackupDone = nullptr;
};

// No value: the operation is done (or the user declined); a text: why it failed.
using WorkerResult = std::optional<ce::WString>;

using OperationEntry = WorkerResult (*)(const WorkerOperands& operands, const WorkerCall& call);

// Operations.
WorkerResult WriteWinceImage(const WorkerOperands& operands, const WorkerCall& call);   // -w
WorkerResult WriteBiosImages(const WorkerOperands& operands, const WorkerCall& call);   // -b
WorkerResult WriteFpgaImage(const WorkerOperands& operands, const WorkerCall& call);    // -f
WorkerResult WriteArm7Program(const WorkerOperands& operands, const WorkerCall& call);  // -a
WorkerResult WriteBootLogo(const WorkerOperands& operands, const WorkerCall& call);     // -l

// A refusal: the text for the caller, and `debugText` in the debug output.
inline WorkerResult Fail(ce::WString text, const ce::WString& debugText) {
    ce::DebugOutput(debugText);
    return text;
}

// A refusal whose text goes to the debug output as well.
inline WorkerResult Fail(ce::WString text) {
    ce::DebugOutput(text);
    return text;
}

// Shared by the operations.
constexpr char16_t kNoFilenameText[] = u"ERROR! No filename obtained!";
constexpr char16_t kMissingHardwareText[] = u"ERROR! Missing the Hardwareidentifier!";
constexpr char16_t kMissingHardwareDebug[] = u"ERROR! Missing the Hardwareidentifier!\r\n";

// 1 when the text's byte pattern lies in the file (or the file cannot be opened), 0 when not or on a read
// error. Width 1 takes each character's low byte, width 2 the low byte and a zero byte.
int FileContainsText(ce::WStringView path, ce::WStringView text, int width);

// Asks "Install it anyhow?" about an image that does not fit the hardware; true when the user says yes.
bool AskInstallAnyhow();

// The folder of the running program without its leading backslash, e.g. "Harddisk".
ce::WString StickRoot();

}  // namespace flashworker
