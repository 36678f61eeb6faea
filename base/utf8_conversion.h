// Conversion between UTF-8 bytes and UTF-16 text for characters of the Basic Multilingual Plane.
#pragma once

#include "kvbase_export.h"

// Decodes one- and two-byte UTF-8 sequences into out (outCount characters, zero-terminated when room is
// left). At most outCount-1 bytes are examined when outCount is not greater than inLength. Lone continuation
// bytes are skipped; a lead byte of a longer sequence is decoded from its low five bits and the next byte.
// Nothing beyond inLength bytes is read and nothing beyond outCount characters is written.
KVBASE_API void UTF8Decode2BytesUnicode(char16_t* out, int outCount, const char* in, int inLength);

// Encodes inCount characters as UTF-8 into out, at most outLength-1 characters when outLength is not greater
// than inCount, stopping before a character whose bytes would not fit in outLength bytes. Surrogates are
// encoded one by one. No terminating zero is written: a caller that needs one clears the buffer first.
KVBASE_API void BytesUnicodeDecode2UTF8(char* out, int outLength, const char16_t* in, int inCount);
