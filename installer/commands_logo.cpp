// copy_logo, copy_logo_all, copy_logo_zip and copy_winlogo: pick the logo bitmaps that suit the display from
// a package and write them into flash (converted to the display's pixel format) or copy the start logo.
#include "installer/commands_logo.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "installer/logo_archive.h"
#include "installer/logo_bitmap.h"
#include "installer/protocol_log.h"
#include "installer/user_messages.h"
#include "installer/worker_call.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/fs.h"
#include "platform/terminal.h"

namespace installer {
namespace {

constexpr uint32_t kProtocolWaitMs = 2500;
constexpr char kNotOverwrite[] = "not_overwrite";
constexpr char kPackageFileFormat[] = "\\%s\\%s\\%s";
constexpr char16_t kRootFileFormat[] = u"\\%s";
constexpr char16_t kArchiveCopy[] = u"\\logos.zip";
constexpr char16_t kRootFolder[] = u"\\";
constexpr char16_t kArchiveLogoFormat[] = u"logo_%02d_%03d.bmp";
constexpr char16_t kArchiveFallbackFormat[] = u"logo_00_%03d.bmp";
constexpr char16_t kWindowsLogo[] = u"\\NandFlash\\logo.bmp";
constexpr char16_t kWorkerLogoOption[] = u"-l";
constexpr char16_t kWorkerLogoSizeFormat[] = u"-l %d %d %d";
constexpr int kMaxWorkerDepth = 16;
constexpr char16_t kResolutionTooHigh[] = u"Die Auflösung ist zu hoch!\r\nThe resolution is too high!";
constexpr char16_t kNoValidLogo[] =
    u"Es konnte kein gültiges Logo gefunden werden!\r\nCouldn't find a valid logo!";

enum class FlashMode {
    One,      // copy_logo: the first candidate that fits
    All,      // copy_logo_all: every candidate, whatever its size
    Archive,  // copy_logo_zip: the first archive whose logo for this display fits
};

struct Display {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
};

Display ReadDisplay() { return Display{ce::ScreenWidth(), ce::ScreenHeight(), ce::DisplayBitsPerPixel()}; }

LogoFit FitOf(const LogoBitmapHeader& header, const Display& display) {
    return FitOnDisplay(header, display.width, display.height);
}

// \<stick root>\<package folder>\<name>, 8-bit as the command line gives it.
std::string PackageFile(const CommandContext& context, const std::string& name) {
    return ce::Format8(kPackageFileFormat, State().stickRoot8, ce::ToCp1252(context.package.folderName),
                       name);
}

// The logo of the display from the archive: it is copied to \logos.zip and its logo for the logo code and the
// display width, or else the code 0 logo of that width, is unzipped into the root folder. Empty when neither
// could be unzipped.
std::string ExtractArchiveLogo(const std::string& archive, const Display& display) {
    ce::CopyFile(ce::FromCp1252(archive), kArchiveCopy, false);
    const hwid::BiosText& info48 = State().hardware.info48;
    int logoCode = info48 && !info48->empty() ? static_cast<uint8_t>((*info48)[0]) : 0;
    ce::WString logo = ce::Format(kArchiveLogoFormat, logoCode, display.width);
    ce::WString fallback = ce::Format(kArchiveFallbackFormat, display.width);
    ce::WString path;
    if (DecompressFile(kArchiveCopy, kRootFolder, kLogoArchivePassword, logo.c_str()) == 0) {
        path = ce::Format(kRootFileFormat, logo);
        if (!ce::FileExists(path)) path = ce::Format(kRootFileFormat, fallback);
    } else if (DecompressFile(kArchiveCopy, kRootFolder, kLogoArchivePassword, fallback.c_str()) == 0) {
        path = ce::Format(kRootFileFormat, fallback);
    }
    return ce::ToCp1252(path);
}

int32_t EndWithWarning(ce::WStringView text) {
    WriteProtocol(kProtocolWaitMs);
    SendEndMessage(kWarning, text);
    return kCommandStop;
}

// The bitmap can't be read: the user acknowledges the missing file, then the run ends.
int32_t EndNotOpened(const std::string& path, const std::string& name) {
    if (path.empty()) {
        AskUser(kQuestion, FormatLanguageText(u"text_logo_not_opened", name, name, name));
    } else {
        AskUser(kQuestion, FormatLanguageText(u"text_logo_not_opened", path, path, name));
    }
    SendEndMessage(kWarning, FormatLanguageText(u"text_logo_not_valid"));
    return kCommandStop;
}

int32_t EndWorkerError(const ce::WString& error) {
    WriteProtocol(kProtocolWaitMs);
    bool variant1 = State().variant.load() == 1;
    AskUser(variant1 ? kFatalEnd : kErrorEndSwitchOff,
            FormatLanguageText(variant1 ? u"text_error_dll_2" : u"text_error_dll", error, error, error));
    return kCommandStop;
}

// A candidate that is smaller than the display is taken only when the user agrees.
bool UserTakesSmallLogo() { return AskUser(kWarningQuestion, FormatLanguageText(u"text_logo_error")) == 1; }

int32_t EndSmallLogoRefused() { return EndWithWarning(u""); }

enum class Step { Written, NextCandidate, Stop };

// A bitmap that can't be converted ends the run when it has to be written; else the next candidate is tried.
Step EndUnconvertible(const std::string& path, const std::string& name, bool mustWrite, int32_t& result) {
    if (!mustWrite) return Step::NextCandidate;
    result = EndWithWarning(FormatLanguageText(u"text_logo_error_2", path, path, name));
    return Step::Stop;
}

// Converts one bitmap and hands it to the worker. `result` holds the handler's result when the run ends.
Step WriteLogo(const std::string& path, const std::string& name, const LogoBitmapHeader& header,
               FlashMode mode, bool mustWrite, int32_t& result) {
    ShowStatusText(u"text_logo", path, path, name);
    std::vector<uint8_t> pixels;
    if (ConvertLogoBitmap(path, &pixels) == 0) return EndUnconvertible(path, name, mustWrite, result);
    ShowStatusText(u"text_logo_2");
    if (mode == FlashMode::Archive) ce::CopyFile(ce::FromCp1252(path), kWindowsLogo, false);
    ce::WString commandLine = WorkerLogoCommandLine(header, mode == FlashMode::All);
    if (std::optional<ce::WString> error = CallWorker(pixels.data(), commandLine, RegistryFlag::NotPassed)) {
        result = EndWorkerError(*error);
        return Step::Stop;
    }
    ShowStatusText(u"text_logo_3");
    return Step::Written;
}

int32_t RunFlashLogo(CommandContext& context, FlashMode mode) {
    const Display display = ReadDisplay();
    BuildLogoFileList(context.tokens, true, context.logoFiles);
    const std::vector<std::string>& candidates = context.logoFiles;
    for (size_t index = candidates.size(); index-- > 0;) {
        const bool finalCandidate = index == 0;
        const std::string& name = candidates[index];
        std::string path = PackageFile(context, name);
        if (mode == FlashMode::Archive) path = ExtractArchiveLogo(path, display);
        std::optional<LogoBitmapHeader> header = ReadLogoBitmapHeader(ce::FromCp1252(path));
        if (!header) return EndNotOpened(path, name);
        // A candidate that can't be used or does not fit is passed over, unless it is the last one left; in
        // "all" mode every candidate has to be written.
        const bool mustWrite = finalCandidate || mode == FlashMode::All;
        int32_t result = kCommandDone;
        if (!HasConvertibleSize(*header)) {
            if (EndUnconvertible(path, name, mustWrite, result) == Step::Stop) return result;
            continue;
        }
        if (mode != FlashMode::All) {
            LogoFit fit = FitOf(*header, display);
            if (fit == LogoFit::TooLarge) {
                if (finalCandidate) return EndWithWarning(kResolutionTooHigh);
                continue;
            }
            if (fit == LogoFit::TooSmall) {
                if (!finalCandidate) continue;
                if (!UserTakesSmallLogo()) return EndSmallLogoRefused();
            }
        }
        Step step = WriteLogo(path, name, *header, mode, mustWrite, result);
        if (step == Step::Stop) return result;
        if (step == Step::Written && mode != FlashMode::All) return kCommandDone;
    }
    return kCommandDone;
}

int32_t RunCopyLogo(CommandContext& context) { return RunFlashLogo(context, FlashMode::One); }
int32_t RunCopyLogoAll(CommandContext& context) { return RunFlashLogo(context, FlashMode::All); }

int32_t RunCopyLogoZip(CommandContext& context) {
    // A package may keep a start logo that the terminal already has.
    if (context.tokens[2] == kNotOverwrite && ce::FileExists(kWindowsLogo)) return kCommandDone;
    return RunFlashLogo(context, FlashMode::Archive);
}

// The Windows CE start logo that suits the display; none (empty) when the run has to end.
std::optional<ce::WString> ChooseWindowsLogo(CommandContext& context, const Display& display,
                                             int32_t& result) {
    BuildLogoFileList(context.tokens, false, context.logoFiles);
    const std::vector<std::string>& candidates = context.logoFiles;
    for (size_t index = candidates.size(); index-- > 0;) {
        const bool finalCandidate = index == 0;
        const std::string& name = candidates[index];
        ce::WString path = ce::FromCp1252(PackageFile(context, name));
        std::optional<LogoBitmapHeader> header = ReadLogoBitmapHeader(path);
        // A header without a usable size is no picture that Windows CE could show.
        if (!header || !HasConvertibleSize(*header)) {
            AskUser(kQuestion, FormatLanguageText(u"text_logo_not_opened", name, name, name));
            continue;
        }
        LogoFit fit = FitOf(*header, display);
        if (fit == LogoFit::Exact) return path;
        if (!finalCandidate) continue;
        if (fit == LogoFit::TooLarge) {
            result = EndWithWarning(kResolutionTooHigh);
            return std::nullopt;
        }
        if (UserTakesSmallLogo()) return path;
        result = EndSmallLogoRefused();
        return std::nullopt;
    }
    result = EndWithWarning(kNoValidLogo);
    return std::nullopt;
}

int32_t RunCopyWinlogo(CommandContext& context) {
    int32_t result = kCommandStop;
    std::optional<ce::WString> path = ChooseWindowsLogo(context, ReadDisplay(), result);
    if (!path) return result;
    ShowStatusText(u"text_winlogo", *path, *path, context.rawLine);
    ce::SetFileAttributes(kWindowsLogo, ce::kAttrNormal);
    if (!ce::CopyFile(*path, kWindowsLogo, false)) {
        uint32_t error = ce::GetLastError();
        WriteProtocol(kProtocolWaitMs);
        ce::WString text =
            FormatLanguageText(u"text_winlogo_3", *path, error, *path, error, context.rawLine, error);
        // The warning carries the same text, so the user learns why the run ended.
        ShowStatusLine(text);
        SendEndMessage(kWarning, text);
        return kCommandStop;
    }
    ShowStatusText(u"text_winlogo_2", *path, *path, context.rawLine);
    return kCommandDone;
}

}  // namespace

ce::WString WorkerLogoCommandLine(const LogoBitmapHeader& header, bool everyCandidate) {
    if (!everyCandidate) return kWorkerLogoOption;
    return ce::Format(kWorkerLogoSizeFormat, PictureHeight(header), header.width,
                      std::min<int>(header.bitsPerPixel, kMaxWorkerDepth));
}

void BuildLogoFileList(const CommandTokens& tokens, bool dropOption, std::vector<std::string>& files) {
    files.clear();
    for (size_t index = 1; index < kTokenCount; ++index) {
        std::string_view token = tokens[index];
        if (token.empty() || (dropOption && token == kNotOverwrite)) continue;
        files.emplace_back(token);
    }
}

char LogoWorkerOption(std::string_view word) {
    const bool flash = word == "copy_logo" || word == "copy_logo_all" || word == "copy_logo_zip";
    return flash ? static_cast<char>(kWorkerLogoOption[1]) : '\0';
}

namespace {

const Command kLogoCommandList[] = {
    {"copy_logo", RunCopyLogo},
    {"copy_logo_all", RunCopyLogoAll},
    {"copy_logo_zip", RunCopyLogoZip},
    {"copy_winlogo", RunCopyWinlogo},
};

}  // namespace

const CommandFamily kLogoCommands{kLogoCommandList, std::size(kLogoCommandList)};

}  // namespace installer
