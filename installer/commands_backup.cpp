// Backup and restore of the terminal's configuration. The backup keeps one layout on the stick, read from
// every place where the terminal's firmware generations have kept each item; the restore writes it back into
// the layout that the package names. Both work silently and never stop the run.
#include "installer/commands_backup.h"

#include <array>
#include <iterator>

#include "installer/commands_files.h"
#include "installer/commands_firmware.h"
#include "installer/private_profile.h"
#include "platform/format.h"
#include "platform/fs.h"
#include "platform/shell.h"
#include "platform/transcript.h"

namespace installer {
namespace {

constexpr char kArticleFolder[] = "ARTIKEL";
constexpr char kDeleteAfterRestore[] = "deleteafterrestore";
constexpr char kOldestLayout[] = "v4_8_1";
constexpr char kMiddleLayout[] = "v4_9";
constexpr char16_t kArticleFolderFormat[] = u"\\%s\\backup_restore_%s";
constexpr char16_t kNamedFolderFormat[] = u"\\%s\\%s";
constexpr char16_t kConfigFolderFormat[] = u"%s\\config";
constexpr size_t kProfileValueSize = 260;
constexpr char16_t kBackupNote[] = u"backup: %d files and %d folders copied to %s";
constexpr char16_t kBackupFailedNote[] = u"backup: nothing copied, the folder %s can't be made";
constexpr char16_t kRestoreNote[] = u"restore: %d files and %d folders copied from %s";
constexpr char16_t kRestoreMissingNote[] = u"restore: nothing copied, there is no folder %s";

// Shell copy flags: silent, no confirmation, no confirmation for new folders, no error messages (1556).
constexpr uint16_t kTreeCopyFlags =
    ce::kFofSilent | ce::kFofNoConfirmation | ce::kFofNoConfirmMkdir | ce::kFofNoErrorUi;

// Settings touched in passing.
constexpr char16_t kDeviceSettings[] = u"\\nandflash\\plugindata\\TECU\\DeviceSettings.ini";
constexpr char16_t kTecuSection[] = u"SECTION_TECU";
constexpr char16_t kActiveTecuKey[] = u"ACTIVE_TECU";
constexpr char16_t kDefaultTecu[] = u"Default-QX";
constexpr char16_t kFreshDeviceSettings[] = u"[SECTION_TECU]\r\nACTIVE_TECU=Default-QX\r\n";
constexpr char16_t kPluginSection[] = u"PLUGIN";
constexpr const char16_t* kPluginKeys[] = {u"SERIALINTERFACE.DLL", u"QX_FILESERVER.DLL"};
constexpr char16_t kMissingPlugin[] = u"-1";
constexpr char16_t kDriverSection[] = u"Driver";
constexpr char16_t kGpsDiagnosticKey[] = u"app_gpsdiagnostic";

struct DriverRename {
    const char16_t* found;
    const char16_t* written;
};
constexpr DriverRename kGpsDriverRenames[] = {
    {u"GPS_Z40.drv", u"GPS_Z40,Z41.drv"},
    {u"GPS_STD.drv", u"GPS_Standard.drv"},
    {u"GPS_Norvane.drv", u"GPS_GL-BEAM.drv"},
};

// Terminal places of the layouts.
constexpr char16_t kOldTerminalData[] = u"\\nandflash\\properties\\terminal.dat";
constexpr char16_t kOldService[] = u"\\nandflash\\plugindata\\service\\service.ini";
constexpr char16_t kOldTecu[] = u"\\nandflash\\plugindata\\TECU";
constexpr char16_t kPluginData[] = u"\\nandflash\\plugindata";
constexpr char16_t kOldDiagnostics[] = u"\\nandflash\\plugindata\\Diagnostic\\Diagnostic.ini";
constexpr char16_t kOldGps[] = u"\\nandflash\\plugindata\\GPS\\gps.ini";
constexpr char16_t kOldPortal[] = u"\\nandflash\\plugindata\\TPD\\portal.ini";
constexpr char16_t kOldGuidance[] = u"\\nandflash\\plugindata\\wayplot";
constexpr char16_t kTerminalData[] = u"\\nandflash\\config\\terminal.dat";
constexpr char16_t kService[] = u"\\nandflash\\config\\svc\\service.ini";
constexpr char16_t kTaskManager[] = u"\\nandflash\\config\\tm\\taskmanager.ini";
constexpr char16_t kTecu[] = u"\\nandflash\\config\\tecu";
constexpr char16_t kDiagnostics[] = u"\\nandflash\\config\\diag\\Diagnostic.ini";
constexpr char16_t kSi[] = u"\\nandflash\\config\\si\\si.ini";
constexpr char16_t kFileServer[] = u"\\nandflash\\config\\fsvr\\FileServer.ini";
constexpr char16_t kGps[] = u"\\nandflash\\config\\gps\\gps.ini";
constexpr char16_t kPortal[] = u"\\nandflash\\config\\fp\\fp.ini";
constexpr char16_t kGuidance[] = u"\\nandflash\\config\\wpc";
constexpr const char16_t* kGuidanceFiles[] = {u"config.dat", u"profiles.db"};

// Places in the backup, below <backup>\config.
constexpr char16_t kSavedTerminalData[] = u"\\terminal.dat";
constexpr char16_t kSavedService[] = u"\\svc\\service.ini";
constexpr char16_t kSavedTecu[] = u"\\tecu";
constexpr char16_t kSavedTecuLanguage[] = u"\\tecu\\language";
constexpr char16_t kSavedDiagnostics[] = u"\\diag\\Diagnostic.ini";
constexpr char16_t kSavedGps[] = u"\\gps\\gps.ini";
constexpr char16_t kSavedPortal[] = u"\\fp\\fp.ini";
constexpr char16_t kSavedTaskManager[] = u"\\tm\\Taskmanager.ini";
constexpr char16_t kSavedSi[] = u"\\si\\si.ini";
constexpr char16_t kSavedFileServer[] = u"\\fsvr\\FileServer.ini";
constexpr char16_t kSavedGuidance[] = u"\\wpc";

bool Exists(const ce::WString& path) {
    return !path.empty() && ce::GetFileAttributes(path) != ce::kInvalidAttributes;
}

// A backup folder lies on the stick: a name that climbs out of it with ".." would save into, or delete after
// a restore, a folder of the terminal.
bool ClimbsOutOfStick(std::string_view folderToken) {
    size_t start = 0;
    while (start <= folderToken.size()) {
        size_t end = folderToken.find('\\', start);
        if (end == std::string_view::npos) end = folderToken.size();
        if (folderToken.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// Creates each missing folder of `folder`, one level at a time; true when it exists afterwards.
bool MakeFolders(const ce::WString& folder) {
    for (size_t slash = folder.find(u'\\', 1);; slash = folder.find(u'\\', slash + 1)) {
        ce::WString level = folder.substr(0, slash);
        if (!Exists(level)) ce::CreateDirectory(level);
        if (slash == ce::WString::npos) break;
    }
    return ce::DirectoryExists(folder);
}

ce::WString FolderOf(const ce::WString& path) { return path.substr(0, path.rfind(u'\\')); }

// What one backup or restore copied, shown as a note at its end (the operation itself is silent). Used on the
// executor's thread only.
struct CopyTally {
    int files = 0;
    int folders = 0;
};

CopyTally& Tally() {
    static CopyTally tally;
    return tally;
}

// Adds the files and folders of a tree to the tally (`sign` -1 takes them off again).
void CountTree(const ce::WString& folder, int sign = 1) {
    Tally().folders += sign;
    for (const ce::FindData& entry : ce::FindFiles(folder + u"\\*")) {
        if (entry.attributes & ce::kAttrDirectory)
            CountTree(folder + u"\\" + entry.name, sign);
        else
            Tally().files += sign;
    }
}

// One file to its place; skipped when the source is missing or the destination's folder can't be made. True
// when the file was copied.
bool CopyItem(const ce::WString& from, const ce::WString& to) {
    if (!Exists(from) || !MakeFolders(FolderOf(to))) return false;
    if (!ce::CopyFile(from, to, false)) return false;
    ++Tally().files;
    return true;
}

// A folder tree with the shell's file operation. `to` is made first: a tree of the same name merges into it,
// a tree of another name goes below it.
void CopyTree(const ce::WString& from, const ce::WString& to) {
    if (!Exists(from) || !MakeFolders(to)) return;
    std::u16string fromList = from + u'\0';  // each list ends with a second zero
    std::u16string toList = to + u'\0';
    ce::ShFileOpStruct operation;
    operation.operation = ce::kFileOpCopy;
    operation.from = fromList.c_str();
    operation.to = toList.c_str();
    operation.flags = kTreeCopyFlags;
    if (ce::SHFileOperation(&operation) == 0) CountTree(from);
}

// A tree taken out of the backup again no longer counts as copied.
void DeleteTreeIfPresent(const ce::WString& folder) {
    if (!Exists(folder)) return;
    CountTree(folder, -1);
    TreeDelete(folder);
}

ce::WString ProfileValue(const char16_t* section, const char16_t* key, const char16_t* fallback,
                         const ce::WString& file) {
    std::array<char16_t, kProfileValueSize> value{};
    GetPrivateProfileString(section, key, fallback, value.data(), static_cast<uint32_t>(value.size()),
                            file.c_str());
    return ce::WString(value.data());
}

// Both plugin keys are present in the saved service settings afterwards, "-1" where one was missing.
void CompletePluginKeys(const ce::WString& savedService) {
    if (!Exists(savedService)) return;
    for (const char16_t* key : kPluginKeys) {
        ce::WString value = ProfileValue(kPluginSection, key, kMissingPlugin, savedService);
        WritePrivateProfileString(kPluginSection, key, value.c_str(), savedService.c_str());
    }
}

// The terminal's DeviceSettings.ini is rewritten to hold only its active TECU.
void RewriteDeviceSettings() {
    const ce::WString path = kDeviceSettings;
    if (!Exists(path)) return;
    ce::WString active = ProfileValue(kTecuSection, kActiveTecuKey, kDefaultTecu, path);
    ce::DeleteFile(path);
    {
        ce::File file(path, ce::OpenMode::CreateNew);
        if (!file.IsOpen()) return;
        const unsigned char byteOrderMark[] = {0xFF, 0xFE};
        file.Write(byteOrderMark, sizeof byteOrderMark);
        for (char16_t c : ce::WStringView(kFreshDeviceSettings)) {
            const unsigned char bytes[] = {static_cast<unsigned char>(c & 0xFF),
                                           static_cast<unsigned char>(c >> 8)};
            file.Write(bytes, sizeof bytes);
        }
    }
    WritePrivateProfileString(kTecuSection, kActiveTecuKey, active.c_str(), path.c_str());
}

// The service settings come from the backup with an old GPS driver name; a terminal file that this restore
// did not copy is left as it is.
void RestoreServiceSettings(const ce::WString& savedService, const ce::WString& service) {
    if (!CopyItem(savedService, service)) return;
    ce::WString driver = ProfileValue(kDriverSection, kGpsDiagnosticKey, u"", service);
    for (const DriverRename& rename : kGpsDriverRenames) {
        if (driver == rename.found) {
            WritePrivateProfileString(kDriverSection, kGpsDiagnosticKey, rename.written, service.c_str());
            return;
        }
    }
}

void SaveOldestLayout(const ce::WString& config) {
    CopyItem(kOldTerminalData, config + kSavedTerminalData);
    CopyItem(kOldService, config + kSavedService);
    CompletePluginKeys(config + kSavedService);
    if (ce::DirectoryExists(kOldTecu)) {
        RewriteDeviceSettings();
        CopyTree(kOldTecu, config + kSavedTecu);
        DeleteTreeIfPresent(config + kSavedTecuLanguage);
    }
    CopyItem(kOldDiagnostics, config + kSavedDiagnostics);
    CopyItem(kOldGps, config + kSavedGps);
    CopyItem(kOldPortal, config + kSavedPortal);
}

void SaveCurrentLayout(const ce::WString& config) {
    CopyItem(kTerminalData, config + kSavedTerminalData);
    CopyItem(kService, config + kSavedService);
    CopyItem(kTaskManager, config + kSavedTaskManager);
    if (Exists(kTecu)) {
        CopyTree(kTecu, config + kSavedTecu);
        DeleteTreeIfPresent(config + kSavedTecuLanguage);
    }
    CopyItem(kDiagnostics, config + kSavedDiagnostics);
    CopyItem(kSi, config + kSavedSi);
    CopyItem(kFileServer, config + kSavedFileServer);
    CopyItem(kGps, config + kSavedGps);
    CopyItem(kPortal, config + kSavedPortal);
}

void CopyGuidanceFiles(const ce::WString& fromFolder, const ce::WString& toFolder) {
    for (const char16_t* name : kGuidanceFiles) CopyItem(fromFolder + u"\\" + name, toFolder + u"\\" + name);
}

void RestoreOldestLayout(const ce::WString& config) {
    CopyItem(config + kSavedTerminalData, kOldTerminalData);
    CopyItem(config + kSavedService, kOldService);
    CopyTree(config + kSavedTecu, kOldTecu);
    CopyItem(config + kSavedGps, kOldGps);
    CopyItem(config + kSavedPortal, kOldPortal);
    CopyGuidanceFiles(config + kSavedGuidance, kOldGuidance);
}

void RestoreNewerLayout(const ce::WString& config, bool middleLayout) {
    if (middleLayout) {
        CopyItem(config + kSavedTerminalData, kOldTerminalData);
        RestoreServiceSettings(config + kSavedService, kOldService);
        CopyTree(config + kSavedTecu, kPluginData);
        CopyItem(config + kSavedDiagnostics, kOldDiagnostics);
        CopyItem(config + kSavedGps, kGps);
        CopyItem(config + kSavedPortal, kPortal);
    } else {
        CopyItem(config + kSavedTerminalData, kTerminalData);
        RestoreServiceSettings(config + kSavedService, kService);
        CopyTree(config + kSavedTecu, kTecu);
        CopyItem(config + kSavedDiagnostics, kDiagnostics);
    }
    CopyItem(config + kSavedTaskManager, kTaskManager);
    CopyItem(config + kSavedSi, kSi);
    CopyItem(config + kSavedFileServer, kFileServer);
    CopyItem(config + kSavedGps, kGps);
    CopyItem(config + kSavedPortal, kPortal);
    if (Exists(config + kSavedGuidance)) CopyGuidanceFiles(config + kSavedGuidance, kGuidance);
}

int32_t RunBackupRestoreData(CommandContext& context) {
    if (context.package.kind == kBackupEntry) return BackupConfiguration(context.tokens);
    if (context.package.kind == kRestoreEntry) return RestoreConfiguration(context.tokens);
    // An install package has no backup or restore to run: the line can't be used, and the run ends with the
    // line named (not silently, which would leave the installer waiting for a run that has ended).
    return ReportInvalidParameters(context.rawLine, true);
}

int32_t RunBackupRestoreIntern(CommandContext& context) {
    if (context.tokens[2] == "backup") return BackupConfiguration(context.tokens);
    if (context.tokens[2] == "restore") return RestoreConfiguration(context.tokens);
    return kCommandDone;
}

const Command kBackupCommandList[] = {
    {"backup_restore_data_kvrim", RunBackupRestoreData},
    {"backup_restore_intern", RunBackupRestoreIntern},
};

}  // namespace

const CommandFamily kBackupCommands{kBackupCommandList, std::size(kBackupCommandList)};

ce::WString BackupFolder(std::string_view folderToken, ce::WStringView stickRoot,
                         ce::WStringView serialIdentifier) {
    if (ClimbsOutOfStick(folderToken)) return ce::WString();
    ce::WString folder = folderToken == kArticleFolder
                             ? ce::Format(kArticleFolderFormat, stickRoot, serialIdentifier)
                             : ce::Format(kNamedFolderFormat, stickRoot, WidenBytes(folderToken));
    while (folder.size() > 1 && folder.back() == u'\\') folder.pop_back();
    return folder;
}

int32_t BackupConfiguration(const CommandTokens& tokens) {
    const ce::WString backup = BackupFolder(tokens[1], State().stickRoot, State().serialIdentifier);
    if (!Exists(backup)) ce::CreateDirectory(backup);
    if (!Exists(backup)) {
        ce::WriteTranscriptNote(ce::Format(kBackupFailedNote, backup));
        return kCommandDone;
    }
    Tally() = CopyTally();
    const ce::WString config = ce::Format(kConfigFolderFormat, backup);
    if (!Exists(config)) ce::CreateDirectory(config);
    if (Exists(config)) SaveOldestLayout(config);
    if (!Exists(config)) ce::CreateDirectory(config);
    if (Exists(config)) SaveCurrentLayout(config);
    const ce::WString guidance = config + kSavedGuidance;
    if (MakeFolders(guidance)) {
        CopyGuidanceFiles(kOldGuidance, guidance);
        CopyGuidanceFiles(kGuidance, guidance);
    }
    ce::WriteTranscriptNote(ce::Format(kBackupNote, Tally().files, Tally().folders, backup));
    return kCommandDone;
}

int32_t RestoreConfiguration(const CommandTokens& tokens) {
    const ce::WString backup = BackupFolder(tokens[1], State().stickRoot, State().serialIdentifier);
    if (!Exists(backup)) {
        ce::WriteTranscriptNote(ce::Format(kRestoreMissingNote, backup));
        return kCommandDone;
    }
    Tally() = CopyTally();
    const ce::WString config = ce::Format(kConfigFolderFormat, backup);
    if (Exists(config)) {
        if (tokens[4] == kOldestLayout) {
            RestoreOldestLayout(config);
        } else {
            RestoreNewerLayout(config, tokens[4] == kMiddleLayout);
        }
    }
    ce::WriteTranscriptNote(ce::Format(kRestoreNote, Tally().files, Tally().folders, backup));
    if (tokens[3] == kDeleteAfterRestore) TreeDelete(backup);
    return kCommandDone;
}

}  // namespace installer
