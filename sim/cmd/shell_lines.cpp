/*
 * Turns cmd.exe command lines and batch file text into commands the shell can run. BatchFileLines
 * decodes batch bytes from code page 1252 and splits them into lines, and ExpandBatchArguments
 * fills in each line's %n references. ParseShellLine then trims the line, drops a leading '@',
 * splits it into words and classifies the lowercased first word. TrimLine and LowerText are shared
 * helpers that the shell uses as well.
 */
#include "sim/cmd/shell_lines.h"

namespace kvsim {
namespace {

using ce::WString;
using ce::WStringView;

}  // namespace

// Leading blanks and tabs are removed; at the end a CR is removed too, while a CR at the start is
// kept.
WString TrimLine(WStringView text) {
    while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\t' || text.back() == u'\r'))
        text.remove_suffix(1);
    return WString(text);
}

namespace {

// Words at blanks; double quotes group a path with blanks and are removed.
std::vector<WString> SplitWords(WStringView line) {
    std::vector<WString> words;
    WString word;
    bool inWord = false;
    bool quoted = false;
    // A quote toggles quoting anywhere in a word and is dropped, so a"b c"d gives the single word
    // ab cd, and "" alone gives an empty word.
    for (char16_t c : line) {
        if (c == u'"') {
            quoted = !quoted;
            inWord = true;
        } else if ((c == u' ' || c == u'\t') && !quoted) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // An unclosed quote runs to the line's end as part of one word.
    if (inWord) words.push_back(word);
    return words;
}

// Expects a lowercased word; only exact names match, so "copy.exe" or "echo." gives NotRun unless
// it contains ".bat".
ShellLine KindOf(const WString& command) {
    if (command == u"rem" || command == u"::") return ShellLine::Nothing;
    if (command == u"echo") return ShellLine::Echo;
    if (command == u"copy") return ShellLine::Copy;
    if (command == u"del" || command == u"erase") return ShellLine::Delete;
    if (command == u"md" || command == u"mkdir") return ShellLine::MakeFolder;
    if (command == u"rd" || command == u"rmdir") return ShellLine::RemoveFolder;
    // Any word containing ".bat" counts, such as "setup.bat" or "x.batch"; the word is later used
    // as the batch file's path.
    if (command.find(u".bat") != WString::npos) return ShellLine::BatchFile;
    return ShellLine::NotRun;
}

}  // namespace

WString LowerText(WStringView text) {
    WString out(text);
    for (char16_t& c : out) c = ce::WToLower(c);
    return out;
}

ShellCommand ParseShellLine(WStringView rawLine) {
    ShellCommand command;
    command.line = TrimLine(rawLine);
    if (!command.line.empty() && command.line.front() == u'@')
        command.line = TrimLine(WStringView(command.line).substr(1));
    command.words = SplitWords(command.line);
    // An empty or blank line keeps the kind that a fresh ShellCommand starts with.
    if (!command.words.empty()) command.kind = KindOf(LowerText(command.words[0]));
    return command;
}

std::vector<WString> BatchFileLines(const std::string& bytes) {
    std::vector<WString> lines;
    WString text = ce::FromCp1252(bytes);
    size_t start = 0;
    // The <= lets a trailing line end produce a final empty line: "a\r\n" gives "a" and "", and
    // empty input gives one empty line.
    while (start <= text.size()) {
        size_t end = text.find_first_of(u"\r\n", start);
        if (end == WString::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        // Only CR directly followed by LF counts as one break; LF CR and a lone CR or LF each
        // count as a break of their own, so "a\n\rb" gives "a", "" and "b".
        if (end < text.size() && text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ++end;
        start = end + 1;
    }
    return lines;
}

WString ExpandBatchArguments(WStringView line, const std::vector<WString>& arguments) {
    WString out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == u'%' && i + 1 < line.size()) {
            char16_t next = line[i + 1];
            if (next >= u'0' && next <= u'9') {
                // Example with arguments {path, "A"}: "copy %1 %2" becomes "copy A " because %2 is
                // past the list and expands to nothing.
                size_t index = static_cast<size_t>(next - u'0');
                if (index < arguments.size()) out += arguments[index];
                ++i;
                continue;
            }
            // "%%" gives one '%'; a '%' before any other character, or at the line's end, stays as
            // it is.
            if (next == u'%') {
                out += u'%';
                ++i;
                continue;
            }
        }
        out += line[i];
    }
    return out;
}

}  // namespace kvsim
