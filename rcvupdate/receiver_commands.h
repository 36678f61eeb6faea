// The receiver's command mode: prompts, connecting at a rate, the baud search and the type query.
#pragma once
#include <array>
#include <cstdint>

#include "rcvupdate/serial_link.h"

namespace rcvupdate {

// Receiver hardware types; 0 is a type the update does not know.
using ReceiverCode = int;
constexpr ReceiverCode kUnknownReceiver = 0;

// The code of three type letters (exactly three bytes, case-sensitive), and back (null for an unknown code).
ReceiverCode ReceiverCodeOf(const uint8_t* letters);
const char* ReceiverLettersOf(ReceiverCode code);

// Waits for `expected` anywhere in the received bytes. A byte that breaks a partial match is not tried again
// as the start of the sequence.
bool WaitForSequence(SerialLink& link, const uint8_t* expected, uint32_t length, uint32_t timeoutMs);
// Waits for `text` inside a reply that starts with '$'.
bool WaitForText(SerialLink& link, const char* text, uint32_t timeoutMs);

bool Connect(SerialLink& link, uint32_t rate, uint32_t timeoutMs);
// Tries the usual receiver rates until one answers; the port stays at that rate.
bool SearchBaud(SerialLink& link);
using TypeLetters = std::array<uint8_t, 3>;
// Asks for the receiver's type; true with the three letters it reported, known to the update or not.
bool QueryTypeLetters(SerialLink& link, TypeLetters& letters);
ReceiverCode Identify(SerialLink& link);

}  // namespace rcvupdate
