// The registry backup tool of the simulated terminal (a stick's Backup\backuprestorewpreg.exe runs it).
// "backup" stores the registry of the current user as wpregbackup.dat in the stick's root folder;
// "restore" puts that file back as the registry. Exit code 0 on success, 1 on failure.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include "platform/fs.h"
#include "platform/terminal.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kBackupFileName = "wpregbackup.dat";
constexpr const char* kRegistryFile = "registry.ini";

std::optional<std::string> ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return content;
}

// Writes beside the target and renames, so that a failure leaves the old file whole.
bool WriteWhole(const std::string& path, const std::string& content) {
    const std::string fresh = path + ".new";
    {
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        if (!out) {
            std::remove(fresh.c_str());
            return false;
        }
    }
    std::error_code error;
    fs::rename(fresh, path, error);
    return !error;
}

ce::WString StickBackupFile() {
    return u"\\" + ce::Terminal().stickName + u"\\" + ce::FromUtf8(kBackupFileName);
}

// The stick is written through the terminal's file system, so a link on the stick never leads the backup
// onto a host file: beside the target first, then in its place.
bool Backup() {
    // A terminal whose registry was never written has an empty one.
    const std::string registry = ReadWhole(ce::StateFile(kRegistryFile)).value_or(std::string());
    const ce::WString target = StickBackupFile();
    const ce::WString fresh = target + u".new";
    {
        ce::File out(fresh, ce::OpenMode::CreateAlways);
        if (!out.IsOpen() || out.Write(registry.data(), registry.size()) != registry.size()) {
            ce::DeleteFile(fresh);
            return false;
        }
    }
    if (ce::FileExists(target) && !ce::DeleteFile(target)) {
        ce::DeleteFile(fresh);
        return false;
    }
    return ce::MoveFile(fresh, target);
}

bool Restore() {
    const std::optional<std::string> registry = ce::ReadWholeFile(StickBackupFile());
    return registry && WriteWhole(ce::StateFile(kRegistryFile), *registry);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc == 2 ? argv[1] : "";
    bool done = false;
    if (command == "backup") {
        done = Backup();
    } else if (command == "restore") {
        done = Restore();
    } else {
        std::fprintf(stderr, "usage: kvrim-wpreg backup|restore\n");
        return 1;
    }
    if (!done) std::fprintf(stderr, "kvrim-wpreg: %s failed\n", command.c_str());
    return done ? 0 : 1;
}
