// The terminal's BIOS library on the simulated terminal. Every answer comes from the terminal's profile
// (section bios); texts stay valid until the library is unloaded.
//
// The bus enable bytes: the first GetCan1Enable (GetCan2Enable) call after the library is loaded reports
// bios.can1 (bios.can2), the state when the program starts; every later call reports bios.can1_end
// (bios.can2_end), the state at the program's end. An unset _end value repeats the start value.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "platform/format.h"
#include "platform/terminal.h"
#include "sim/terminal/profile_text.h"

namespace {

constexpr int kSerialBlockSelector = 35;
constexpr int kTextIdentifierSelector = 2;
constexpr int kDisplayRecord = 48;
constexpr int kDisplayTypeByte = 3;
constexpr int kCustomerDataCount = 4;

std::mutex textsLock;
std::set<ce::WString> wideTexts;
std::set<std::string> narrowTexts;

// Keeps the text for the library's lifetime and returns its stable address.
const char16_t* Keep(ce::WString text) {
    std::lock_guard<std::mutex> lock(textsLock);
    return wideTexts.insert(std::move(text)).first->c_str();
}

const char* Keep(std::string text) {
    std::lock_guard<std::mutex> lock(textsLock);
    return narrowTexts.insert(std::move(text)).first->c_str();
}

#ifndef KVSIM_BIOS_WITHOUT_GETINFO
// The serial data block is binary: its bytes are laid into the wide text's memory two by two, as the
// caller reads it back byte by byte.
ce::WString PackBytes(const std::string& bytes) {
    ce::WString packed((bytes.size() + 1) / 2, u'\0');
    std::memcpy(packed.data(), bytes.data(), bytes.size());
    return packed;
}
#endif

uint8_t CanEnable(std::atomic<int>& calls, const char* startKey, const char* endKey) {
    long long start = kvsim::ProfileInteger(startKey, 0);
    long long value = calls.fetch_add(1) == 0 ? start : kvsim::ProfileInteger(endKey, start);
    return static_cast<uint8_t>(value);
}

std::atomic<int> can1Calls{0};
std::atomic<int> can2Calls{0};

}  // namespace

extern "C" {

#ifndef KVSIM_BIOS_WITHOUT_INIT
// The simulated hardware needs no set-up; callers look the export up and call it first.
void bios_init() {}
#endif

#ifndef KVSIM_BIOS_WITHOUT_GETINFO
const char16_t* GetInfo(int selector) {
    if (selector == kTextIdentifierSelector)
        return Keep(kvsim::DecodeWideText(ce::ProfileValue("bios.text_identifier")));
    const std::string value = ce::ProfileValue(ce::Format8("bios.info.%d", selector));
    if (selector == kSerialBlockSelector) return Keep(PackBytes(kvsim::DecodeEscapes(value)));
    return Keep(kvsim::DecodeWideText(value));
}
#endif

const char16_t* GetVersionString() {
    return Keep(kvsim::DecodeWideText(ce::ProfileValue("bios.version_string")));
}

uint32_t GetHWInfo() { return static_cast<uint32_t>(kvsim::ProfileInteger("bios.hw_info", 0)); }

const char* GetCustomerData(int index) {
    if (index < 0 || index >= kCustomerDataCount) return Keep(std::string());
    return Keep(kvsim::DecodeEscapes(ce::ProfileValue(ce::Format8("bios.customer.%d", index))));
}

uint32_t GetDisplayBaseAddress() {
    return static_cast<uint32_t>(kvsim::ProfileInteger("bios.display_base", 0));
}

// Fills at most `size` bytes; record 48 carries the display type in byte 3. Returns 1 for a known record.
int GetInfoDat(int record, void* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    std::memset(bytes, 0, static_cast<size_t>(size));
    if (record != kDisplayRecord) return 0;
    if (size > kDisplayTypeByte)
        bytes[kDisplayTypeByte] = static_cast<uint8_t>(kvsim::ProfileInteger("bios.display_type", 0));
    return 1;
}

uint8_t GetCan1Enable() { return CanEnable(can1Calls, "bios.can1", "bios.can1_end"); }
uint8_t GetCan2Enable() { return CanEnable(can2Calls, "bios.can2", "bios.can2_end"); }

void Horn_set(int frequency, int volume) { ce::LogEvent(ce::Format8("horn on %d %d", frequency, volume)); }
void Horn_off() { ce::LogEvent("horn off"); }

}  // extern "C"
