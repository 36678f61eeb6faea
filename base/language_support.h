// Texts of a program's user interface in the language chosen on the terminal, read from language text files
// ("<folder>\<prefix>_<two letters>.ltf", UTF-16 little-endian, entries "<key>text</>") with a built-in
// default text as the fallback for every key a language lacks.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "kvbase_export.h"

class KVBASE_API CLanguageSupport {
  public:
    static constexpr int kMaxLanguages = 64;
    static constexpr size_t kMaxKeyLength = 100;

    // folder and prefix may be null (empty); defaultText may be null and must outlive the object.
    // A language code holds two ASCII letters, the first in the high byte ('d','e' give 0x6465).
    CLanguageSupport(const char16_t* folder, const char16_t* prefix, uint16_t defaultLanguage,
                     const char16_t* defaultText);
    virtual ~CLanguageSupport();
    CLanguageSupport(const CLanguageSupport&) = delete;
    CLanguageSupport& operator=(const CLanguageSupport&) = delete;

    // Copies the codes of the available languages when capacity (in: array size) holds them all; capacity
    // becomes the number copied (0 when too small). Returns the number of available languages.
    uint8_t GetLanguageList(uint16_t* codes, uint8_t& capacity) const;
    // Copies the text of key (at most textSize-1 characters and a zero) into text, which may be null to
    // measure. Returns the number of characters, or -1 with an empty text when the key is found nowhere.
    int GetLanguageText(const char16_t* key, char16_t* text, int textSize) const;
    // Selects a language and loads its file: 0, or -1 when the code is not available or its file unreadable
    // (texts then come from the built-in text).
    int8_t SetLanguage(uint16_t code);

  protected:
    // Loads the file of currentLanguage: 0, or -1 (then the built-in text is used).
    int8_t UpdateLanguage();

  private:
    int count = 0;
    std::array<uint16_t, kMaxLanguages> languages{};
    uint16_t currentLanguage;
    uint16_t defaultLanguage;
    std::u16string folder;
    std::u16string prefix;
    std::unique_ptr<char16_t[]> loadedText;  // the current language file's text while one is loaded
    const char16_t* currentText;             // loadedText, or defaultText
    const char16_t* defaultText;
};
