// The password-protected logo archive: unzips items of a zip archive into a folder of the terminal.
#pragma once
#include <cstdint>

namespace installer {

constexpr uint32_t kDecompressInvalidArgument = 0x80070057;

// The password of the logo archive that copy_logo_zip unzips.
constexpr char kLogoArchivePassword[] = "VQpakArchive4827";

// Unzips from `archive` into `folder` every item (`item` null) or the items whose names equal `item` without
// regard to letter case, each to a file of its own name in the folder. Returns 0 when at least one item was
// unzipped, else kDecompressInvalidArgument (strings missing or empty, archive not opened, folder missing,
// item count unreadable, no item matching or none unzipped).
// An item is written whole or not at all: it goes to a temporary file that replaces the item's file only
// after its check sum proved it right (a wrong password or damaged data leaves nothing behind). An item name
// with a folder part, a drive or ".." is refused and never written.
uint32_t DecompressFile(const char16_t* archive, const char16_t* folder, const char* password,
                        const char16_t* item);

}  // namespace installer
