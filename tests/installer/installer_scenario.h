// Scenarios of the installer program on the simulated terminal: each test writes a small stick, runs
// KVRIMInstaller through kvrim-sim with a profile and a key script, and reads the screen transcript, the
// terminal's files and the stick afterwards.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sim_kvrim/run_end.h"

namespace installer_scenario {

namespace fs = std::filesystem;

// Every language key of the installer; the sample texts are the keys themselves, so the transcript names
// them.
inline const char* const kLanguageKeys[] = {"text_keyb_init",
                                            "text_autostart_rename",
                                            "text_autostart_rename_2",
                                            "text_dll_not_found",
                                            "text_unknown_error",
                                            "text_device_double",
                                            "text_device_unknown",
                                            "text_registry_recovery_1",
                                            "text_press_key",
                                            "text_unpress_key",
                                            "text_command",
                                            "text_info",
                                            "text_no_command",
                                            "text_no_command_2",
                                            "text_invalid_param",
                                            "text_not_for_kv1n",
                                            "text_not_for_kv2",
                                            "text_restore",
                                            "text_restore_2",
                                            "text_restore_not_successful",
                                            "text_restore_not_successful_2",
                                            "text_end_program",
                                            "text_end_program_2",
                                            "text_switchoff",
                                            "text_switchoff_2"};

struct RunResult {
    int exitCode = -1;
    std::vector<std::string> transcript;  // without kvrim-sim's verdict line; its complaints among it
    std::string verdict;                  // "finished", "error", "critical", ...

    bool Shows(const std::string& line) const {
        for (const std::string& shown : transcript)
            if (shown == line) return true;
        return false;
    }
    bool ShowsPart(const std::string& part) const {
        for (const std::string& shown : transcript)
            if (shown.find(part) != std::string::npos) return true;
        return false;
    }
    std::string Text() const {
        std::string all;
        for (const std::string& shown : transcript) all += shown + "\n";
        return all;
    }
};

class InstallerScenario : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kvrim_installer_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "stick");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path Stick() const { return root_ / "stick"; }
    fs::path TerminalRoot() const { return root_ / "state" / "fs"; }

    static void WriteHostFile(const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out << content;
    }
    void WriteStick(const std::string& relative, const std::string& content) {
        WriteHostFile(Stick() / relative, content);
    }
    void WriteTerminal(const std::string& relative, const std::string& content) {
        WriteHostFile(TerminalRoot() / relative, content);
    }

    // A language file whose texts are their keys; `extra` lines come first, so they
    // override the keys' own texts.
    void WriteLanguage(const std::string& extra = "") {
        std::string text = "[language]\r\n" + extra;
        for (const char* key : kLanguageKeys) text += std::string(key) + "=" + key + "\r\n";
        text += "text_press_key_3=text_press_key_3 %d\r\n";
        WriteStick("Terminal/language.ini", text);
    }

    // The identification file of the KV_RIM_3 QX: test keys 14, 12, 11; Return 20, Escape 21, Up 22, Down 23.
    void WriteQxIdentification(const std::string& name = "qx.inf", const std::string& keys = "14,12,11") {
        std::string k1 = keys.substr(0, keys.find(','));
        std::string rest = keys.substr(keys.find(',') + 1);
        std::string k2 = rest.substr(0, rest.find(','));
        std::string k3 = rest.substr(rest.find(',') + 1);
        WriteStick(
            "Terminal/" + name,
            "[TERMINAL_IDENTIFIKATION]\r\nTerminalID=KV_RIM_3 QX\r\nDisplayResolutionX=800\r\n"
            "DisplayResolutionY=480\r\nKbdType=1\r\nKey1=" +
                k1 + "\r\nKey2=" + k2 + "\r\nKey3=" + k3 +
                "\r\n[KEY_CODES]\r\nKnobExist=1\r\nKeyReturn=20\r\nKeyEsc=21\r\nKeyUp=22\r\nKeyDown=23\r\n");
    }

    void WritePackage(const std::string& folder, const std::string& listEntry, const std::string& commands) {
        WriteStick(folder + "/install.ini",
                   "[global]\r\nListEntry=" + listEntry + "\r\n\r\n[command]\r\n" + commands);
    }

    // Runs the installer on a terminal of the profile NAME; `keys` is the key script. The libraries are found
    // only where the installer itself looks for them, whatever the caller's environment says. The run must
    // end as the test expects (ExpectRunEnd), normally by the program or the script.
    RunResult Run(const std::string& profile, const std::vector<std::string>& options,
                  const std::string& keys = "") {
        std::string command = std::string("timeout 120 env -u KVRIM_LIB_PATH -u KVRIM_SET ") + KVRIM_BIN_DIR +
                              "/kvrim-sim --state " + (root_ / "state").string() + " --profile " +
                              KVRIM_SOURCE_DIR + "/examples/terminals/" + profile + ".ini --stick " +
                              Stick().string() +
                              " --write-stick --time-scale 0.01 --await-timeout 3000000 --max-time 6000000";
        for (const std::string& option : options) command += " " + option;
        if (!keys.empty()) {
            WriteHostFile(root_ / "keys.txt", keys);
            command += " --keys " + (root_ / "keys.txt").string();
        }
        command += " > " + (root_ / "transcript.txt").string() + " 2>&1";
        RunResult result;
        int status = std::system(command.c_str());
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream in(root_ / "transcript.txt");
        for (std::string line; std::getline(in, line);) result.transcript.push_back(line);
        const std::string verdictTag = "verdict: ";
        if (!result.transcript.empty() && result.transcript.back().rfind(verdictTag, 0) == 0) {
            result.verdict = result.transcript.back().substr(verdictTag.size());
            result.transcript.pop_back();
        }
        kvtest::CheckRunEnd(expectedEnd_, result.exitCode, result.Text(), result.Text());
        expectedEnd_ = kvtest::RunEnd::Normal;
        return result;
    }

    // The next run is meant to end by the time limit or by a failed key script.
    void ExpectRunEnd(kvtest::RunEnd end) { expectedEnd_ = end; }

    // The debug output's lines of the running processes.
    std::vector<std::string> ProcessLines() const {
        std::vector<std::string> lines;
        std::ifstream in(root_ / "state" / "debug.log");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("process: ", 0) == 0) lines.push_back(line);
        return lines;
    }

    fs::path root_;
    kvtest::RunEnd expectedEnd_ = kvtest::RunEnd::Normal;
};

}  // namespace installer_scenario
