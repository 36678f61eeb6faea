/*
 * Reads and rewrites INI-style settings files for the two public functions at the end. A
 * ProfileFile loads the whole file once. It decodes the file as UTF-16 little endian when it
 * starts with the FF FE mark, and as an 8-bit code page otherwise, then hands out parsed lines one
 * at a time through NextLine. Reading walks those lines with FindSection and then CopyValue or
 * CopyKeyNames, so they share one read position and the section search must come first. Writing
 * opens a temporary output before loading, streams every line through Rewrite and only then lets
 * Commit copy the temporary file over the original.
 */
#include "installer/private_profile.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>

#include "platform/debug.h"
#include "platform/errors.h"
#include "platform/fs.h"
#include "platform/msgbox.h"
#include "platform/text.h"

namespace installer {
namespace {

using ce::WString;
using ce::WStringView;

constexpr char16_t kSourceFile[] = u"profile";
constexpr char16_t kErrorPrefix[] = u"ERROR: %s line %d: ";
constexpr char16_t kCouldNotOpenOutput[] = u"Could not open output file: %s\n";
constexpr char16_t kCreateFileFailed[] = u"CreateFile failed on INI file: %s, err %d\n";
constexpr char16_t kCreateFileFailedBox[] = u"CreateFile failed on INI file";
constexpr char16_t kFileInformationFailed[] = u"GetFileInformationByHandle failed on INI file: %s\n";
constexpr char16_t kCouldNotOpenIni[] = u"Could not open INI file: %s\n";
constexpr char16_t kInRom[] = u"WritePrivateProfileString: Unable to write to %s - in ROM\n";
// FullPath expands a bare file name into this folder; a name holding any backslash is used as
// given.
constexpr char16_t kWindowsFolderFile[] = u"\\windows\\%s";
constexpr char16_t kTemporarySuffix[] = u".tmp";
// Compared with the first two bytes of a file and written as two bytes; the literal's terminating
// zero is part of neither.
constexpr char kByteOrderMark[] = "\xFF\xFE";

// Each report is two debug outputs: the prefix naming the source and the reporting line, then the
// message with its arguments.
template <class... Args>
void ReportError(int line, WStringView format, const Args&... args) {
    ce::DebugPrint(kErrorPrefix, kSourceFile, line);
    ce::DebugPrint(format, args...);
}

// CR and LF are not needed here, as NextLine cuts lines at them before parsing.
bool IsWhiteSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f'; }

WStringView TrimLeft(WStringView text) {
    while (!text.empty() && IsWhiteSpace(text.front())) text.remove_prefix(1);
    return text;
}

WStringView TrimRight(WStringView text) {
    while (!text.empty() && IsWhiteSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Equal length is checked before the case-free compare, so "Setup" matches "SETUP" but not
// "Setup2".
bool NamesMatch(WStringView a, WStringView b) { return a.size() == b.size() && ce::WEqualNoCase(a, b); }

enum class LineKind { Empty, Comment, Section, Key, Other };

// One line of a profile file as written (`raw`) and what it holds.
struct ProfileLine {
    WStringView raw;
    LineKind kind = LineKind::Empty;
    WStringView name;   // section or key name
    WStringView value;  // of a key line, without white space and enclosing double quotes
};

// Classifies by the first character after leading white space. For a section the first and last
// characters of that text are dropped, so "[Main]" gives Main and "[" alone gives an empty name.
// For a key, `  Path = "C:\x" ` gives name Path and value C:\x, and a value with only an opening
// quote loses just that quote. A non-blank line without a leading ';' or '[' and without '=' is
// Other.
ProfileLine ParseLine(WStringView raw) {
    ProfileLine line;
    line.raw = raw;
    WStringView text = TrimLeft(raw);
    if (text.empty()) return line;
    if (text.front() == u';') {
        line.kind = LineKind::Comment;
    } else if (text.front() == u'[') {
        line.kind = LineKind::Section;
        line.name = text.size() >= 2 ? text.substr(1, text.size() - 2) : WStringView();
    } else if (size_t equals = text.find(u'='); equals != WStringView::npos) {
        line.kind = LineKind::Key;
        line.name = TrimRight(text.substr(0, equals));
        WStringView value = TrimRight(TrimLeft(text.substr(equals + 1)));
        if (!value.empty() && value.front() == u'"') {
            value.remove_prefix(1);
            if (!value.empty() && value.back() == u'"') value.remove_suffix(1);
        }
        line.value = value;
    } else {
        line.kind = LineKind::Other;
    }
    return line;
}

// Missing is kept apart from Failed so that Write may create a file that does not exist but never
// replaces one it could not read.
enum class LoadResult { Loaded, Missing, Failed };

// One settings file during one call: its text, the read position and, when writing, the temporary copy.
class ProfileFile {
  public:
    // path_ is declared before temporaryPath_, so it is built first, and the copy's name is the
    // full path plus ".tmp".
    explicit ProfileFile(const char16_t* file)
        : path_(FullPath(file)), temporaryPath_(path_ + kTemporarySuffix) {}
    // Discard acts only while the output is open, so leaving a call early deletes the unfinished
    // copy and keeps the original.
    ~ProfileFile() { Discard(); }
    ProfileFile(const ProfileFile&) = delete;
    ProfileFile& operator=(const ProfileFile&) = delete;

    const WString& path() const { return path_; }
    uint32_t attributes() const { return attributes_; }

    bool OpenOutput() {
        if (output_.Open(temporaryPath_, ce::OpenMode::CreateAlways)) return true;
        ReportError(__LINE__, kCouldNotOpenOutput, temporaryPath_);
        return false;
    }

    // File-not-found and path-not-found give Missing; every other open error gives Failed.
    // Attributes are read for Write's ROM check, and a failed attribute or size query gives
    // Failed.
    LoadResult Load() {
        ce::File input(path_, ce::OpenMode::ReadExisting);
        if (!input.IsOpen()) {
            uint32_t error = ce::GetLastError();
            ReportError(__LINE__, kCreateFileFailed, path_, error);
            ce::MessageBox(nullptr, kCreateFileFailedBox, u"", ce::kMbOk);
            bool missing = error == ce::kErrorFileNotFound || error == ce::kErrorPathNotFound;
            return missing ? LoadResult::Missing : LoadResult::Failed;
        }
        attributes_ = ce::GetFileAttributes(path_);
        int64_t size = input.Size();
        if (attributes_ == ce::kInvalidAttributes || size < 0) {
            ReportError(__LINE__, kFileInformationFailed, path_);
            return LoadResult::Failed;
        }
        std::string bytes = ReadAll(input, static_cast<size_t>(size));
        // A file shorter than two bytes never matches. The mark is copied into an open output
        // before anything else, so the rewritten file stays UTF-16, and the mark is left out of
        // the decoded text.
        if (bytes.compare(0, 2, kByteOrderMark) == 0) {
            unicode_ = true;
            if (output_.IsOpen()) WriteBytes(kByteOrderMark);
            text_ = FromUtf16Le(std::string_view(bytes).substr(2));
        } else {
            text_ = ce::FromCp1252(bytes);
        }
        return LoadResult::Loaded;
    }

    // The next line; CR LF, LF and CR each end one line.
    std::optional<ProfileLine> NextLine() {
        // position_ is shared by every reader of this object, so each line comes once and in file
        // order. For "a\r\nb" the first call returns "a" and moves to 3, and a line end at the
        // very end yields no extra empty line. The returned views point into text_ and live only
        // as long as this object.
        if (position_ >= text_.size()) return std::nullopt;
        size_t start = position_;
        size_t end = text_.find_first_of(u"\r\n", start);
        if (end == WString::npos) end = text_.size();
        position_ = end;
        if (position_ < text_.size() && text_[position_] == u'\r') ++position_;
        if (position_ < text_.size() && text_[position_] == u'\n') ++position_;
        return ParseLine(WStringView(text_).substr(start, end - start));
    }

    // Writes a line and CR LF in the file's encoding. Long lines are written whole.
    void WriteLine(WStringView line) {
        // In UTF-16 each unit goes out low byte first, matching the mark that Load copied; a file
        // without the mark is written in the same 8-bit code page it was read in.
        WString text = WString(line) + u"\r\n";
        if (unicode_) {
            std::string bytes;
            bytes.reserve(text.size() * 2);
            for (char16_t c : text) {
                bytes.push_back(static_cast<char>(c & 0xFF));
                bytes.push_back(static_cast<char>(c >> 8));
            }
            WriteBytes(bytes);
        } else {
            WriteBytes(ce::ToCp1252(text));
        }
    }

    // The temporary copy replaces the file; false (the file unchanged) when a write or the copy failed.
    bool Commit() {
        // Without an output, as in a read-only use, there is nothing to commit. The temporary copy
        // is deleted whether or not the copy over the original succeeded.
        if (!output_.IsOpen()) return false;
        output_.Close();
        bool replaced = !writeFailed_ && ce::CopyFile(temporaryPath_, path_, false);
        ce::DeleteFile(temporaryPath_);
        return replaced;
    }

    void Discard() {
        if (!output_.IsOpen()) return;
        output_.Close();
        ce::DeleteFile(temporaryPath_);
    }

  private:
    static WString FullPath(const char16_t* file) {
        WStringView name(file);
        if (name.find(u'\\') == WStringView::npos) return ce::Format(kWindowsFolderFile, name);
        return WString(name);
    }

    // Read may return fewer bytes than asked, so it loops; a read of 0 ends early and the text is
    // shrunk to the bytes actually read.
    static std::string ReadAll(ce::File& input, size_t size) {
        std::string bytes(size, '\0');
        size_t length = 0;
        while (length < bytes.size()) {
            size_t read = input.Read(&bytes[length], bytes.size() - length);
            if (read == 0) break;
            length += read;
        }
        bytes.resize(length);
        return bytes;
    }

    // A last single byte is kept as a character of its own, as the size is rounded up to whole characters.
    static WString FromUtf16Le(std::string_view bytes) {
        // Even byte positions fill the low half and odd ones the high half: bytes 41 00 42 give
        // two characters, 0x0041 and 0x0042.
        WString text((bytes.size() + 1) / 2, u'\0');
        for (size_t i = 0; i < bytes.size(); ++i) {
            char16_t byte = static_cast<unsigned char>(bytes[i]);
            text[i / 2] |= (i % 2 == 0) ? byte : static_cast<char16_t>(byte << 8);
        }
        return text;
    }

    // A short write only sets writeFailed_, which later keeps Commit from copying over the
    // original.
    void WriteBytes(std::string_view bytes) {
        if (output_.Write(bytes.data(), bytes.size()) != bytes.size()) writeFailed_ = true;
    }

    WString path_;
    WString temporaryPath_;
    WString text_;
    size_t position_ = 0;
    bool unicode_ = false;
    uint32_t attributes_ = 0;
    ce::File output_;
    bool writeFailed_ = false;
};

// Leaves the read position just after the first matching header; when none matches, every line has
// been consumed.
bool FindSection(ProfileFile& profile, WStringView section) {
    while (std::optional<ProfileLine> line = profile.NextLine()) {
        if (line->kind == LineKind::Section && NamesMatch(line->name, section)) return true;
    }
    return false;
}

// The value of the first matching key line of the section, cut to the buffer; 0 when missing or empty.
uint32_t CopyValue(ProfileFile& profile, WStringView key, char16_t* buffer, uint32_t size) {
    while (std::optional<ProfileLine> line = profile.NextLine()) {
        if (line->kind == LineKind::Section) return 0;
        if (line->kind == LineKind::Key && NamesMatch(line->name, key)) {
            return static_cast<uint32_t>(ce::WCopy(buffer, size, line->value));
        }
    }
    return 0;
}

// The section's key names, each ended by a zero, and one more zero; 0 when none fits.
uint32_t CopyKeyNames(ProfileFile& profile, char16_t* buffer, uint32_t size) {
    // Example: with size 8 and keys ab and cdef, ab fills 0-1 and its zero goes to 2. cdef is cut
    // to cde in 3-5 with its zero at 6, the last zero goes to 7, and 7 is returned. Keys with
    // blank names are skipped, and a key that leaves no room for one character and both zeros ends
    // the list.
    size_t start = 0;
    size_t end = 0;
    bool listed = false;
    while (std::optional<ProfileLine> line = profile.NextLine()) {
        if (line->kind == LineKind::Section) break;
        if (line->kind != LineKind::Key || line->name.empty()) continue;
        if (start + 3 > size) break;  // one character, its zero and the last zero
        size_t length = std::min(line->name.size(), size - start - 2);
        std::copy_n(line->name.begin(), length, buffer + start);
        end = start + length;
        buffer[end] = u'\0';
        start = end + 1;
        listed = true;
    }
    if (!listed) return 0;
    buffer[end + 1] = u'\0';
    return static_cast<uint32_t>(end + 1);
}

// A load failure, a missing section or a missing key yields 0, which the public function turns
// into the default text.
uint32_t Lookup(const char16_t* section, const char16_t* key, char16_t* buffer, uint32_t size,
                const char16_t* file) {
    ProfileFile profile(file);
    if (profile.Load() != LoadResult::Loaded) {
        ReportError(__LINE__, kCouldNotOpenIni, profile.path());
        return 0;
    }
    if (!FindSection(profile, section)) return 0;
    return key ? CopyValue(profile, key, buffer, size) : CopyKeyNames(profile, buffer, size);
}

// New key lines are written as key=value, without quotes or added white space.
void WriteKeyLine(ProfileFile& profile, WStringView key, WStringView value) {
    profile.WriteLine(WString(key) + u"=" + WString(value));
}

// Copies the file into the temporary output with the change applied.
void Rewrite(ProfileFile& profile, WStringView section, const char16_t* key, const char16_t* value) {
    // sectionSeen marks that the first header with the section's name was met, and inSection that
    // the current lines belong to it. Only that first occurrence is changed; later headers of the
    // same name are copied like any other.
    bool sectionSeen = false;
    bool inSection = false;
    bool keyDone = false;
    while (std::optional<ProfileLine> line = profile.NextLine()) {
        // Leaving the section with the key still unwritten appends it right before the next
        // header. Example: "[A]", "x=1", "[B]" with key y and value 2 becomes "[A]", "x=1", "y=2",
        // "[B]". The header of a section being deleted is not written.
        if (line->kind == LineKind::Section) {
            if (inSection && key && value && !keyDone) WriteKeyLine(profile, key, value);
            inSection = !sectionSeen && NamesMatch(line->name, section);
            sectionSeen = sectionSeen || inSection;
            if (!inSection || key) profile.WriteLine(line->raw);
            continue;
        }
        bool keep = true;
        // Empty and comment lines are kept even in a deleted section. The first matching key line
        // is replaced by key=value, or dropped when value is null, and later duplicates stay.
        if (inSection && line->kind != LineKind::Empty && line->kind != LineKind::Comment) {
            if (!key) {
                keep = false;
            } else if (!keyDone && line->kind == LineKind::Key && NamesMatch(line->name, key)) {
                keyDone = true;
                keep = false;
                if (value) WriteKeyLine(profile, key, value);
            }
        }
        if (keep) profile.WriteLine(line->raw);
    }
    // A section that runs to the end of the file gets the key appended last. A section not found
    // at all is added at the end with its header and the key. A null value never adds anything.
    if (inSection && key && value && !keyDone) WriteKeyLine(profile, key, value);
    if (!sectionSeen && key && value) {
        profile.WriteLine(u"[" + WString(section) + u"]");
        WriteKeyLine(profile, key, value);
    }
}

int Write(const char16_t* section, const char16_t* key, const char16_t* value, const char16_t* file) {
    ProfileFile profile(file);
    // The output must be open before Load so that Load can copy a UTF-16 mark into it.
    if (!profile.OpenOutput()) return 0;
    LoadResult loaded = profile.Load();
    // Only a file that does not exist yet is written anew; an unreadable one must not be replaced.
    if (loaded == LoadResult::Failed) return 0;
    // A loaded file with either ROM attribute is refused untouched. A missing file goes on with
    // empty text, so Rewrite writes just the new section.
    if (loaded == LoadResult::Loaded && (profile.attributes() & (ce::kAttrInRom | ce::kAttrRomModule))) {
        ReportError(__LINE__, kInRom, profile.path());
        return 0;
    }
    Rewrite(profile, section, key, value);
    return profile.Commit() ? 1 : 0;
}

}  // namespace

uint32_t GetPrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                                 char16_t* buffer, uint32_t size, const char16_t* file) {
    // A null buffer or zero size gives 0 without writing anything. A null section or file, an
    // allocation failure and any zero from the lookup all fall back to copying the default.
    if (!buffer || size == 0) return 0;
    uint32_t result = 0;
    if (section && file) {
        try {
            result = Lookup(section, key, buffer, size, file);
        } catch (const std::bad_alloc&) {
            result = 0;
        }
    }
    if (result != 0) return result;
    return static_cast<uint32_t>(ce::WCopy(buffer, size, defaultValue ? defaultValue : u""));
}

int WritePrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* value,
                              const char16_t* file) {
    // A null file fails, and a null section succeeds without opening the file. On an allocation
    // failure the ProfileFile destructor removes the temporary copy during unwinding, leaving the
    // original unchanged.
    if (!file) return 0;
    if (!section) return 1;
    try {
        return Write(section, key, value, file);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

}  // namespace installer
