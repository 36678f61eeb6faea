/*
 * Reads values from INI files in two ways. IniReadValueW and IniReadValueA open the file and wrap
 * it in a byte source and a TextStream that turns CR LF into LF; the wide reader also detects a
 * byte order mark. ScanValue then finds the first word that begins with the section name and
 * returns the value of the first matching key after it, stopping at the next line that starts with
 * '['. IniSectionReader instead loads the whole file into one static SectionReader and hands out
 * the section's lines one call at a time. kIniSectionStart opens a section, and each
 * kIniSectionNext returns the following line until the section ends.
 */
#include "installer/ini_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "platform/debug.h"
#include "platform/fs.h"

namespace installer {
namespace {

// Lies outside every byte (0 to 255) and every UTF-16 unit, so a reader can return characters and
// the end in one int.
constexpr int kEnd = -1;

constexpr char16_t kCantOpenFile[] = u"Can't open the File %s\r\n";
constexpr char16_t kFileTooLarge[] = u"File %s is too large\r\n";
constexpr char16_t kSectionNotFound[] = u"Section %s not found!\r\n";

// The bytes of an open file, read in chunks.
class ByteSource {
  public:
    explicit ByteSource(ce::File& file) : file_(file) {}

    // The buffer holds unsigned char, so a byte comes back as 0 to 255 and never equals kEnd.
    int Next() { return Fill() ? buffer_[position_++] : kEnd; }

    // Skips `prefix` when the file starts with it (a byte order mark).
    bool SkipPrefix(std::string_view prefix) {
        // Valid only as the first call on the source: it inspects the first chunk alone. It
        // consumes nothing when the prefix does not match or the file is shorter than the prefix.
        Fill();
        if (length_ - position_ < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i) {
            if (buffer_[position_ + i] != static_cast<unsigned char>(prefix[i])) return false;
        }
        position_ += prefix.size();
        return true;
    }

    // True when the next byte has the form 10xxxxxx, a UTF-8 continuation byte; that byte is not
    // consumed.
    bool PeekContinuation() { return Fill() && (buffer_[position_] & 0xC0) == 0x80; }

  private:
    // Refills only once the chunk is used up; a read of zero bytes marks the end.
    bool Fill() {
        if (position_ < length_) return true;
        position_ = 0;
        length_ = file_.Read(buffer_.data(), buffer_.size());
        return length_ > 0;
    }

    ce::File& file_;
    std::array<unsigned char, 4096> buffer_{};
    size_t position_ = 0;
    size_t length_ = 0;
};

// The characters of a text file as the terminal's wide text stream gives them: UTF-16 LE or UTF-8 when the
// file starts with the byte order mark of either, otherwise the Western 8-bit code page.
class WideSource {
  public:
    explicit WideSource(ce::File& file) : bytes_(file) {
        // FF FE is tested before EF BB BF. With neither, nothing is consumed and every byte is
        // read as CP1252, so a big-endian FE FF start gives two characters.
        if (bytes_.SkipPrefix("\xFF\xFE")) {
            encoding_ = Encoding::Utf16Le;
        } else if (bytes_.SkipPrefix("\xEF\xBB\xBF")) {
            encoding_ = Encoding::Utf8;
        }
    }

    int Next() {
        // Units left over from a UTF-8 sequence that decoded to more than one unit come before any
        // new byte.
        if (pendingPosition_ < pending_.size()) return pending_[pendingPosition_++];
        switch (encoding_) {
            case Encoding::Utf16Le:
                return NextUtf16();
            case Encoding::Utf8:
                return NextUtf8();
            case Encoding::Cp1252:
                return NextCp1252();
        }
        return kEnd;
    }

  private:
    enum class Encoding { Utf16Le, Utf8, Cp1252 };

    // A last single byte of a UTF-16 file is no character and is dropped.
    int NextUtf16() {
        // The bytes 41 00 give 0x0041. Surrogate pairs pass through as two separate units.
        int low = bytes_.Next();
        int high = bytes_.Next();
        if (low == kEnd || high == kEnd) return kEnd;
        return low | (high << 8);
    }

    // The lead byte sets the length: F0 and above 4, E0 and above 3, C0 and above 2, a stray
    // continuation byte 1. Further bytes are taken only while they are continuation bytes, so a
    // cut sequence stops before the next lead byte, which starts the next call. A 4-byte sequence
    // gives two units, the second waiting in pending_; a sequence that decodes to nothing is
    // skipped by reading on.
    int NextUtf8() {
        int lead = bytes_.Next();
        if (lead == kEnd) return kEnd;
        if (lead < 0x80) return lead;
        std::string sequence(1, static_cast<char>(lead));
        size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        while (sequence.size() < length && bytes_.PeekContinuation()) {
            sequence.push_back(static_cast<char>(bytes_.Next()));
        }
        pending_ = ce::FromUtf8(sequence);
        pendingPosition_ = 0;
        return pending_.empty() ? Next() : pending_[pendingPosition_++];
    }

    int NextCp1252() {
        int byte = bytes_.Next();
        if (byte == kEnd) return kEnd;
        return Cp1252Table()[byte];
    }

    // Built once, on first use, from ce::FromCp1252 of each single byte; a byte that converts to
    // nothing maps to '?'.
    static const std::array<char16_t, 256>& Cp1252Table() {
        static const std::array<char16_t, 256> table = [] {
            std::array<char16_t, 256> result{};
            for (int byte = 0; byte < 256; ++byte) {
                ce::WString wide = ce::FromCp1252(std::string(1, static_cast<char>(byte)));
                result[byte] = wide.empty() ? u'?' : wide[0];
            }
            return result;
        }();
        return table;
    }

    ByteSource bytes_;
    Encoding encoding_ = Encoding::Cp1252;
    ce::WString pending_;
    size_t pendingPosition_ = 0;
};

// A file read in text mode: CR LF comes as one LF, a lone CR stays.
template <class Source>
class TextStream {
  public:
    // The constructor reads one character ahead at once, so the source must already be past its
    // byte order mark, as WideSource's constructor ensures.
    explicit TextStream(Source& source) : source_(source), ahead_(source.Next()) {}

    // Translates lazily and keeps the result until Get, so Peek can be called any number of times.
    int Peek() {
        if (!ready_) {
            current_ = Translate();
            ready_ = true;
        }
        return current_;
    }

    int Get() {
        int c = Peek();
        ready_ = false;
        return c;
    }

  private:
    // "a\r\nb" gives a, LF, b; "a\rb" keeps its CR; "\r\r\n" gives CR, LF.
    int Translate() {
        int c = ahead_;
        if (c == kEnd) return kEnd;
        ahead_ = source_.Next();
        if (c == '\r' && ahead_ == '\n') {
            ahead_ = source_.Next();
            return '\n';
        }
        return c;
    }

    Source& source_;
    int ahead_;
    int current_ = kEnd;
    bool ready_ = false;
};

bool IsLineEnd(int c) { return c == '\r' || c == '\n'; }
// For FindSection, a word ends at a line end, blank, comma or apostrophe.
bool IsWordSeparator(int c) { return IsLineEnd(c) || c == ' ' || c == ',' || c == '\''; }

// char_traits turns a char into its unsigned value, so section text 0xE4 compares equal to the
// byte 0xE4 from ByteSource.
template <class Char>
int Unit(Char c) {
    return std::char_traits<Char>::to_int_type(c);
}

// Moves past the first word that begins with `section`; false at the end of the file.
template <class Char, class Stream>
bool FindSection(Stream& in, std::basic_string_view<Char> section) {
    // Any word counts, not only one at a line start, and the match is by prefix, so "[Main]" also
    // finds "[Main]x". The word is consumed whole, leaving the stream at the separator after it.
    for (;;) {
        while (in.Peek() != kEnd && IsWordSeparator(in.Peek())) in.Get();
        if (in.Peek() == kEnd) return false;
        size_t matched = 0;
        bool matching = true;
        while (in.Peek() != kEnd && !IsWordSeparator(in.Peek())) {
            int c = in.Get();
            if (matching && matched < section.size()) {
                matching = c == Unit(section[matched]);
                matched += matching ? 1 : 0;
            }
        }
        // Otherwise the next word is tried; a word shorter than the section never matches.
        if (matching && matched == section.size()) return true;
    }
}

template <class Char>
struct KeyField {
    std::basic_string<Char> key;  // without blanks and tabs, at most the buffer's size
    int first = kEnd;             // the line's first character as written
    bool tooLong = false;
    bool atEnd = false;
};

// The key up to "=" or the line end, then past blanks, apostrophes and "=".
template <class Char, class Stream>
KeyField<Char> ReadKey(Stream& in, size_t capacity) {
    // Blanks and tabs inside the key are dropped, so "my key = v" gives "mykey". The capacity
    // counts a closing zero: a longer key keeps capacity-1 characters and sets tooLong. A line
    // without "=" stops before its line end, and the whole line becomes the key.
    KeyField<Char> field;
    // Taken before anything is read, so only a '[' in the very first column counts as the next
    // section.
    field.first = in.Peek();
    for (;;) {
        int c = in.Peek();
        if (c == kEnd) {
            field.atEnd = true;
            return field;
        }
        if (IsLineEnd(c)) break;
        in.Get();
        if (c == '=') break;
        if (c == ' ' || c == '\t') continue;
        if (field.key.size() + 1 < capacity) {
            field.key.push_back(static_cast<Char>(c));
        } else {
            field.tooLong = true;
        }
    }
    while (in.Peek() == ' ' || in.Peek() == '\'' || in.Peek() == '=') in.Get();
    return field;
}

// Skips any run of CR and LF, so blank lines vanish too.
template <class Stream>
void SkipLineEnds(Stream& in) {
    while (IsLineEnd(in.Peek())) in.Get();
}

template <class Stream>
void SkipLine(Stream& in) {
    while (in.Peek() != kEnd && !IsLineEnd(in.Peek())) in.Get();
    SkipLineEnds(in);
}

// The rest of the line; characters beyond the buffer are read and dropped.
template <class Char, class Stream>
std::basic_string<Char> ReadValue(Stream& in, size_t capacity) {
    // As with the key, at most capacity-1 characters are kept, but the whole line is still
    // consumed.
    std::basic_string<Char> value;
    while (in.Peek() != kEnd && !IsLineEnd(in.Peek())) {
        int c = in.Get();
        if (value.size() + 1 < capacity) value.push_back(static_cast<Char>(c));
    }
    SkipLineEnds(in);
    return value;
}

// The buffers of the terminal's readers end at a zero; a zero read from a broken file ends the text there.
template <class Char>
void CutAtZero(std::basic_string<Char>& text) {
    size_t zero = text.find(Char(0));
    if (zero != std::basic_string<Char>::npos) text.resize(zero);
}

template <class Char>
void RemoveTrailingBlanks(std::basic_string<Char>& text) {
    while (!text.empty() && text.back() == Char(' ')) text.pop_back();
}

// Right after FindSection the stream stands at the header's line end. The first ReadKey therefore
// returns an empty key, and SkipLine moves on to the next line.
template <class Char, class Stream>
std::optional<std::basic_string<Char>> ScanValue(Stream& in, std::basic_string_view<Char> section,
                                                 std::basic_string_view<Char> key, size_t keyCapacity,
                                                 size_t valueCapacity) {
    if (!FindSection<Char>(in, section)) return std::nullopt;
    for (;;) {
        KeyField<Char> field = ReadKey<Char>(in, keyCapacity);
        // The section ends at the end of the file or at a line beginning with '['. A key that
        // appears only in a later section of the same name is not found.
        if (field.atEnd || field.first == '[') return std::nullopt;
        // Blank lines, lines starting with "=" and ';' comments are skipped.
        if (field.key.empty() || field.key[0] == Char(';')) {
            SkipLine(in);
            if (in.Peek() == kEnd) return std::nullopt;
            continue;
        }
        // "key=" as the file's last line without a line end gives no value, while "key=" followed
        // by a line end gives an empty one.
        if (in.Peek() == kEnd) return std::nullopt;
        std::basic_string<Char> value = ReadValue<Char>(in, valueCapacity);
        CutAtZero(field.key);
        CutAtZero(value);
        RemoveTrailingBlanks(value);
        // The first matching line wins, and the comparison is case-sensitive. A key cut for length
        // never matches, even when its kept part equals `key`.
        if (!field.tooLong && field.key == key) return value;
    }
}

// "\r" and "\n" written in a language text stand for line breaks.
ce::WString ExpandLineBreaks(ce::WStringView value) {
    // A backslash followed by n becomes one LF, and a backslash followed by r one CR; any other
    // backslash stays, as in "\t".
    ce::WString result;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == u'\\' && i + 1 < value.size() && (value[i + 1] == u'r' || value[i + 1] == u'n')) {
            result.push_back(value[i + 1] == u'r' ? u'\r' : u'\n');
            ++i;
        } else {
            result.push_back(value[i]);
        }
    }
    return result;
}

// A value cut at the buffer's end must not keep half of a character pair.
void DropCutSurrogate(ce::WString& value) {
    // Also drops a high surrogate that ends the value for any other reason.
    if (!value.empty() && value.back() >= 0xD800 && value.back() <= 0xDBFF) value.pop_back();
}

// 8-bit paths are read as CP1252.
ce::WString WidePath(std::string_view path) { return ce::FromCp1252(path); }

// The section reader's state: the file's content, the read position (0: no section open) and the result.
class SectionReader {
  public:
    // The header is found by plain substring search, at its first occurrence anywhere in the file.
    // Reading starts one character after it, which skips the LF that ends the header line. For
    // "[A]\nx=1\n" and section "[A]", the first line returned is "x=1".
    const char* Start(const char* path, const char* section) {
        position_ = 0;
        path_ = path ? path : "";
        // A null or empty section returns nullptr with the reader closed, since position_ was
        // reset above.
        if (!section || !*section) return nullptr;
        if (!Load()) return nullptr;
        std::string_view content(content_.data(), contentLength_);
        size_t header = content.find(section);
        if (header == std::string_view::npos) {
            ce::DebugPrint(kSectionNotFound, section);
            return nullptr;
        }
        // Never 0 after a match, because the section is not empty, so 0 stays free to mean that no
        // section is open.
        position_ = header + std::string_view(section).size() + 1;
        return NextLine();
    }

    const char* Next() {
        // With no section open, this returns nullptr and clears the path.
        if (position_ == 0) return Start(nullptr, nullptr);
        return NextLine();
    }

  private:
    // Reads through TextStream without byte order mark handling, so CR LF is stored as LF. Up to
    // one character more than kIniSectionContentLimit is read, and getting that extra one marks
    // the file too large; such a file fails and leaves nothing loaded.
    bool Load() {
        ce::File file(WidePath(path_), ce::OpenMode::ReadExisting);
        if (!file.IsOpen()) {
            ce::DebugPrint(kCantOpenFile, path_);
            return false;
        }
        ByteSource bytes(file);
        TextStream<ByteSource> in(bytes);
        contentLength_ = 0;
        while (contentLength_ < content_.size() && in.Peek() != kEnd) {
            content_[contentLength_++] = static_cast<char>(in.Get());
        }
        if (contentLength_ > kIniSectionContentLimit) {
            ce::DebugPrint(kFileTooLarge, path_);
            contentLength_ = 0;
            return false;
        }
        return true;
    }

    const char* NextLine() {
        size_t lineStart = position_;
        // A line starting with '[', or the end of the content, closes the reader; every later Next
        // then returns nullptr until a new Start.
        if (lineStart >= contentLength_ || content_[lineStart] == '[') {
            position_ = 0;
            return nullptr;
        }
        size_t lineEnd = lineStart;
        while (lineEnd < contentLength_ && !IsLineEnd(content_[lineEnd])) ++lineEnd;
        // Line ends and the leading blanks of following lines are skipped, so the next line comes
        // without its indent and blank lines never come back.
        size_t next = lineEnd + 1;
        while (next < contentLength_ && (IsLineEnd(content_[next]) || content_[next] == ' ')) ++next;
        // A last line without a line end puts next one past the content; the clamp keeps position_
        // at its end.
        position_ = std::min(next, contentLength_);
        size_t length = lineEnd - lineStart;
        // Grows but never shrinks. The returned pointer shows the latest line and is overwritten,
        // possibly moved, by the next call.
        if (result_.size() < length + 1) result_.resize(length + 1);
        std::copy(content_.begin() + lineStart, content_.begin() + lineEnd, result_.begin());
        result_[length] = '\0';
        return result_.data();
    }

    // One byte larger than the limit, so Load can tell an oversized file.
    std::array<char, kIniSectionContentLimit + 1> content_{};
    size_t contentLength_ = 0;
    size_t position_ = 0;
    std::string path_;
    std::vector<char> result_;
};

SectionReader& TheSectionReader() {
    // One reader serves all callers, so starting a section abandons any section being read.
    static SectionReader reader;
    return reader;
}

}  // namespace

// Returns empty for a missing file, section or key alike, the same as for an empty value.
ce::WString IniReadValueW(ce::WStringView path, ce::WStringView section, ce::WStringView key) {
    ce::File file(path, ce::OpenMode::ReadExisting);
    if (!file.IsOpen()) return {};
    WideSource source(file);
    TextStream<WideSource> in(source);
    std::optional<ce::WString> value =
        ScanValue<char16_t>(in, section, key, kIniWideKeyCapacity, kIniWideValueCapacity);
    if (!value) return {};
    // Cut before line breaks are expanded, so the check sees the value as it was read.
    DropCutSurrogate(*value);
    return ExpandLineBreaks(*value);
}

// Unlike the wide reader, this keeps a missing value (nullopt) apart from an empty one, skips no
// byte order mark and expands no "\n".
std::optional<std::string> IniReadValueA(std::string_view path, std::string_view section,
                                         std::string_view key) {
    ce::File file(WidePath(path), ce::OpenMode::ReadExisting);
    if (!file.IsOpen()) return std::nullopt;
    ByteSource bytes(file);
    TextStream<ByteSource> in(bytes);
    return ScanValue<char>(in, section, key, kIniNarrowKeyCapacity, kIniNarrowValueCapacity);
}

const char* IniSectionReader(const char* path, const char* section, int mode) {
    if (mode == kIniSectionStart) return TheSectionReader().Start(path, section);
    // Any other mode returns nullptr without touching the reader.
    if (mode == kIniSectionNext) return TheSectionReader().Next();
    return nullptr;
}

}  // namespace installer
