// Option values of the simulator's programs, read with their type and sane range. Each reader returns the
// value, or nothing and a complaint that names the option and what it takes.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kvsim {

// Simulated milliseconds that a front end waits at most (about 11 days); times the largest scale it stays
// far below what a host clock can count.
constexpr long long kMaxSimulatedMs = 1000000000;

// A whole number, decimal or 0x hexadecimal, from `min` to `max`.
std::optional<long long> ReadInteger(std::string_view option, std::string_view text, long long min,
                                     long long max, std::string& complaint);
// A finite number from `min` to `max`.
std::optional<double> ReadNumber(std::string_view option, std::string_view text, double min, double max,
                                 std::string& complaint);
// A time scale that the terminal's clock takes (platform/clock.h).
std::optional<double> ReadTimeScale(std::string_view option, std::string_view text, std::string& complaint);
// Simulated milliseconds, 0 to kMaxSimulatedMs.
std::optional<long long> ReadMilliseconds(std::string_view option, std::string_view text,
                                          std::string& complaint);

// The whole content of a regular file that an option names; a folder, a device or a file that can't be
// read gives nothing and the reason.
std::optional<std::string> ReadInputFile(std::string_view option, const std::string& path,
                                         std::string& complaint);

}  // namespace kvsim
