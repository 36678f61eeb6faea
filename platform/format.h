// printf-style formatting that is safe with formats it cannot trust (language texts are edited by people):
// a placeholder without an argument formats as an empty text or 0, %n writes nothing, widths and precisions
// are bounded (kMaxFormatWidth), an argument of the wrong kind is converted, never reinterpreted.
// In wide formats %s takes any text argument (wide or 8-bit); %S, %hs and %ls are accepted as well.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace ce {

constexpr int kMaxFormatWidth = 1000;

class FormatArg {
public:
    enum class Kind { Signed, Unsigned, Double, Char, Wide, Narrow, Pointer };
    FormatArg(int v) : kind_(Kind::Signed), i_(v) {}
    FormatArg(long v) : kind_(Kind::Signed), i_(v) {}
    FormatArg(long long v) : kind_(Kind::Signed), i_(v) {}
    FormatArg(unsigned v) : kind_(Kind::Unsigned), u_(v) {}
    FormatArg(unsigned long v) : kind_(Kind::Unsigned), u_(v) {}
    FormatArg(unsigned long long v) : kind_(Kind::Unsigned), u_(v) {}
    FormatArg(unsigned char v) : kind_(Kind::Unsigned), u_(v) {}
    FormatArg(unsigned short v) : kind_(Kind::Unsigned), u_(v) {}
    FormatArg(short v) : kind_(Kind::Signed), i_(v) {}
    FormatArg(double v) : kind_(Kind::Double), d_(v) {}
    FormatArg(char v) : kind_(Kind::Char), u_(static_cast<unsigned char>(v)) {}
    FormatArg(char16_t v) : kind_(Kind::Char), u_(v) {}
    FormatArg(const char16_t* v) : kind_(Kind::Wide), w_(v ? WStringView(v) : WStringView()), null_(!v) {}
    FormatArg(WStringView v) : kind_(Kind::Wide), w_(v) {}
    FormatArg(const WString& v) : kind_(Kind::Wide), w_(v) {}
    FormatArg(const char* v) : kind_(Kind::Narrow), n_(v ? std::string_view(v) : std::string_view()), null_(!v) {}
    FormatArg(std::string_view v) : kind_(Kind::Narrow), n_(v) {}
    FormatArg(const std::string& v) : kind_(Kind::Narrow), n_(v) {}
    FormatArg(const void* v) : kind_(Kind::Pointer), u_(reinterpret_cast<uintptr_t>(v)) {}

    Kind kind() const { return kind_; }
    long long AsSigned() const;        // texts give 0
    unsigned long long AsUnsigned() const;
    double AsDouble() const;
    WString AsWide() const;            // numbers give their decimal text; 8-bit texts are widened byte by byte
    std::string AsNarrow() const;
    bool IsNull() const { return null_; }

private:
    Kind kind_;
    long long i_ = 0;
    unsigned long long u_ = 0;
    double d_ = 0;
    WStringView w_;
    std::string_view n_;
    bool null_ = false;
};

WString FormatList(WStringView format, std::initializer_list<FormatArg> args);
std::string FormatList8(std::string_view format, std::initializer_list<FormatArg> args);

template <class... Args>
WString Format(WStringView format, const Args&... args) {
    return FormatList(format, {FormatArg(args)...});
}
template <class... Args>
std::string Format8(std::string_view format, const Args&... args) {
    return FormatList8(format, {FormatArg(args)...});
}
// Formats into a fixed buffer: at most capacity-1 characters and a terminator; returns the characters written.
template <class... Args>
size_t FormatTo(char16_t* out, size_t capacity, WStringView format, const Args&... args) {
    return WCopy(out, capacity, FormatList(format, {FormatArg(args)...}));
}

}  // namespace ce
