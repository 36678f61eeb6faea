// What the terminal misreads in the text files and file names of a stick: it reads install.ini,
// install_backup_restore.ini, identification and batch files as 8-bit Windows-1252 text, and finds a file
// only under the exact letters (case aside) that a line names.
#pragma once
#include <string>
#include <vector>

#include "platform/text.h"

namespace pkgcheck {

struct EncodingFinding {
    int line = 0;  // 0: the file as a whole
    std::string message;
};

// Byte order marks, UTF-16 and UTF-8 lines in a file the terminal reads as Windows-1252; `consequence` says
// what an unreadable file means ("the package will not appear in the list").
std::vector<EncodingFinding> EightBitTextFindings(const std::string& bytes, const std::string& consequence);

// The name under which the file `name` (8-bit, as a line gives it; may hold folders) exists in `folder` on
// the stick when the terminal can't find it: the line's bytes are UTF-8, or the letters and accents are
// composed differently (NFC against NFD). Empty when there is none. Says which.
std::string NameInOtherEncoding(ce::WStringView folder, const std::string& name);

}  // namespace pkgcheck
