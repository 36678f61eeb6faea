// Sticks that reach out to the host: symbolic links of every kind, pipes, sockets and (as root) a device, and
// a host folder beside the stick whose every byte a test can compare before and after a run.
#pragma once
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace hostlinks {

namespace fs = std::filesystem;

// Everything below a host folder, entries not followed: type, mode, time of last change, content or link
// target.
using HostTree = std::map<std::string, std::string>;

inline HostTree Snapshot(const fs::path& folder) {
    HostTree tree;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::end(it);
         it.increment(error)) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0) continue;
        std::string entry = std::to_string(info.st_mode) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
                            std::to_string(info.st_mtim.tv_nsec) + " ";
        if (S_ISREG(info.st_mode)) {
            std::ifstream in(it->path(), std::ios::binary);
            entry += std::string(std::istreambuf_iterator<char>(in), {});
        } else if (S_ISLNK(info.st_mode)) {
            entry += fs::read_symlink(it->path(), error).string();
        }
        tree[fs::relative(it->path(), folder).string()] = entry;
    }
    return tree;
}

inline void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The host folder that links lead to: a file and a folder with a file.
inline void WriteOutside(const fs::path& outside) {
    Write(outside / "secret.txt", "secret");
    Write(outside / "sub" / "inner.txt", "inner");
}

// Into FOLDER: links to OUTSIDE absolute, relative (climbing with ".."), through another link, to itself, to
// "/", to a file, to nothing; a pipe and a socket; a character device where the test may make one.
inline void WriteHostileEntries(const fs::path& folder, const fs::path& outside) {
    fs::create_directories(folder);
    fs::create_directory_symlink(outside, folder / "out");
    fs::create_directory_symlink(fs::relative(outside, folder), folder / "rel");
    fs::create_directory_symlink("out", folder / "chain");
    fs::create_symlink("loop", folder / "loop");
    fs::create_directory_symlink("/", folder / "root");
    fs::create_symlink(outside / "secret.txt", folder / "secret.lnk");
    fs::create_symlink(outside / "none.txt", folder / "dangling");
    ::mkfifo((folder / "fifo").c_str(), 0644);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socketPath = (folder / "sock").string();
    if (socketPath.size() < sizeof address.sun_path) {
        socketPath.copy(address.sun_path, socketPath.size());
        ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ::close(sock);
    ::mknod((folder / "device").c_str(), S_IFCHR | 0644, makedev(1, 3));  // as root only: /dev/null's numbers
}

}  // namespace hostlinks
