/*
 * Finds text that the terminal reads as Windows-1252 but that was written in another encoding, and
 * file names on the stick that differ from a line's name only by encoding. EightBitTextFindings
 * first looks at the whole file for a byte order mark or UTF-16, then checks each line for valid
 * UTF-8 that holds non-ASCII bytes. NameInOtherEncoding lists the folder that the name points into
 * and compares each entry against the name read as Windows-1252 and as UTF-8. Before comparing,
 * both sides are lowered and their combining accents joined through kCompositions.
 */
#include "sim/pkgcheck/encoding_check.h"

#include <cstdint>

#include "platform/fs.h"

namespace pkgcheck {
namespace {

// Latin letters with one accent, precomposed, and the letter and combining accent they decompose into.
struct Composition {
    char16_t composed;
    char16_t letter;
    char16_t accent;
};

// Covers the single-accent letters with grave, acute, circumflex, tilde, diaeresis, ring or
// cedilla; any other letter and accent pair stays apart in ComposedLower.
constexpr Composition kCompositions[] = {
    {u'À', u'A', 0x300}, {u'Á', u'A', 0x301}, {u'Â', u'A', 0x302}, {u'Ã', u'A', 0x303}, {u'Ä', u'A', 0x308},
    {u'Å', u'A', 0x30A}, {u'Ç', u'C', 0x327}, {u'È', u'E', 0x300}, {u'É', u'E', 0x301}, {u'Ê', u'E', 0x302},
    {u'Ë', u'E', 0x308}, {u'Ì', u'I', 0x300}, {u'Í', u'I', 0x301}, {u'Î', u'I', 0x302}, {u'Ï', u'I', 0x308},
    {u'Ñ', u'N', 0x303}, {u'Ò', u'O', 0x300}, {u'Ó', u'O', 0x301}, {u'Ô', u'O', 0x302}, {u'Õ', u'O', 0x303},
    {u'Ö', u'O', 0x308}, {u'Ù', u'U', 0x300}, {u'Ú', u'U', 0x301}, {u'Û', u'U', 0x302}, {u'Ü', u'U', 0x308},
    {u'Ý', u'Y', 0x301}, {u'à', u'a', 0x300}, {u'á', u'a', 0x301}, {u'â', u'a', 0x302}, {u'ã', u'a', 0x303},
    {u'ä', u'a', 0x308}, {u'å', u'a', 0x30A}, {u'ç', u'c', 0x327}, {u'è', u'e', 0x300}, {u'é', u'e', 0x301},
    {u'ê', u'e', 0x302}, {u'ë', u'e', 0x308}, {u'ì', u'i', 0x300}, {u'í', u'i', 0x301}, {u'î', u'i', 0x302},
    {u'ï', u'i', 0x308}, {u'ñ', u'n', 0x303}, {u'ò', u'o', 0x300}, {u'ó', u'o', 0x301}, {u'ô', u'o', 0x302},
    {u'õ', u'o', 0x303}, {u'ö', u'o', 0x308}, {u'ù', u'u', 0x300}, {u'ú', u'u', 0x301}, {u'û', u'u', 0x302},
    {u'ü', u'u', 0x308}, {u'ý', u'y', 0x301}, {u'ÿ', u'y', 0x308},
};

// The name with its letters and accents composed (NFC for the Latin letters above), lower case.
ce::WString ComposedLower(ce::WStringView name) {
    ce::WString out;
    for (char16_t c : name) {
        bool composed = false;
        // An accent joins only the character just written, so "e" followed by U+0301 becomes "é";
        // an accent at the start, or after a letter without an entry, is kept as it is.
        if (!out.empty()) {
            for (const Composition& composition : kCompositions) {
                if (composition.letter == out.back() && composition.accent == c) {
                    out.back() = composition.composed;
                    composed = true;
                    break;
                }
            }
        }
        if (!composed) out += c;
    }
    // Lowering comes after composing because the table pairs upper-case letters with upper-case
    // composed forms; comparing the results then ignores case.
    for (char16_t& c : out) c = ce::WToLower(c);
    return out;
}

// True for any composed letter of the table anywhere in the name; a name written apart (NFD) holds
// none.
bool HasComposedLetter(ce::WStringView name) {
    for (char16_t c : name)
        for (const Composition& composition : kCompositions)
            if (composition.composed == c) return true;
    return false;
}

// Length of the UTF-8 sequence at `at` of more than one byte; 0 when there is none.
size_t Utf8SequenceAt(const std::string& text, size_t at) {
    auto byte = [&](size_t index) { return static_cast<uint8_t>(text[index]); };
    uint8_t lead = byte(at);
    // Lead bytes C2 to DF start two bytes, E0 and above three, F0 to F4 four; C0, C1 and the
    // continuation bytes 80 to BF give 0.
    size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    // Leads of F5 and above get 3 from the test before and are refused here; a sequence cut off by
    // the end of the text gives 0 as well.
    if (lead >= 0xF5 || length == 0 || at + length > text.size()) return 0;
    for (size_t next = 1; next < length; ++next)
        if ((byte(at + next) & 0xC0) != 0x80) return 0;
    return length;
}

// Whether the bytes hold UTF-8 sequences and no byte above 0x7F outside one.
bool IsUtf8WithNonAscii(const std::string& text) {
    bool multibyte = false;
    for (size_t at = 0; at < text.size();) {
        if (static_cast<uint8_t>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        size_t length = Utf8SequenceAt(text, at);
        // A single high byte that starts no valid sequence rejects the whole line, so Windows-1252
        // "é" (E9 before an ASCII byte) is not taken for UTF-8.
        if (length == 0) return false;
        multibyte = true;
        at += length;
    }
    // A line of ASCII alone gives false, since it reads the same in both encodings.
    return multibyte;
}

// Every other byte zero from `first` on: 16-bit text of ASCII letters.
bool LooksLikeUtf16(const std::string& bytes, size_t first) {
    size_t zeros = 0, pairs = 0;
    // Samples at most 256 pairs. With first 0 it tests the even bytes, which are zero in
    // big-endian ASCII; with first 1 it tests the odd bytes, which are zero in little-endian.
    for (size_t at = first; at + 1 < bytes.size() && pairs < 256; at += 2, ++pairs)
        if (bytes[at] == '\0') ++zeros;
    // Needs at least four pairs and zeros in more than half: "A\0B\0C\0D\0" from 1 gives 4 zeros
    // in 4 pairs.
    return pairs >= 4 && zeros * 2 > pairs;
}

std::string Trimmed(const std::string& line) {
    size_t start = line.find_first_not_of(" \t");
    // A trailing \r is dropped as well, so CRLF lines are judged like LF lines; a line of blanks
    // alone gives empty text.
    size_t end = line.find_last_not_of(" \t\r");
    return start == std::string::npos ? std::string() : line.substr(start, end - start + 1);
}

}  // namespace

std::vector<EncodingFinding> EightBitTextFindings(const std::string& bytes, const std::string& consequence) {
    const std::string unreadable = ": the terminal reads the file as 8-bit Windows-1252 text, ";
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return {{1,
                 "starts with a UTF-8 byte order mark, which the terminal reads as text in front of the "
                 "first line: " +
                     consequence + " (save it without the mark, in Windows-1252: iconv -f UTF-8 -t CP1252)"}};
    const bool littleMark = bytes.compare(0, 2, "\xFF\xFE") == 0;
    const bool bigMark = bytes.compare(0, 2, "\xFE\xFF") == 0;
    if (littleMark || bigMark || LooksLikeUtf16(bytes, 0) || LooksLikeUtf16(bytes, 1)) {
        bool little = littleMark || (!bigMark && LooksLikeUtf16(bytes, 1));
        return {{0, std::string("is UTF-16 ") + (little ? "LE" : "BE") +
                        (littleMark || bigMark ? "" : " without a byte order mark") + unreadable +
                        consequence + " (convert it: iconv -f UTF-16 -t CP1252)"}};
    }
    std::vector<EncodingFinding> findings;
    int number = 1;
    // Lines are numbered from 1 and split at \n; text that ends in \n makes no empty last line,
    // since start then equals the size.
    for (size_t start = 0; start < bytes.size(); ++number) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::string line = Trimmed(bytes.substr(start, end - start));
        if (IsUtf8WithNonAscii(line))
            findings.push_back({number, "UTF-8 text: the terminal reads Windows-1252 and shows \"" +
                                            ce::ToUtf8(ce::FromCp1252(line)) + "\" for \"" + line +
                                            "\" (convert the file: iconv -f UTF-8 -t CP1252)"});
        start = end + 1;
    }
    return findings;
}

std::string NameInOtherEncoding(ce::WStringView folder, const std::string& name) {
    // Without a backslash, rfind gives npos and npos + 1 wraps to 0, so the search is folder\* and
    // the leaf is the whole name; "Sub\file.txt" searches folder\Sub\* for the leaf file.txt.
    size_t slash = name.rfind('\\');
    ce::WString searched = ce::WString(folder) + u"\\" + ce::FromCp1252(name.substr(0, slash + 1));
    const std::string leaf = name.substr(slash == std::string::npos ? 0 : slash + 1);
    const ce::WString asRead = ce::FromCp1252(leaf);  // what the terminal looks for
    // Only a leaf that is valid UTF-8 with non-ASCII bytes gets a UTF-8 reading; otherwise asUtf8
    // stays empty and the first test is skipped.
    const ce::WString asUtf8 = IsUtf8WithNonAscii(leaf) ? ce::FromUtf8(leaf) : ce::WString();
    for (const ce::FindData& entry : ce::FindFiles(searched + u"*")) {
        ce::WString composed = ComposedLower(entry.name);
        std::string onStick = ce::ToUtf8(entry.name);
        if (!asUtf8.empty() && composed == ComposedLower(asUtf8))
            return "the line names it in UTF-8, which the terminal reads as \"" + ce::ToUtf8(asRead) +
                   "\"; the stick has \"" + onStick + "\": write the file in Windows-1252";
        // Equal once composed, yet one side has a composed letter and the other none, so the two
        // use different forms; an entry exactly like asRead gives the same answer on both sides
        // and is skipped.
        if (composed == ComposedLower(asRead) && HasComposedLetter(asRead) != HasComposedLetter(entry.name))
            return "the stick has \"" + onStick + "\" with its letters and accents " +
                   (HasComposedLetter(asRead) ? "apart (NFD), the line joined (NFC)"
                                              : "joined (NFC), the line apart (NFD)") +
                   ": the terminal compares the characters and does not find it";
    }
    // No entry of the folder fits either reading.
    return {};
}

}  // namespace pkgcheck
