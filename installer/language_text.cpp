/*
 * Keeps the language file path behind a mutex and reads the file afresh for each text looked up.
 * Texts are formatted when arguments are given, and a missing path or text gives an empty result.
 */
#include "installer/language_text.h"

#include <mutex>

#include "installer/ini_reader.h"

namespace installer {
namespace {

constexpr char16_t kLanguageFileFormat[] = u"\\%s\\Terminal\\language.ini";
constexpr char16_t kLanguageSection[] = u"[language]";

// The path is set by the main thread at start-up and read by every thread that shows a text.
std::mutex& LanguageFileLock() {
    static std::mutex lock;
    return lock;
}

ce::WString& LanguageFileStore() {
    static ce::WString path;
    return path;
}

}  // namespace

ce::WString LanguageFilePath(ce::WStringView stickRoot) { return ce::Format(kLanguageFileFormat, stickRoot); }

void SetLanguageFile(ce::WStringView path) {
    std::lock_guard<std::mutex> guard(LanguageFileLock());
    LanguageFileStore() = ce::WString(path);
}

ce::WString LanguageFile() {
    std::lock_guard<std::mutex> guard(LanguageFileLock());
    // Returns a copy, so the caller keeps a valid path while another thread sets a new one.
    return LanguageFileStore();
}

ce::WString LanguageText(ce::WStringView key) {
    ce::WString path = LanguageFile();
    if (path.empty()) return {};
    return IniReadValueW(path, kLanguageSection, key);
}

ce::WString FormatLanguageTextList(ce::WStringView key, std::initializer_list<ce::FormatArg> args) {
    ce::WString text = LanguageText(key);
    // An empty text is returned as it is, never used as a format.
    if (text.empty()) return {};
    return ce::FormatList(text, args);
}

}  // namespace installer
