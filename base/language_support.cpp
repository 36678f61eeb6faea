// Language texts of the base library.
#include "base/language_support.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string_view>

#include "platform/fs.h"
#include "platform/text.h"

namespace {

constexpr std::u16string_view kFileSuffix = u".ltf";
constexpr std::u16string_view kEntryEnd = u"</>";
constexpr unsigned char kByteOrderMark[] = {0xFF, 0xFE};

std::u16string CopyOrEmpty(const char16_t* text) {
    return text != nullptr ? std::u16string(text) : std::u16string();
}

// "<folder>\<prefix>_<first letter><second letter>.ltf"
std::u16string LanguageFileName(const std::u16string& folder, const std::u16string& prefix, uint16_t code) {
    std::u16string name = folder + u"\\" + prefix + u"_";
    name += static_cast<char16_t>(code >> 8);
    name += static_cast<char16_t>(code & 0xFF);
    name += kFileSuffix;
    return name;
}

// The language code of a file found by "<prefix>_*.ltf": the two characters before ".ltf", lower-cased.
std::optional<uint16_t> LanguageCodeOf(const std::u16string& fileName) {
    if (fileName.size() < kFileSuffix.size() + 2) return std::nullopt;
    const size_t letters = fileName.size() - kFileSuffix.size() - 2;
    const char16_t first = ce::WToLower(fileName[letters]);
    const char16_t second = ce::WToLower(fileName[letters + 1]);
    return static_cast<uint16_t>((first << 8) | second);
}

// Writes the built-in text as a new language file, with its byte order mark and without the terminating zero.
// A file that exists (also one that appeared meanwhile) is left untouched.
void WriteDefaultFile(const std::u16string& path, std::u16string_view text) {
    if (ce::FileExists(path)) return;
    ce::File file;
    if (!file.Open(path, ce::OpenMode::CreateNew)) return;
    std::string bytes(reinterpret_cast<const char*>(kByteOrderMark), sizeof kByteOrderMark);
    bytes.reserve(bytes.size() + 2 * text.size());
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    file.Write(bytes.data(), bytes.size());
}

// Fills `codes` with the languages of the files "<prefix>_*.ltf" in the folder, in the order the search
// lists them, up to the size of the list; returns how many there are.
int FindLanguages(const std::u16string& folder, const std::u16string& prefix,
                  std::array<uint16_t, CLanguageSupport::kMaxLanguages>& codes) {
    int count = 0;
    const std::u16string pattern = folder + u"\\" + prefix + u"_*" + std::u16string(kFileSuffix);
    for (const ce::FindData& found : ce::FindFiles(pattern)) {
        if (count == CLanguageSupport::kMaxLanguages) break;
        if (const std::optional<uint16_t> code = LanguageCodeOf(found.name)) codes[count++] = *code;
    }
    return count;
}

// The whole file as UTF-16 little-endian text with a terminating zero; a trailing odd byte is no character
// and is dropped. Null when the file cannot be read or the memory is lacking.
std::unique_ptr<char16_t[]> ReadTextFile(const std::u16string& path) {
    ce::File file;
    if (!file.Open(path, ce::OpenMode::ReadExisting)) return nullptr;
    const int64_t size = file.Size();
    if (size < 0) return nullptr;
    const size_t characters = static_cast<size_t>(size) / 2;
    // One unit more than the characters: room for the odd byte while reading, then for the zero.
    std::unique_ptr<char16_t[]> text(new (std::nothrow) char16_t[characters + 1]());
    if (!text) return nullptr;
    auto* bytes = reinterpret_cast<unsigned char*>(text.get());
    size_t filled = 0;
    while (filled < static_cast<size_t>(size)) {
        const size_t got = file.Read(bytes + filled, static_cast<size_t>(size) - filled);
        if (got == 0) break;
        filled += got;
    }
    for (size_t i = 0; i < characters; ++i) {
        text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    text[characters] = 0;
    return text;
}

// The text of the entry that `tag` opens in `body`: from the first '>' at or after the tag up to the next
// "</>", or to the end of the body. Nothing when the tag does not occur.
std::optional<std::u16string_view> FindEntry(const char16_t* body, std::u16string_view tag) {
    if (body == nullptr) return std::nullopt;
    const std::u16string_view all(body, ce::WLen(body));
    const size_t tagStart = all.find(tag);
    if (tagStart == std::u16string_view::npos) return std::nullopt;
    const size_t textStart = all.find(u'>', tagStart) + 1;
    size_t textEnd = all.find(kEntryEnd, textStart);
    if (textEnd == std::u16string_view::npos) textEnd = all.size();
    return all.substr(textStart, textEnd - textStart);
}

void ClearText(char16_t* text, int textSize) {
    if (text != nullptr && textSize > 0) text[0] = 0;
}

}  // namespace

CLanguageSupport::CLanguageSupport(const char16_t* folder, const char16_t* prefix, uint16_t defaultLanguage,
                                   const char16_t* defaultText)
    : currentLanguage(defaultLanguage),
      defaultLanguage(defaultLanguage),
      folder(CopyOrEmpty(folder)),
      prefix(CopyOrEmpty(prefix)),
      currentText(defaultText),
      defaultText(defaultText) {
    // The arguments hide the owned copies of the same name.
    const std::u16string& languageFolder = this->folder;
    const std::u16string& filePrefix = this->prefix;
    if (!ce::DirectoryExists(languageFolder)) ce::CreateDirectory(languageFolder);
    if (defaultText != nullptr) {
        WriteDefaultFile(LanguageFileName(languageFolder, filePrefix, defaultLanguage), defaultText);
    }
    count = FindLanguages(languageFolder, filePrefix, languages);
}

CLanguageSupport::~CLanguageSupport() = default;

uint8_t CLanguageSupport::GetLanguageList(uint16_t* codes, uint8_t& capacity) const {
    if (codes != nullptr) {
        if (capacity < count) {
            capacity = 0;
        } else {
            std::copy(languages.begin(), languages.begin() + count, codes);
            capacity = static_cast<uint8_t>(count);
        }
    }
    return static_cast<uint8_t>(count);
}

int CLanguageSupport::GetLanguageText(const char16_t* key, char16_t* text, int textSize) const {
    if (key == nullptr || currentText == nullptr) {
        ClearText(text, textSize);
        return -1;
    }
    const std::u16string_view keyView(key, ce::WLen(key));
    // A longer key would be cut into the tag of another key.
    if (keyView.size() > kMaxKeyLength) {
        ClearText(text, textSize);
        return -1;
    }
    const std::u16string tag = u"<" + std::u16string(keyView) + u">";
    std::optional<std::u16string_view> found = FindEntry(currentText, tag);
    if (!found) found = FindEntry(defaultText, tag);
    if (!found) {
        ClearText(text, textSize);
        return -1;
    }
    if (textSize <= 0) return 0;  // no room even for the terminating zero
    const size_t length = std::min(found->size(), static_cast<size_t>(textSize) - 1);
    if (text != nullptr) {
        found->copy(text, length);
        text[length] = 0;
    }
    return static_cast<int>(length);
}

int8_t CLanguageSupport::SetLanguage(uint16_t code) {
    const uint16_t* const first = languages.data();
    const uint16_t* const end = first + count;
    if (std::find(first, end, code) != end) {
        currentLanguage = code;
        return UpdateLanguage();
    }
    currentLanguage = defaultLanguage;
    UpdateLanguage();
    return -1;
}

int8_t CLanguageSupport::UpdateLanguage() {
    loadedText = ReadTextFile(LanguageFileName(folder, prefix, currentLanguage));
    currentText = loadedText ? loadedText.get() : defaultText;
    return loadedText ? 0 : -1;
}
