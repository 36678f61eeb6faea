// A terminal and a stick for one test, and runs of kvrim-worker on them.
#pragma once
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// A file that can't be opened gives an empty string, because the stream's buffer yields end of
// file at once.
inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Parent folders are made first; write errors are not reported to the caller.
inline void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Each character is followed by a zero byte, giving little-endian UTF-16 for ASCII text: "VM"
// becomes 'V',0,'M',0.
inline std::string Wide(const std::string& ascii) {
    std::string bytes;
    for (char c : ascii) bytes += std::string{c, '\0'};
    return bytes;
}

// An image of `size` varied bytes with `text` at `at` (as given: callers pass Wide() for UTF-16 texts).
inline std::string MakeImage(size_t size, const std::string& text = "", size_t at = 0) {
    std::string image(size, '\0');
    // The fixed seed makes every image of the same size byte for byte the same, so runs are
    // repeatable.
    uint32_t state = 0x12345678;
    for (char& c : image) {
        state = state * 1103515245u + 12345u;
        // Only the high byte of the linear congruential state is used.
        c = static_cast<char>(state >> 24);
    }
    // The text overwrites bytes in place, so the size stays `size` as long as at + text.size()
    // fits; an `at` past the end throws std::out_of_range.
    image.replace(at, text.size(), text);
    return image;
}

// Wraps text in single quotes for /bin/sh; an embedded quote becomes '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
inline std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

struct WorkerRun {
    // Stays -1 when popen fails or the child did not exit normally.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Each object owns one temporary folder with state and stick below it; the destructor deletes the
// whole tree.
class WorkerFixture {
  public:
    WorkerFixture() {
        // mkdtemp replaces the XXXXXX in place, which is why the pattern is a writable array and
        // not a literal.
        char pattern[] = "/tmp/kvrim_worker_XXXXXX";
        dir_ = mkdtemp(pattern);
        // Only the stick folder is made here; the state folder is left for the programs, and the
        // front-end tests rely on that when they check that a refused run created no state.
        fs::create_directories(Stick());
    }
    ~WorkerFixture() {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing when removal fails.
        fs::remove_all(dir_, ignored);
    }
    fs::path Dir() const { return dir_; }
    fs::path State() const { return dir_ / "state"; }
    fs::path Stick() const { return dir_ / "stick"; }

    // kvrim-worker with this terminal and stick, a small flash and a fast clock, then `arguments` as given.
    WorkerRun Run(const std::vector<std::string>& options, const std::vector<std::string>& tail,
                  const std::string& profile = "KV_RIM_3_VM") const {
        // The fixed options come first, then `options`, then `tail`; only standard output reaches
        // the pipe.
        std::string command =
            Quote(std::string(KVRIM_BIN_DIR) + "/kvrim-worker") + " --state " + Quote(State().string()) +
            " --stick " + Quote(Stick().string()) + " --profile " +
            Quote(std::string(KVRIM_SOURCE_DIR) + "/examples/terminals/" + profile + ".ini") +
            " --time-scale 0.001 --set nand.size=8388608";
        for (const std::string& option : options) command += " " + Quote(option);
        for (const std::string& word : tail) command += " " + Quote(word);
        fs::path errFile = dir_ / "stderr.txt";
        // Standard error goes to a file in the test folder that each run overwrites, so run.err
        // holds only this run's text.
        command += " 2>" + Quote(errFile.string());
        WorkerRun run;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return run;
        char buffer[4096];
        size_t got = 0;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
        int status = pclose(pipe);
        // pclose returns a wait status; a child ended by a signal is reported as -1.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.err = ReadFile(errFile);
        return run;
    }
    WorkerRun Worker(const std::string& commandLine, const std::vector<std::string>& options = {},
                     const std::string& profile = "KV_RIM_3_VM") const {
        // "--" ends the options, so the command line reaches the worker as one word even when it
        // starts with '-'.
        return Run(options, {"--", commandLine}, profile);
    }

    std::string Nand(size_t address, size_t length) const {
        std::string flash = ReadFile(State() / "nand.img");
        // substr clamps the length at the end of the image; a missing image or an address past its
        // end gives an empty string.
        return address < flash.size() ? flash.substr(address, length) : std::string();
    }
    std::string ParamBin() const { return ReadFile(State() / "param.bin"); }
    std::string DebugLog() const { return ReadFile(State() / "debug.log"); }

  private:
    fs::path dir_;
};

// Little-endian: the bytes 01 02 00 00 give 0x201 = 513. at() throws when fewer than four bytes
// remain.
inline uint32_t U32At(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value |= uint32_t{static_cast<uint8_t>(bytes.at(offset + i))} << (8 * i);
    return value;
}
