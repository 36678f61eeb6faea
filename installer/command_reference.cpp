/*
 * Holds one reference entry per command word and the lookups over them. Each entry's fields run in
 * this order: word, usage, required, stopsWithoutWords, lastRead, optionToken, options,
 * fileTokens, models, description. For example "update_bios" needs words 1 to 3, stops without
 * them, reads up to word 4, accepts "optional" at word 4 and marks words 1 and 2 as files.
 * FindCommandReference finds an entry by exact word. LacksNeededWord uses an entry's required
 * count and stopsWithoutWords flag to judge a split line.
 */
#include "installer/command_reference.h"

namespace installer {
namespace {

// Masks for fileTokens, where bit n marks word n as a file of the package. kWord1 is 2, and kWord1
// | kWord2 is 6, the value update_bios uses for FILE1 and FILE2.
constexpr uint16_t kWord1 = 1u << 1;
constexpr uint16_t kWord2 = 1u << 2;
// The models text shared by the entries that run everywhere.
constexpr char kEveryModel[] = "every model";
// The models text shared by the logo entries that choose a bitmap by the display.
constexpr char kLogoModels[] = "every model; the display's width, height and depth decide which file fits";

// One entry per command word; the checker and kvrim-pkgcheck --commands read it.
const CommandReference kReferences[] = {
    {"install_platform", "install_platform nokv2|nokv1n", 1, false, 1, 1, "nokv2|nokv1n", 0,
     "refuses the package on the KV_RIM (`nokv2`) or on the KV_RIM_1N QX (`nokv1n`); does nothing elsewhere",
     "Refuses the package on the named model: the run ends with `text_not_for_kv2` or `text_not_for_kv1n` "
     "and the terminal switches off. Put it first, before any line that changes the terminal."},
    {"update_fpga", "update_fpga FILE WORD [optional]", 2, true, 3, 3, "optional", kWord1,
     "the worker writes an FPGA only on the KV_RIM_3 VM with a parameter block newer than version 4; with "
     "`optional` the line is skipped on every other model",
     "Writes the FPGA configuration FILE (it begins with `FPGA`, its header ends with `X` within 62 bytes) "
     "into the flash (`-f`). WORD is passed on but not read. Shows `text_fpga`, then `text_fpga_2`. A "
     "refusal "
     "of the worker stops the run."},
    {"update_arm7", "update_arm7 FILE HWNAME [optional]", 2, true, 3, 3, "optional", kWord1,
     "only the KV_RIM_3 models but the KV_RIM_3 VM, and the KV_RIM_1N models; with `optional` only the "
     "model whose hardware name is HWNAME",
     "Downloads the co-processor program FILE (Intel HEX holding the model's `Comment: KV3 LPC` or "
     "`$Comment: KV1N LPC` marker) (`-a`). Shows `text_arm7` with FILE, then `text_arm7_2`; afterwards the "
     "installer expects no key press. A refusal of the worker stops the run."},
    {"update_wince", "update_wince FILE HWNAME [optional]", 2, true, 3, 3, "optional", kWord1,
     "every model (the worker refuses an image for another hardware name); with `optional` only the model "
     "whose hardware name is HWNAME",
     "Writes the Windows CE image FILE into the flash (`-w`); the image must hold the terminal's hardware "
     "identifier. Shows `text_ce`, then `text_ce_2` (`text_registry` when the worker saved the guidance "
     "application's registry first). A refusal of the worker stops the run."},
    {"update_bios", "update_bios FILE1 FILE2 HWNAME [optional]", 3, true, 4, 4, "optional", kWord1 | kWord2,
     "the worker writes a BIOS on the KV_RIM_2, KV_RIM_3 and KV_RIM_1N models; with `optional` only the "
     "model whose hardware name is HWNAME",
     "Writes the two BIOS images (`-b`); FILE2 must hold the model's version banner. Shows `text_bios`, then "
     "`text_bios_2`. A refusal of the worker stops the run."},
    {"copy", "copy SOURCE TARGET [nokv2]", 2, true, 3, 3, "nokv2", 0,
     "every model; with `nokv2` not on the KV_RIM",
     "Copies SOURCE (relative to the package folder, or absolute when it begins with `\\`) to TARGET (an "
     "absolute path with the file name), replacing it; missing folders of TARGET are made. Shows "
     "`text_copy_3`. A missing source only shows `text_copy_4`/`_5`/`_6`/`_7` and the run goes on; a copy "
     "that fails after the folders were made stops the run with `text_copy_2`."},
    {"delete", "delete PATH [not_logo]", 1, true, 2, 2, "not_logo", 0, kEveryModel,
     "Deletes the files and folder trees that PATH matches (an absolute path with `\\`, wildcards allowed). "
     "Folders named `profiles`, hidden and system entries stay; `not_logo` keeps `\\NandFlash\\logo.bmp`. "
     "Shows `text_delete_3` per file, `text_delete_2` per folder; a PATH that matches nothing shows "
     "nothing."},
    {"call", "call PROGRAM", 1, true, 1, 0, "", kWord1, kEveryModel,
     "Starts PROGRAM of the package folder (a name holding `.bat` runs through `cmd.exe` as for `callbat`), "
     "writes the protocol and ends the installer: lines after it are not run."},
    {"callbat", "callbat BATCHFILE", 1, true, 1, 0, "", kWord1, kEveryModel,
     "Runs BATCHFILE of the package folder with `cmd.exe /c`, the package folder as `%1`, and waits for it; "
     "the run goes on with the next line whatever the batch file did. Shows `text_batch`, then "
     "`text_batch_2`; a start that fails asks `text_batch_error`."},
    {"backup_restore_data_kvrim",
     "backup_restore_data_kvrim [FOLDER|ARTIKEL] [WORD] [deleteafterrestore] "
     "[v4_8_1|v4_9]",
     0, false, 4, 0, "", 0, kEveryModel,
     "In `install_backup_restore.ini`: the backup entry saves the terminal's configuration to FOLDER on the "
     "stick (`ARTIKEL`: `backup_restore_<serial>`), the restore entry writes it back (WORD is a placeholder "
     "that must be there when later words are; `deleteafterrestore` removes FOLDER afterwards; `v4_8_1` and "
     "`v4_9` restore into the older layouts). Silent; the run always goes on. In `install.ini` it stops the "
     "run with `text_invalid_param`."},
    {"backup_restore_intern",
     "backup_restore_intern FOLDER|ARTIKEL backup|restore [deleteafterrestore] "
     "[v4_8_1|v4_9]",
     2, false, 4, 2, "backup|restore", 0, kEveryModel,
     "The same backup or restore, chosen by word 2 instead of the list entry, in any package. Any other word "
     "2 "
     "does nothing."},
    {"copy_logo", "copy_logo FILE... [not_overwrite]", 1, false, 9, 0, "", 0, kLogoModels,
     "Tries the bitmaps from the last named to the first and writes the first that fits the display exactly "
     "into the flash (`-l`); when only the first named is left and it is smaller, the installer asks "
     "(`text_logo_error`), when it is larger the run stops. Bitmaps: 8 bits with a palette or 24 bits, "
     "uncompressed, width a multiple of 4. Shows `text_logo`, `text_logo_2`, `text_logo_3`."},
    {"copy_logo_all", "copy_logo_all FILE... [not_overwrite]", 1, false, 9, 0, "", 0, kEveryModel,
     "Writes every named bitmap into the flash, each with its own size (`-l HEIGHT WIDTH DEPTH`)."},
    {"copy_logo_zip", "copy_logo_zip ARCHIVE... [not_overwrite]", 1, false, 9, 0, "", 0, kLogoModels,
     "Takes `logo_<code>_<width>.bmp` (else `logo_00_<width>.bmp`) out of the password archive, writes it "
     "into the flash as `copy_logo` does and copies it to `\\NandFlash\\logo.bmp`. With `not_overwrite` as "
     "word 2 the line is skipped when `\\NandFlash\\logo.bmp` exists."},
    {"copy_winlogo", "copy_winlogo FILE...", 1, false, 9, 0, "", 0, kLogoModels,
     "Copies the first bitmap (from the last named) that fits the display to `\\NandFlash\\logo.bmp`, the "
     "logo Windows CE shows; the flash is not touched. Shows `text_winlogo`, `text_winlogo_2`."},
    {"quit", "quit", 0, false, 0, 0, "", 0, kEveryModel,
     "Ends the run: writes the protocol and shows `text_end_program`."},
    {"exit", "exit", 0, false, 0, 0, "", 0, kEveryModel,
     "Ends the run: writes the protocol and shows `text_end_program` (`text_end_program_2` on a terminal of "
     "variant 3). Every run ends with it when the section has no more lines."},
    {"switchoff", "switchoff", 0, false, 0, 0, "", 0, kEveryModel,
     "Ends the run: writes the protocol, shows `text_switchoff` (`text_switchoff_2` on variant 3) and "
     "switches "
     "the terminal off."},
};

}  // namespace

// Scans the table in order and compares words exactly, with case, so "Copy" finds nothing. The
// pointer refers into the static table and stays valid for the program's life.
const CommandReference* FindCommandReference(std::string_view word) {
    for (const CommandReference& reference : kReferences)
        if (word == reference.word) return &reference;
    return nullptr;
}

// Only lines whose entry has stopsWithoutWords set can lack a word. An unknown word, or
// install_platform without its word, gives false.
bool LacksNeededWord(const CommandTokens& tokens) {
    const CommandReference* reference = FindCommandReference(tokens[0]);
    if (!reference || !reference->stopsWithoutWords) return false;
    // Checks words 1 to `required`. For "update_bios a.bin b.bin", with required 3, word 3 is
    // empty, giving true. Entries with required 0, such as "quit", check nothing.
    for (size_t index = 1; index <= reference->required; ++index)
        if (tokens[index].empty()) return true;
    return false;
}

}  // namespace installer
