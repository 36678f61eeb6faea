/*
 * Renames the autostart files in \NandFlash to KVI names and later copies them back. The move
 * reports whether any file existed and whether any move succeeded.
 */
#include "installer/autostart_files.h"

#include "platform/format.h"
#include "platform/fs.h"

namespace installer {
namespace {

constexpr char16_t kNandFlashFormat[] = u"\\NandFlash\\%s";
constexpr const char16_t* kAutostartNames[] = {u"autoexec.bat", u"autorun.inf"};

struct RestorePair {
    const char16_t* kvi;
    const char16_t* original;
};
constexpr RestorePair kRestorePairs[] = {
    {u"\\nandflash\\autorun.kvi", u"\\nandflash\\autorun.inf"},
    {u"\\nandflash\\autoexec.kvi", u"\\nandflash\\autoexec.bat"},
};

}  // namespace

AutostartMove MoveAutostartFilesAside() {
    AutostartMove result;
    for (const char16_t* name : kAutostartNames) {
        ce::WString path = ce::Format(kNandFlashFormat, name);
        if (!ce::FileExists(path)) continue;
        result.anyExisted = true;
        // Cuts the three-letter extension and appends "KVI": "\NandFlash\autorun.inf" becomes
        // "\NandFlash\autorun.KVI".
        ce::WString kviPath = path.substr(0, path.size() - 3) + u"KVI";
        // Deleting an older KVI file first frees the move's target.
        ce::DeleteFile(kviPath);
        if (ce::MoveFile(path, kviPath)) result.anyMoved = true;
    }
    return result;
}

void RestoreAutostartFiles() {
    for (const RestorePair& pair : kRestorePairs) {
        // The third argument makes the copy refuse an existing target. The KVI file is deleted
        // only after a successful copy, so when the autostart file is already there both stay.
        if (ce::CopyFile(pair.kvi, pair.original, true)) ce::DeleteFile(pair.kvi);
    }
}

}  // namespace installer
