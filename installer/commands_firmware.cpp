// update_fpga, update_arm7, update_wince and update_bios: each checks its words, decides whether the line is
// meant for this terminal and hands the flash work to the worker library with a worker command line.
#include "installer/commands_firmware.h"

#include <iterator>
#include <optional>

#include "hwid/hardware_info.h"
#include "installer/command_reference.h"
#include "installer/protocol_log.h"
#include "installer/user_messages.h"
#include "installer/worker_call.h"
#include "platform/format.h"

namespace installer {
namespace {

constexpr uint32_t kProtocolWaitMs = 2500;
constexpr char kOptional[] = "optional";
constexpr char16_t kCriticalError[] = u"CRITICAL ERROR";
constexpr char16_t kFileOperandFormat[] = u"\\%s\\%s\\%s";
constexpr char16_t kLastArgumentFormat[] = u":%s";
constexpr char16_t kSecondFileFormat[] = u":\\%s\\%s\\%s";

// Which terminals a firmware line applies to, given the line's words and the terminal's identifiers.
bool AppliesFpga(const CommandTokens& tokens, const ce::WString& spaced, const ce::WString& /*underscore*/) {
    // A line without "optional" in token 3 applies to every terminal; an optional one applies only
    // where the spaced identifier's first 11 characters are "KV_RIM_3 VM".
    return tokens[3] != kOptional || spaced.compare(0, 11, u"KV_RIM_3 VM") == 0;
}

// An optional line is dropped unless token 2 equals the underscore identifier. Any line that
// passes still applies only where the spaced identifier begins "KV_RIM_3" but not "KV_RIM_3 VM",
// or begins "KV_RIM_1N".
bool AppliesArm7(const CommandTokens& tokens, const ce::WString& spaced, const ce::WString& underscore) {
    if (tokens[3] == kOptional && WidenBytes(tokens[2]) != underscore) return false;
    bool rim3WithCoprocessor =
        spaced.compare(0, 8, u"KV_RIM_3") == 0 && spaced.compare(0, 11, u"KV_RIM_3 VM") != 0;
    return rim3WithCoprocessor || spaced.compare(0, 9, u"KV_RIM_1N") == 0;
}

// A line without "optional" in token 3 applies everywhere; an optional one applies only where
// token 2 equals the underscore identifier.
bool AppliesWince(const CommandTokens& tokens, const ce::WString& /*spaced*/, const ce::WString& underscore) {
    return tokens[3] != kOptional || WidenBytes(tokens[2]) == underscore;
}

// This is the update_wince rule moved one token on, because update_bios names two image files:
// token 3 holds the identifier and token 4 the option.
bool AppliesBios(const CommandTokens& tokens, const ce::WString& /*spaced*/, const ce::WString& underscore) {
    return tokens[4] != kOptional || WidenBytes(tokens[3]) == underscore;
}

// RunFirmwareCommand reads every difference between the four commands from this row. A new
// firmware word needs a row in kFirmwareTable and an entry in kFirmwareCommandList.
struct FirmwareCommand {
    const char* word;
    char option;                    // the worker's option letter
    bool protocolBeforeParamError;  // the protocol is saved before "text_invalid_param"
    bool (*applies)(const CommandTokens&, const ce::WString& spaced, const ce::WString& underscore);
    const char16_t* startText;
    bool startTextNamesFile;  // the start text shows token 1
    const char16_t* doneText;
    // When set, CallWorker gets RegistryFlag::Passed, and a registrySaved of 1 replaces the done
    // text with "text_registry".
    bool passesRegistryFlag;
    bool setsKeysUnavailable;
    bool showsCriticalErrorUnchanged;
};

// update_arm7 alone shows the file in its start text, sets keysUnavailable and always wraps the
// worker's error. update_wince alone passes the registry flag.
constexpr FirmwareCommand kFirmwareTable[] = {
    {"update_fpga", 'f', false, AppliesFpga, u"text_fpga", false, u"text_fpga_2", false, false, true},
    {"update_arm7", 'a', false, AppliesArm7, u"text_arm7", true, u"text_arm7_2", false, true, false},
    {"update_wince", 'w', true, AppliesWince, u"text_ce", false, u"text_ce_2", true, false, true},
    {"update_bios", 'b', true, AppliesBios, u"text_bios", false, u"text_bios_2", false, false, true},
};

// Searches the table in order by command word and returns nullptr for any word without a row.
const FirmwareCommand* Find(std::string_view word) {
    for (const FirmwareCommand& command : kFirmwareTable) {
        if (word == command.word) return &command;
    }
    return nullptr;
}

// The worker's error text: shown as it is when it reports a failed flash write, else inside the
// installer's own error text. The run stops after the user's answer.
int32_t ReportWorkerError(const FirmwareCommand& command, const ce::WString& error) {
    WriteProtocol(kProtocolWaitMs);
    // Only rows with showsCriticalErrorUnchanged look for "CRITICAL ERROR", so update_arm7's error
    // is always wrapped in the language text.
    if (command.showsCriticalErrorUnchanged && error.find(kCriticalError) != ce::WString::npos) {
        AskUser(kError, error);
        return kCommandStop;
    }
    // Variant 1 gets the fatal end with "text_error_dll_2"; every other variant gets the
    // switch-off end with "text_error_dll". The error fills all three arguments.
    bool variant1 = State().variant.load() == 1;
    AskUser(variant1 ? kFatalEnd : kErrorEndSwitchOff,
            FormatLanguageText(variant1 ? u"text_error_dll_2" : u"text_error_dll", error, error, error));
    return kCommandStop;
}

// The steps run in a fixed order: find the row, check the words, filter by terminal, show the
// start text, call the worker, then either report its error or mark success.
int32_t RunFirmwareCommand(CommandContext& context) {
    const FirmwareCommand* command = Find(context.tokens[0]);
    // A word without a row ends as done with nothing run.
    if (!command) return kCommandDone;
    if (LacksNeededWord(context.tokens))
        return ReportInvalidParameters(context.rawLine, command->protocolBeforeParamError);
    // A line not meant for this terminal is skipped as done, so the package goes on with its next
    // line.
    if (!command->applies(context.tokens, hwid::GetHardwareIdentifier(hwid::HwTextSpaced),
                          hwid::GetHardwareIdentifier(hwid::HwTextUnderscore))) {
        return kCommandDone;
    }
    ce::WString file = WidenBytes(context.tokens[1]);
    if (command->startTextNamesFile) {
        ShowStatusText(command->startText, file, file, file);
    } else {
        ShowStatusText(command->startText);
    }
    ce::WString commandLine =
        WorkerCommandLine(command->option, State().stickRoot, context.package.folderName, context.tokens);
    // No data block is passed here; the image files reach the worker only through the command
    // line.
    std::optional<ce::WString> error = CallWorker(
        nullptr, commandLine, command->passesRegistryFlag ? RegistryFlag::Passed : RegistryFlag::NotPassed);
    if (error) return ReportWorkerError(*command, *error);
    // Set only after the worker has succeeded.
    if (command->setsKeysUnavailable) State().keysUnavailable = 1;
    bool registryStored = command->passesRegistryFlag && State().registrySaved.load() == 1;
    ShowStatusText(registryStored ? u"text_registry" : command->doneText);
    return kCommandDone;
}

// All four words share one handler, which tells them apart by token 0 through Find.
const Command kFirmwareCommandList[] = {
    {"update_fpga", RunFirmwareCommand},
    {"update_arm7", RunFirmwareCommand},
    {"update_wince", RunFirmwareCommand},
    {"update_bios", RunFirmwareCommand},
};

}  // namespace

// Always stops the run. The raw line fills all three arguments of the warning text.
int32_t ReportInvalidParameters(std::string_view rawLine, bool saveProtocolFirst) {
    if (saveProtocolFirst) WriteProtocol(kProtocolWaitMs);
    SendEndMessage(kWarning, FormatLanguageText(u"text_invalid_param", rawLine, rawLine, rawLine));
    return kCommandStop;
}

const CommandFamily kFirmwareCommands{kFirmwareCommandList, std::size(kFirmwareCommandList)};

// Shares Find with the handler, so the letter always matches the row the handler would use.
char FirmwareWorkerOption(std::string_view word) {
    const FirmwareCommand* command = Find(word);
    return command ? command->option : '\0';
}

// Each byte becomes the code unit of the same value, so 0x41 gives u'A' and 0xE4 gives U+00E4; no
// code page is applied.
ce::WString WidenBytes(std::string_view bytes) {
    ce::WString wide;
    wide.reserve(bytes.size());
    for (char byte : bytes) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(byte)));
    return wide;
}

// With stick root R and package P, the tokens update_bios, a.bin, b.bin, X give "-b
// \R\P\a.bin:\R\P\b.bin:X". The tokens update_fpga, f.bin, optional give "-f \R\P\f.bin:optional".
ce::WString WorkerCommandLine(char option, ce::WStringView stickRoot, ce::WStringView packageFolder,
                              const CommandTokens& tokens) {
    const ce::WString optionText = {u'-', static_cast<char16_t>(option), u' '};
    ce::WString line =
        optionText + ce::Format(kFileOperandFormat, stickRoot, packageFolder, WidenBytes(tokens[1]));
    if (option == 'b') {
        line += ce::Format(kSecondFileFormat, stickRoot, packageFolder, WidenBytes(tokens[2]));
        line += ce::Format(kLastArgumentFormat, WidenBytes(tokens[3]));
    } else {
        line += ce::Format(kLastArgumentFormat, WidenBytes(tokens[2]));
    }
    // The worker's command line buffer holds 1000 characters.
    if (line.size() > kWorkerCommandLineCapacity - 1) line.resize(kWorkerCommandLineCapacity - 1);
    return line;
}

}  // namespace installer
