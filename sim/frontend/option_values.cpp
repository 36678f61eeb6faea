/*
 * Reads option values from command-line text with range checks, and loads the content of a file
 * that an option names. Each reader either returns the value or leaves in `complaint` a sentence
 * that names the option, what it takes and the rejected text in quotes. The time-scale and
 * millisecond readers only pass fixed bounds to the two number readers.
 */
#include "sim/frontend/option_values.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/clock.h"

namespace kvsim {
namespace {

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string NumberText(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace

std::optional<long long> ReadInteger(std::string_view option, std::string_view text, long long min,
                                     long long max, std::string& complaint) {
    // Hexadecimal needs at least one character after the prefix, so "0x" alone is read as decimal
    // and fails at the 'x'; "0x1F" becomes the digits "1F" read in base 16, giving 31.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string digits(hex ? text.substr(2) : text);
    errno = 0;
    char* end = nullptr;
    // An empty text is never handed to strtoll, so `end` is only read when digits exist; errno is
    // cleared first so that ERANGE from an overflowing number is the only errno this check sees.
    long long value = digits.empty() ? 0 : std::strtoll(digits.c_str(), &end, hex ? 16 : 10);
    // The value is accepted only when every character was consumed, so "12ab" or "5 " fails, as
    // does anything outside min..max.
    if (!digits.empty() && errno == 0 && *end == '\0' && value >= min && value <= max) return value;
    complaint = std::string(option) + " needs a whole number from " + std::to_string(min) + " to " +
                std::to_string(max) + ", not " + Quoted(text);
    return std::nullopt;
}

std::optional<double> ReadNumber(std::string_view option, std::string_view text, double min, double max,
                                 std::string& complaint) {
    std::string digits(text);
    char* end = nullptr;
    // NAN stands in for an empty text so that the isfinite test below rejects it along with "inf",
    // "nan" and overflowing input, which strtod turns into infinity.
    double value = digits.empty() ? NAN : std::strtod(digits.c_str(), &end);
    if (!digits.empty() && *end == '\0' && std::isfinite(value) && value >= min && value <= max) return value;
    complaint = std::string(option) + " needs a number from " + NumberText(min) + " to " + NumberText(max) +
                ", not " + Quoted(text);
    return std::nullopt;
}

std::optional<double> ReadTimeScale(std::string_view option, std::string_view text, std::string& complaint) {
    return ReadNumber(option, text, ce::kMinTimeScale, ce::kMaxTimeScale, complaint);
}

std::optional<long long> ReadMilliseconds(std::string_view option, std::string_view text,
                                          std::string& complaint) {
    return ReadInteger(option, text, 0, kMaxSimulatedMs, complaint);
}

std::optional<std::string> ReadInputFile(std::string_view option, const std::string& path,
                                         std::string& complaint) {
    // stat follows symbolic links, so a link to a regular file is accepted and a link to a folder
    // is refused with "not a regular file".
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        complaint = std::string(option) + " " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        complaint = std::string(option) + " " + path + ": not a regular file";
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    std::string content;
    if (file) content.assign(std::istreambuf_iterator<char>(file), {});
    // A file that could not be opened, or a read error part way through, both end here; an empty
    // regular file passes and gives an empty string.
    if (!file || file.bad()) {
        complaint = std::string(option) + " " + path + ": can't be read";
        return std::nullopt;
    }
    return content;
}

}  // namespace kvsim
