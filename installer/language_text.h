// The installer's user texts: looked up by key in section "[language]" of the stick's language file and used
// as formats. The file is read at each lookup, so a changed language file takes effect at the next text.
#pragma once
#include <initializer_list>

#include "platform/format.h"
#include "platform/text.h"

namespace installer {

// "\<stick root>\Terminal\language.ini".
ce::WString LanguageFilePath(ce::WStringView stickRoot);

// The language file that LanguageText reads; set once at start-up.
void SetLanguageFile(ce::WStringView path);
ce::WString LanguageFile();

// The text of `key` ("text_copy"), line breaks expanded; empty when the file, the section or the key is
// missing.
ce::WString LanguageText(ce::WStringView key);

// The text of `key` formatted with `args`. Language files are edited by people: a placeholder without an
// argument formats as an empty text or 0 and %n writes nothing, so no text can reach beyond the arguments.
ce::WString FormatLanguageTextList(ce::WStringView key, std::initializer_list<ce::FormatArg> args);

template <class... Args>
ce::WString FormatLanguageText(ce::WStringView key, const Args&... args) {
    return FormatLanguageTextList(key, {ce::FormatArg(args)...});
}

}  // namespace installer
