// The worker entry: parses the command line, switches the safety checks, and runs at most one operation.
#include <array>
#include <cstdio>
#include <new>

#include "flashworker/kvinstaller_api.h"
#include "flashworker/worker.h"
#include "platform/devices.h"
#include "platform/format.h"
#include "platform/terminal.h"

namespace flashworker {

namespace {

constexpr char16_t kParameterNotFoundText[] = u"ERROR! Parameter \"%c\" not found!";
// Given when a "-" ends the line, so no letter follows it.
constexpr char16_t kEndOfLineParameterText[] = u"ERROR! Parameter \"\" not found!";
// %c is the first character, other than a blank, that stands where a "-" must start an option.
constexpr char16_t kIllegalParameterText[] = u"ERROR! Illegal parameter \"%c\"!";
constexpr char16_t kOutOfMemoryText[] = u"ERROR! Not enough memory for the operation!";

// How an option's operands are split.
enum class OperandForm {
    File,              // -a, -f: a file up to ":" (the rest is not used)
    FileHardware,      // -w: file ":" hardware
    TwoFilesHardware,  // -b: file ":" file ":" hardware
    LogoFile,          // -l: a file up to a blank, or three numbers
};

// A row of the dispatch table: the letter after "-", how its operands are split, and the entry
// that runs them.
struct OperationRow {
    char16_t letter;
    OperandForm form;
    OperationEntry run;
};

// One line per operation.
constexpr OperationRow kOperations[] = {
    {u'a', OperandForm::File, WriteArm7Program},
    {u'b', OperandForm::TwoFilesHardware, WriteBiosImages},
    {u'f', OperandForm::File, WriteFpgaImage},
    {u'l', OperandForm::LogoFile, WriteBootLogo},
    {u'w', OperandForm::FileHardware, WriteWinceImage},
};
// -e only clears the safety switch and parsing goes on. It must come before the operation, because
// the loop returns as soon as it meets an operation letter.
constexpr char16_t kSafetyOff = u'e';
constexpr char16_t kOptionMark = u'-';
// Only the space character counts as a blank. A tab where an option must start is reported as an
// illegal parameter.
constexpr char16_t kBlank = u' ';
constexpr char16_t kOperandSeparator = u':';

// The text that the worker returns on failure; valid until the next call.
std::array<char16_t, kOperandCapacity> workerMessage{};

// Takes the text up to `stop` (not included) from `rest`; true when `stop` was found and stepped over.
bool TakeUntil(ce::WStringView& rest, char16_t stop, ce::WString& out) {
    size_t end = rest.find(stop);
    ce::WStringView taken = rest.substr(0, end);
    // The taken part is cut to kOperandCapacity - 1 characters, but rest still steps past the
    // whole part, so the cut characters are dropped and not parsed as the next operand.
    out.assign(taken.substr(0, kOperandCapacity - 1));
    if (end == ce::WStringView::npos) {
        // Without the stop character everything was taken and nothing is left for later operands.
        rest = {};
        return false;
    }
    rest.remove_prefix(end + 1);
    return true;
}

WorkerOperands ParseOperands(ce::WStringView text, OperandForm form) {
    WorkerOperands operands;
    operands.text = text;
    ce::WStringView rest = text;
    switch (form) {
        case OperandForm::File:
            // Anything after the first ":" is dropped.
            TakeUntil(rest, kOperandSeparator, operands.file);
            break;
        case OperandForm::LogoFile:
            // The logo file ends at the first blank. Whatever follows it is still reachable
            // through operands.text, which holds the whole operand text.
            TakeUntil(rest, kBlank, operands.file);
            break;
        case OperandForm::FileHardware:
            // For "img.bin" with no ":", hasHardware is false and hardware stays empty, because
            // TakeUntil cleared rest.
            operands.hasHardware = TakeUntil(rest, kOperandSeparator, operands.file);
            operands.hardware.assign(rest.substr(0, kOperandCapacity - 1));
            break;
        case OperandForm::TwoFilesHardware:
            // For "a.bin:b.bin:HW" this gives file "a.bin" and secondFile "b.bin", both flags
            // true, and hardware "HW". Any further ":" stays inside hardware.
            operands.hasSecondFile = TakeUntil(rest, kOperandSeparator, operands.file);
            if (operands.hasSecondFile)
                operands.hasHardware = TakeUntil(rest, kOperandSeparator, operands.secondFile);
            operands.hardware.assign(rest.substr(0, kOperandCapacity - 1));
            break;
    }
    return operands;
}

// Searches the five rows in order and gives nullptr when the letter names no operation.
const OperationRow* FindOperation(char16_t letter) {
    for (const OperationRow& row : kOperations)
        if (row.letter == letter) return &row;
    return nullptr;
}

// Steps over the option letter and one blank after it.
size_t SkipOption(ce::WStringView line, size_t letterAt) {
    size_t next = letterAt + 1;
    // Only one blank is skipped, so "-w  x" gives operands that begin with a blank.
    if (next < line.size() && line[next] == kBlank) ++next;
    return next;
}

// Blanks between options are skipped. At most one operation runs per line: the first operation
// letter gets the rest of the line as its operands, and its result is returned. An empty or
// all-blank line runs nothing and returns no text.
WorkerResult RunCommandLine(ce::WStringView line, WorkerCall call) {
    size_t at = 0;
    while (at < line.size()) {
        char16_t c = line[at];
        if (c == kBlank) {
            ++at;
            continue;
        }
        // For example, "-e x" gets here at "x" after -e and its blank are skipped.
        if (c != kOptionMark) return ce::Format(kIllegalParameterText, c);
        if (at + 1 == line.size()) return ce::WString(kEndOfLineParameterText);
        char16_t letter = line[at + 1];
        if (letter == kSafetyOff) {
            call.safetyChecks = false;
            at = SkipOption(line, at + 1);
            continue;
        }
        const OperationRow* operation = FindOperation(letter);
        if (!operation) return ce::Format(kParameterNotFoundText, letter);
        WorkerOperands operands = ParseOperands(line.substr(SkipOption(line, at + 1)), operation->form);
        // running is built before the entry is called and destroyed after it returns, so its
        // lifetime spans exactly the operation. It gets the line from this option onward.
        ce::FlashOperationMarker running(line.substr(at));
        return operation->run(operands, call);
    }
    return std::nullopt;
}

}  // namespace

ce::WString StickRoot() {
    ce::WString module = ce::ModuleFileName();
    // For a module at "\Harddisk\kvinst.dll" the folder is "\Harddisk", which becomes "Harddisk"
    // once the one leading backslash is erased. A name without a backslash gives an empty folder.
    size_t lastSlash = module.rfind(u'\\');
    ce::WString folder = lastSlash == ce::WString::npos ? ce::WString() : module.substr(0, lastSlash);
    if (!folder.empty() && folder.front() == u'\\') folder.erase(0, 1);
    return folder;
}

}  // namespace flashworker

namespace {

// Printed in this order by fnKVRIMInstDll_Help. The last entry carries on the -e text.
constexpr const char16_t* kHelpTexts[] = {
    u"-f<DATEI>\t:Die .bin Datei wird in den Flash, an die Stelle für den FPGA Code, geschrieben.\r\n",
    u"-a<DATEI>\t:Die .hex Datei wird in\r\nden ARM7 Prozessor geschrieben.\r\n",
    u"-w<DATEI>:<HARDWARE>\t:Die .bin Datei\r\nwird als Windows CE Image in den Flash\r\ngeschrieben. "
    u"HARDWARE gibt an "
    u"für welche\r\nHardwarevariante die Software bestimmt ist.\r\n",
    u"-b<DATEI1>:<DATEI2>:<HARDWARE> :Die .bin\r\nDateien 1 und 2 werden als BIOS in\r\nden Flash "
    u"geschrieben. Für "
    u"HARDWARE gilt\r\ndas Selbe wie bei -w.\r\n",
    u"-l<DATEI>\t:Die .bin Datei wird als\r\nLogo in den Flash geschrieben.\r\n",
    u"-e\t\t:Schaltet die Sicherheits-\r\nabfragen weitestgehend ab damit Software\r\nohne die Angabe der "
    u"Harwarevariante\r\naufgespielt werden kann.",
    u"\r\nACHTUNG: der Befehl '-e' muss vor den\r\nanderen Befehlen stehen und der Benutzer\r\nsollte genau "
    u"wissen was "
    u"er da tut.\r\n",
};

}  // namespace

extern "C" {

// Gives nullptr when no operation failed, including when nothing ran. Otherwise it points into
// workerMessage, which the next call overwrites. A null commandLine is run as an empty line.
const char16_t* fnKVRIMInstDll_Worker(const uint8_t* logoPixels, const char16_t* commandLine,
                                      int32_t terminalMode, const char16_t* terminalName,
                                      int32_t* registryBackupDone) {
    using namespace flashworker;
    WorkerCall call;
    call.logoPixels = logoPixels;
    call.terminalMode = terminalMode;
    call.terminalName = terminalName;
    call.registryBackupDone = registryBackupDone;
    try {
        WorkerResult result =
            RunCommandLine(commandLine ? ce::WStringView(commandLine) : ce::WStringView(), call);
        if (!result) return nullptr;
        ce::WCopy(workerMessage.data(), workerMessage.size(), *result);
    } catch (const std::bad_alloc&) {
        ce::WCopy(workerMessage.data(), workerMessage.size(), kOutOfMemoryText);
    }
    return workerMessage.data();
}

void fnKVRIMInstDll_Help() {
    // Each help text is converted to UTF-8 and written to stdout, and stdout is flushed once after
    // the last one.
    for (const char16_t* text : kHelpTexts) {
        std::string bytes = ce::ToUtf8(text);
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    }
    std::fflush(stdout);
}

}  // extern "C"
