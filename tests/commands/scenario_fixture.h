// Scenarios of the installer on kvrim-sim: each test writes a stick (language file, package folders, files),
// puts files on the simulated terminal, runs the installer with "-auto:" and reads the screen transcript, the
// terminal's files, the stick and the terminal's event log.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/terminal.h"
#include "tests/sim_kvrim/run_end.h"

namespace scenario {

namespace fs = std::filesystem;

struct InstallerRun {
    int exitCode = -1;
    std::string transcript;
    std::string errors;  // kvrim-sim's standard error
};

// For failure messages: the transcript and what kvrim-sim complained about.
inline std::ostream& operator<<(std::ostream& out, const InstallerRun& run) {
    return out << run.transcript << "exit " << run.exitCode << "\n" << run.errors;
}

// UTF-16 LE bytes of an ASCII text, with the byte order mark.
inline std::string Utf16(const std::string& text) {
    std::string bytes = "\xFF\xFE";
    for (char c : text) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    return bytes;
}

// A Windows CE image that the worker takes for one made for `hardware` ("KV_RIM_3 VM").
inline std::string WinceImage(const std::string& hardware) {
    std::string image = "B000FF\n";
    for (size_t i = 0; image.size() < 24 * 1024; ++i) image.push_back(static_cast<char>((i * 7919) >> 3));
    std::string text = Utf16(hardware).substr(2);
    image.replace(64, text.size(), text);
    return image;
}

class ScenarioTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kvrim_commands_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "stick" / "Terminal");
        fs::copy_file(fs::path(KVRIM_SOURCE_DIR) / "examples/stick/Terminal/language.ini",
                      root_ / "stick/Terminal/language.ini");
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    static void Write(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // A package folder on the stick with its description file.
    void WritePackage(const std::string& folder, const std::string& commands,
                      const std::string& descriptionFile = "install.ini") {
        Write(Stick(folder) / descriptionFile,
              "[global]\r\nListEntry=" + folder + "\r\n\r\n[command]\r\n" + commands);
    }

    fs::path Stick(const std::string& relative = "") const { return root_ / "stick" / relative; }
    // A file or folder of the terminal: "NandFlash/x.ini" is \NandFlash\x.ini.
    fs::path Terminal(const std::string& relative = "") const { return root_ / "state" / "fs" / relative; }

    // Runs the installer on a terminal of the model (a profile name of examples/terminals) with
    // "-auto:FOLDER" (the package list when the folder is empty), playing the key script `keys` when one is
    // given. The run must end as the test expects (ExpectRunEnd), normally by the program or the script.
    InstallerRun RunInstaller(const std::string& model, const std::string& autoFolder,
                              std::string options = "", const std::string& keys = "") {
        std::string script = IdentificationScript(model) + keys;
        if (!script.empty()) {
            Write(root_ / "keys.txt", script);
            options += " --keys '" + (root_ / "keys.txt").string() + "'";
        }
        std::string command = std::string("'") + KVRIM_BIN_DIR + "/kvrim-sim' --state '" +
                              (root_ / "state").string() + "' --profile '" + KVRIM_SOURCE_DIR +
                              "/examples/terminals/" + model + ".ini' --stick '" + Stick().string() + "' " +
                              (autoFolder.empty() ? "" : "--auto '" + autoFolder + "'") +
                              " --write-stick --time-scale 0.01 --max-time 3000000 --await-timeout 3000000 " +
                              options + " 2>'" + (root_ / "stderr.txt").string() + "' </dev/null";
        InstallerRun run;
        FILE* out = ::popen(command.c_str(), "r");
        if (!out) return run;
        char buffer[4096];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
            run.transcript.append(buffer, got);
        int status = ::pclose(out);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.errors = Read(root_ / "stderr.txt");
        std::ostringstream details;
        details << run;
        kvtest::CheckRunEnd(expectedEnd_, run.exitCode, run.errors, details.str());
        expectedEnd_ = kvtest::RunEnd::Normal;
        return run;
    }

    // The next run is meant to end by the time limit or by a failed key script.
    void ExpectRunEnd(kvtest::RunEnd end) { expectedEnd_ = end; }

    // A terminal with an identification file among the examples is identified by its three test keys: the
    // file goes onto the stick and the key script presses the keys.
    std::string IdentificationScript(const std::string& model) {
        fs::path identification = fs::path(KVRIM_SOURCE_DIR) / "examples/stick/Terminal" / (model + ".inf");
        if (!fs::exists(identification)) return "";
        fs::copy_file(identification, Stick("Terminal") / identification.filename(),
                      fs::copy_options::overwrite_existing);
        std::istringstream lines(Read(identification));
        std::string script = "await three keys\n";
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("Key", 0) == 0 && line.size() > 5 && line[4] == '=' && line[3] >= '1' &&
                line[3] <= '3')
                script += "press " + line.substr(5, line.find_first_of("\r") - 5) + "\n";
        }
        return script;
    }

    // Sets attributes of a terminal file through the terminal's own file system (read-only, hidden, ...).
    void SetTerminalAttributes(const std::string& model, ce::WStringView path, uint32_t attributes) {
        ::setenv("KVRIM_STATE", (root_ / "state").c_str(), 1);
        ::setenv("KVRIM_PROFILE",
                 (std::string(KVRIM_SOURCE_DIR) + "/examples/terminals/" + model + ".ini").c_str(), 1);
        ::setenv("KVRIM_STICK", Stick().c_str(), 1);
        ce::ResetTerminal();
        ASSERT_TRUE(ce::SetFileAttributes(path, attributes));
    }

    std::string Events() const { return Read(root_ / "state" / "events.log"); }
    std::string DebugLog() const { return Read(root_ / "state" / "debug.log"); }

    fs::path root_;
    kvtest::RunEnd expectedEnd_ = kvtest::RunEnd::Normal;
};

// Transcript lines of texts that the installer showed (status lines and end texts).
inline bool Shows(const InstallerRun& run, const std::string& text) {
    return run.transcript.find("\"" + text) != std::string::npos;
}

}  // namespace scenario
