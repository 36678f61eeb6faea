// The safe printf-style formatter: placeholders take their values from typed arguments, so a format that
// does not fit its arguments prints something harmless instead of reading memory it was not given.
#include "platform/format.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <type_traits>
#include <vector>

namespace ce {
namespace {

// The text of a number argument as %s shows it.
std::string NumberText(FormatArg::Kind kind, long long i, unsigned long long u, double d) {
    // 64 bytes hold any 64-bit integer in decimal, and %g keeps a double short. A pointer shows at
    // least eight uppercase hex digits.
    char buffer[64];
    switch (kind) {
        case FormatArg::Kind::Signed:
            std::snprintf(buffer, sizeof buffer, "%lld", i);
            break;
        case FormatArg::Kind::Double:
            std::snprintf(buffer, sizeof buffer, "%g", d);
            break;
        case FormatArg::Kind::Pointer:
            std::snprintf(buffer, sizeof buffer, "%08llX", u);
            break;
        default:
            std::snprintf(buffer, sizeof buffer, "%llu", u);
            break;
    }
    return buffer;
}

// A floating-point argument given for an integer placeholder: out-of-range values and NaN are cut to the
// nearest representable integer (0 for NaN) instead of converting with undefined results.
long long DoubleToSigned(double value) {
    // 9.2233720368547758e18 is 2^63, the first value outside long long. Values at or beyond either
    // end are clamped to that end.
    if (std::isnan(value)) return 0;
    if (value >= 9.2233720368547758e18) return std::numeric_limits<long long>::max();
    if (value <= -9.2233720368547758e18) return std::numeric_limits<long long>::min();
    return static_cast<long long>(value);
}

unsigned long long DoubleToUnsigned(double value) {
    if (std::isnan(value) || value <= 0) return 0;
    // 1.8446744073709552e19 is 2^64, the first value outside unsigned long long.
    if (value >= 1.8446744073709552e19) return std::numeric_limits<unsigned long long>::max();
    return static_cast<unsigned long long>(value);
}

}  // namespace

// An unsigned value above the long long range wraps to a negative one through the cast. Text kinds
// give 0.
long long FormatArg::AsSigned() const {
    switch (kind_) {
        case Kind::Signed:
            return i_;
        case Kind::Unsigned:
        case Kind::Char:
        case Kind::Pointer:
            return static_cast<long long>(u_);
        case Kind::Double:
            return DoubleToSigned(d_);
        default:
            return 0;
    }
}

unsigned long long FormatArg::AsUnsigned() const {
    switch (kind_) {
        case Kind::Signed:
            return static_cast<unsigned long long>(i_);
        case Kind::Unsigned:
        case Kind::Char:
        case Kind::Pointer:
            return u_;
        case Kind::Double:
            // A negative double goes through the signed conversion and wraps, so -1.0 becomes
            // 18446744073709551615.
            return d_ < 0 ? static_cast<unsigned long long>(DoubleToSigned(d_)) : DoubleToUnsigned(d_);
        default:
            return 0;
    }
}

double FormatArg::AsDouble() const {
    switch (kind_) {
        case Kind::Signed:
            return static_cast<double>(i_);
        case Kind::Unsigned:
        case Kind::Char:
        case Kind::Pointer:
            return static_cast<double>(u_);
        case Kind::Double:
            return d_;
        default:
            return 0;
    }
}

// Narrow text is widened byte by byte as Latin-1. Numbers take their %s text from NumberText.
WString FormatArg::AsWide() const {
    switch (kind_) {
        case Kind::Wide:
            return WString(w_);
        case Kind::Narrow: {
            WString out(n_.size(), u'\0');
            for (size_t i = 0; i < n_.size(); ++i) out[i] = static_cast<unsigned char>(n_[i]);
            return out;
        }
        case Kind::Char:
            return WString(1, static_cast<char16_t>(u_));
        default: {
            std::string digits = NumberText(kind_, i_, u_, d_);
            return WString(digits.begin(), digits.end());
        }
    }
}

// Wide characters at or above 0x100 become '?', so u"€" gives "?".
std::string FormatArg::AsNarrow() const {
    switch (kind_) {
        case Kind::Narrow:
            return std::string(n_);
        case Kind::Wide: {
            std::string out(w_.size(), '?');
            for (size_t i = 0; i < w_.size(); ++i) {
                if (w_[i] < 0x100) out[i] = static_cast<char>(w_[i]);
            }
            return out;
        }
        case Kind::Char:
            return std::string(1, static_cast<char>(u_));
        default:
            return NumberText(kind_, i_, u_, d_);
    }
}

namespace {

// A precision of -1 means none was given.
struct Spec {
    bool left = false, plus = false, space = false, zero = false, alternate = false;
    int width = 0;
    int precision = -1;
    bool wide64 = false;  // ll, I64, q, j: the value is taken as 64 bits
    char conversion = 0;
};

// Negative becomes 0 and large values stop at kMaxFormatWidth, so a width can never make the
// output unbounded.
int Bounded(long long value) {
    if (value < 0) return 0;
    return value > kMaxFormatWidth ? kMaxFormatWidth : static_cast<int>(value);
}

// The arguments in order; a placeholder without one gets the empty argument.
class ArgCursor {
  public:
    // Next gives null once the arguments run out. Each emitter then prints an empty text or 0
    // instead of reading past the list.
    ArgCursor(const FormatArg* begin, const FormatArg* end) : begin_(begin), end_(end) {}
    const FormatArg* Next() { return begin_ != end_ ? begin_++ : nullptr; }

  private:
    const FormatArg* begin_;
    const FormatArg* end_;
};

template <class Str>
void Pad(Str& out, int count, char fill) {
    if (count > 0) out.append(static_cast<size_t>(count), static_cast<typename Str::value_type>(fill));
}

// Writes body with sign/prefix and padding as the flags ask. Only ASCII reaches this function.
template <class Str>
void EmitNumber(Str& out, const Spec& spec, std::string_view prefix, std::string_view digits) {
    // Example: "%+06d" with 42 gives prefix "+" and digits "42", so length 3 and padding 3, giving
    // "+00042". An integer with a precision ignores the zero flag, so "%06.3d" with 5 gives "
    // 005".
    int length = static_cast<int>(prefix.size() + digits.size());
    int padding = spec.width > length ? spec.width - length : 0;
    bool zeroFill = spec.zero && !spec.left &&
                    (spec.precision < 0 || spec.conversion == 'f' || spec.conversion == 'e' ||
                     spec.conversion == 'g' || spec.conversion == 'E' || spec.conversion == 'G');
    if (!spec.left && !zeroFill) Pad(out, padding, ' ');
    for (char c : prefix) out += static_cast<typename Str::value_type>(c);
    if (zeroFill) Pad(out, padding, '0');
    for (char c : digits) out += static_cast<typename Str::value_type>(c);
    if (spec.left) Pad(out, padding, ' ');
}

template <class Str, class View>
void EmitText(Str& out, const Spec& spec, View text) {
    // The precision cuts text: "%.2s" of "abc" gives "ab". The zero flag pads text with zeros on
    // the left.
    if (spec.precision >= 0 && text.size() > static_cast<size_t>(spec.precision))
        text = text.substr(0, spec.precision);
    int padding = spec.width > static_cast<int>(text.size()) ? spec.width - static_cast<int>(text.size()) : 0;
    if (!spec.left) Pad(out, padding, spec.zero ? '0' : ' ');
    out.append(text.data(), text.size());
    if (spec.left) Pad(out, padding, ' ');
}

// Digits are collected least significant first and then reversed. Zero without a precision gives
// "0" because at least one digit is wanted; zero with precision 0 gives nothing, as in printf.
std::string Digits(unsigned long long value, unsigned base, bool upper, int precision) {
    char buffer[64];
    int n = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    while (value != 0) {
        buffer[n++] = set[value % base];
        value /= base;
    }
    std::string digits;
    int wanted = precision < 0 ? 1 : precision;
    if (n < wanted) digits.assign(static_cast<size_t>(wanted - n), '0');
    while (n > 0) digits += buffer[--n];
    return digits;
}

template <class Str>
void EmitInteger(Str& out, Spec spec, const FormatArg* arg) {
    char c = spec.conversion;
    if (c == 'd' || c == 'i') {
        long long value = arg ? arg->AsSigned() : 0;
        // A 32-bit placeholder shows an unsigned 32-bit value as the int it would be on the terminal.
        if (arg && !spec.wide64 && arg->kind() != FormatArg::Kind::Signed &&
            arg->AsUnsigned() <= 0xFFFFFFFFull) {
            value = static_cast<int32_t>(static_cast<uint32_t>(arg->AsUnsigned()));
        }
        // The magnitude is taken by unsigned negation, so the smallest long long does not
        // overflow.
        unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                                 : static_cast<unsigned long long>(value);
        const char* sign = value < 0 ? "-" : spec.plus ? "+" : spec.space ? " " : "";
        EmitNumber(out, spec, sign, Digits(magnitude, 10, false, spec.precision));
        return;
    }
    unsigned long long value = arg ? arg->AsUnsigned() : 0;
    // A negative value in a 32-bit placeholder shows its 32-bit two's complement, as on the terminal.
    if (arg && !spec.wide64 && arg->kind() == FormatArg::Kind::Signed && arg->AsSigned() < 0 &&
        arg->AsSigned() >= INT32_MIN) {
        value = static_cast<uint32_t>(arg->AsSigned());
    }
    unsigned base = (c == 'x' || c == 'X' || c == 'p') ? 16 : c == 'o' ? 8 : 10;
    int precision = spec.precision;
    // %p always shows 8 or 16 digits, and any precision given is replaced.
    if (c == 'p') precision = value > 0xFFFFFFFFull ? 16 : 8;
    // Every conversion except 'x' uses upper-case letters, so %p prints upper-case hex.
    std::string digits = Digits(value, base, c != 'x', precision);
    std::string_view prefix;
    if (spec.alternate && value != 0 && c == 'x') prefix = "0x";
    if (spec.alternate && value != 0 && c == 'X') prefix = "0X";
    // With '#', octal gets one leading zero unless its digits already start with one.
    if (spec.alternate && c == 'o' && digits[0] != '0') digits.insert(digits.begin(), '0');
    EmitNumber(out, spec, prefix, digits);
}

template <class Str>
void EmitDouble(Str& out, const Spec& spec, const FormatArg* arg) {
    // At most '%', five flags, "*.*", the conversion and the terminator, eleven bytes, go into the
    // sixteen.
    char format[16];
    int n = 0;
    format[n++] = '%';
    if (spec.left) format[n++] = '-';
    if (spec.plus) format[n++] = '+';
    if (spec.space) format[n++] = ' ';
    if (spec.zero) format[n++] = '0';
    if (spec.alternate) format[n++] = '#';
    format[n++] = '*';
    format[n++] = '.';
    format[n++] = '*';
    format[n++] = spec.conversion;
    format[n] = 0;
    double value = arg ? arg->AsDouble() : 0.0;
    int precision = spec.precision < 0 ? 6 : spec.precision;
    char small[128];
    // Width and precision are passed as arguments, so both are already bounded. A result over 127
    // characters, such as %f of 1e300, is printed again into a buffer of the size snprintf
    // reported.
    int needed = std::snprintf(small, sizeof small, format, spec.width, precision, value);
    if (needed < 0) return;
    std::string text;
    if (static_cast<size_t>(needed) < sizeof small) {
        text.assign(small, static_cast<size_t>(needed));
    } else {
        std::vector<char> big(static_cast<size_t>(needed) + 1);
        std::snprintf(big.data(), big.size(), format, spec.width, precision, value);
        text.assign(big.data(), static_cast<size_t>(needed));
    }
    for (char c : text) out += static_cast<typename Str::value_type>(c);
}

// A missing argument prints an empty text padded to the width. A null argument prints "(null)".
// Other kinds go through AsWide.
void EmitString(WString& out, const Spec& spec, const FormatArg* arg) {
    if (!arg) return EmitText(out, spec, WStringView());
    if (arg->kind() == FormatArg::Kind::Wide && !arg->IsNull()) {
        WString text = arg->AsWide();
        return EmitText(out, spec, WStringView(text));
    }
    if (arg->IsNull()) return EmitText(out, spec, WStringView(u"(null)"));
    EmitText(out, spec, WStringView(arg->AsWide()));
}

// The narrow counterpart: a wide argument loses characters at or above 0x100 to '?' through
// AsNarrow.
void EmitString(std::string& out, const Spec& spec, const FormatArg* arg) {
    if (!arg) return EmitText(out, spec, std::string_view());
    if (arg->IsNull()) return EmitText(out, spec, std::string_view("(null)"));
    std::string text = arg->AsNarrow();
    EmitText(out, spec, std::string_view(text));
}

template <class Str>
void EmitChar(Str& out, const Spec& spec, const FormatArg* arg) {
    using Char = typename Str::value_type;
    // A text argument gives its first character. A number gives its value cut to the character
    // type.
    unsigned long long code = 0;
    if (arg && (arg->kind() == FormatArg::Kind::Wide || arg->kind() == FormatArg::Kind::Narrow)) {
        Str text;
        EmitString(text, Spec(), arg);
        code = text.empty() ? 0 : static_cast<std::make_unsigned_t<Char>>(text[0]);
    } else if (arg) {
        code = arg->AsUnsigned();
    }
    // A zero character would end the text for every reader of it, so it is left out.
    Char c = static_cast<Char>(code);
    size_t length = c != 0 ? 1 : 0;
    EmitText(out, spec, std::basic_string_view<Char>(&c, length));
}

// Parses one placeholder after '%'. Returns the position after it, or npos when the format ends inside it.
template <class View>
size_t ParseSpec(View format, size_t i, Spec& spec, ArgCursor& args) {
    // Flags may come in any order and may repeat.
    for (; i < format.size(); ++i) {
        auto c = format[i];
        if (c == '-')
            spec.left = true;
        else if (c == '+')
            spec.plus = true;
        else if (c == ' ')
            spec.space = true;
        else if (c == '0')
            spec.zero = true;
        else if (c == '#')
            spec.alternate = true;
        else
            break;
    }
    // A '*' width takes the next argument. A negative one means left-justified, so -5 gives a
    // left-justified width 5.
    if (i < format.size() && format[i] == '*') {
        const FormatArg* arg = args.Next();
        long long width = arg ? arg->AsSigned() : 0;
        if (width < 0) {
            spec.left = true;
            width = width < -kMaxFormatWidth ? kMaxFormatWidth : -width;
        }
        spec.width = Bounded(width);
        ++i;
    } else {
        long long width = 0;
        for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i) {
            // Growth stops once kMaxFormatWidth is reached, so a long run of digits can't
            // overflow.
            width = width < kMaxFormatWidth ? width * 10 + (format[i] - '0') : width;
        }
        spec.width = Bounded(width);
    }
    if (i < format.size() && format[i] == '.') {
        ++i;
        long long precision = 0;
        if (i < format.size() && format[i] == '*') {
            const FormatArg* arg = args.Next();
            precision = arg ? arg->AsSigned() : 0;
            ++i;
            // A negative '*' precision counts as none, as in printf.
            spec.precision = precision < 0 ? -1 : Bounded(precision);
        } else {
            for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i) {
                precision = precision < kMaxFormatWidth ? precision * 10 + (format[i] - '0') : precision;
            }
            // A '.' without digits means precision 0.
            spec.precision = Bounded(precision);
        }
    }
    // Length modifiers are skipped. Only ll, q, j and I64 mark a 64-bit value, I32 is skipped
    // whole, and a lone 'I' is skipped alone.
    while (i < format.size()) {
        auto c = format[i];
        if (c == 'h' || c == 'l' || c == 'L' || c == 'w' || c == 'z' || c == 't') {
            if (c == 'l' && i + 1 < format.size() && format[i + 1] == 'l') {
                spec.wide64 = true;
                ++i;
            }
            ++i;
        } else if (c == 'q' || c == 'j') {
            spec.wide64 = true;
            ++i;
        } else if (c == 'I') {
            if (i + 2 < format.size() && format[i + 1] == '6' && format[i + 2] == '4') {
                spec.wide64 = true;
                i += 3;
            } else if (i + 2 < format.size() && format[i + 1] == '3' && format[i + 2] == '2') {
                i += 3;
            } else {
                ++i;
            }
        } else {
            break;
        }
    }
    if (i >= format.size()) return View::npos;
    auto conversion = format[i];
    // A non-ASCII conversion becomes '?', which reaches the default branch and is copied as
    // written.
    spec.conversion = conversion < 0x80 ? static_cast<char>(conversion) : '?';
    return i + 1;
}

template <class Str, class View>
Str FormatAny(View format, std::initializer_list<FormatArg> list) {
    Str out;
    // The reservation is only a guess: sixteen characters per argument.
    out.reserve(format.size() + 16 * list.size());
    ArgCursor args(list.begin(), list.end());
    size_t i = 0;
    while (i < format.size()) {
        size_t percent = format.find('%', i);
        if (percent == View::npos) {
            out.append(format.data() + i, format.size() - i);
            break;
        }
        out.append(format.data() + i, percent - i);
        Spec spec;
        size_t next = ParseSpec(format, percent + 1, spec, args);
        if (next == View::npos) {
            // An unfinished placeholder at the end is kept as written, so "50%" stays "50%".
            out.append(format.data() + percent, format.size() - percent);
            break;
        }
        switch (spec.conversion) {
            case '%':
                out += '%';
                break;
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o':
            case 'p':
                EmitInteger(out, spec, args.Next());
                break;
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
                EmitDouble(out, spec, args.Next());
                break;
            case 'c':
            case 'C':
                EmitChar(out, spec, args.Next());
                break;
            case 's':
            case 'S':
                EmitString(out, spec, args.Next());
                break;
            // %n uses up its argument and writes nothing.
            case 'n':
                args.Next();
                break;
            default:
                // An unknown conversion is copied with its flags, "%5k" stays "%5k". Arguments
                // taken by '*' in it stay used.
                out.append(format.data() + percent, next - percent);
                break;
        }
        i = next;
    }
    return out;
}

}  // namespace

// Both entry points share FormatAny and differ only in the character type.
WString FormatList(WStringView format, std::initializer_list<FormatArg> args) {
    return FormatAny<WString>(format, args);
}

std::string FormatList8(std::string_view format, std::initializer_list<FormatArg> args) {
    return FormatAny<std::string>(format, args);
}

}  // namespace ce
