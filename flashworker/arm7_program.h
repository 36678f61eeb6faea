// The co-processor program check: whether the image that an Intel HEX file describes holds a text.
#pragma once
#include "platform/text.h"

namespace flashworker {

// 1 when the marker's bytes (each character taken as a byte) lie in the program image that the HEX file
// describes; 0 when not, and when the file cannot be read or a record is damaged.
int HexImageContainsText(ce::WStringView path, ce::WStringView marker);

}  // namespace flashworker
