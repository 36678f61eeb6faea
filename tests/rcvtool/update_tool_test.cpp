// Z41_Update_Tool run by kvrim-sim from a stick, with kvrim-rcvsim on COM2: its screen and its protocol file.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/rcvtool/utf16_file.h"
#include "tests/rcvupdate/rcv_fixtures.h"
#include "tests/rcvupdate/receiver_process.h"

namespace {

// The screen lines (hint events) in the order shown.
std::vector<std::string> Hints(const std::string& transcript) {
    // The hint text lies between each `hint "` and the next quote-newline. The search resumes at
    // that end, so the hints keep their transcript order.
    std::vector<std::string> hints;
    size_t at = 0;
    while ((at = transcript.find("hint \"", at)) != std::string::npos) {
        const size_t end = transcript.find("\"\n", at);
        hints.push_back(transcript.substr(at + 6, end - at - 6));
        at = end;
    }
    return hints;
}

// Each test uses a fresh temporary folder that holds the stick, the link path for COM2 and a key
// script.
class UpdateTool : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/rcvtool-run-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        stick = dir + "/stick";
        link = dir + "/com2";
        std::filesystem::create_directories(stick);
        // The key script waits until the unplug hint appears and then powers off, which ends the
        // simulated run.
        std::ofstream(dir + "/keys.txt") << "await Unplug the USB key\npower-off\n";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    void PutFirmware(const std::string& name, const rcvtest::Bytes& image) {
        std::ofstream(stick + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<long>(image.size()));
    }

    // Runs the program until it shows its final hint; returns the screen transcript.
    std::string Run() {
        // The simulator runs the tool from the stick with COM2 on the receiver's link and
        // --write-stick; the tests read the protocol file from the stick folder after the run.
        const std::string command =
            std::string(KVRIM_BIN_DIR) + "/kvrim-sim --state " + dir + "/state --stick " + stick +
            " --program Z41_Update_Tool.exe --write-stick --set serial.COM2=" + link + " --time-scale " +
            std::to_string(rcvtest::kLineTimeScale) + " --keys " + dir + "/keys.txt --await-timeout 1000000";
        FILE* pipe = popen(command.c_str(), "r");
        std::string transcript;
        char chunk[512];
        // Reading until the end of the output means Run returns only after the simulator has
        // closed its output.
        for (size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) transcript.append(chunk, got);
        pclose(pipe);
        return transcript;
    }

    std::u16string Protocol() const { return rcvtest::ReadUtf16File(stick + "/Protocol_Firmwareupdate.txt"); }

    std::string dir, stick, link;
};

// The receiver starts at version 4.01 and writes what it is flashed into flash.bin. The image
// carries "0512", which the tool shows as 5.12.
TEST_F(UpdateTool, UpdatesTheReceiverAndShowsBothVersions) {
    const rcvtest::Bytes image = rcvtest::MakeFirmware("PXA1", "RK2", "0512", 3000);
    PutFirmware("z41_fw.bin", image);
    rcvtest::ReceiverProcess receiver(
        link, {"--type", "RK2", "--version", "4.01", "--flash-out", dir + "/flash.bin"},
        rcvtest::kLineTimeScale);
    ASSERT_TRUE(receiver.Ready());
    const std::string transcript = Run();
    receiver.Stop();
    std::vector<std::string> hints = Hints(transcript);
    // The start text is painted only if the window gets to paint before the worker's first message.
    hints.erase(std::remove(hints.begin(), hints.end(), "Start update"), hints.end());
    EXPECT_EQ(hints, (std::vector<std::string>{
                         "Z40/Z41 Update Tool 1.03", "Start Z41 update programm!", "Check RS232 power",
                         "Start firmware update!", "Firmware Update succeed!", "New firmware: 5.12",
                         "Old firmware: 4.01", "Unplug the USB key and restart the terminal!"}))
        << transcript;
    // A progress event with the value 1 must appear somewhere in the transcript.
    EXPECT_NE(transcript.find("progress 1\n"), std::string::npos);
    // The protocol line for the last hint lacks the exclamation mark shown on screen, and the
    // title hint is never logged.
    EXPECT_EQ(Protocol(),
              u"\uFEFF"
              u"LOGGING_STATUS: Start Z41 update programm!\r\n"
              u"LOGGING_STATUS: Check RS232 power\r\n"
              u"LOGGING_STATUS: Start firmware update!\r\n"
              u"LOGGING_STATUS: Firmware Update succeed!\r\n"
              u"LOGGING_STATUS: New firmware: 5.12\r\n"
              u"LOGGING_STATUS: Old firmware: 4.01\r\n"
              u"LOGGING_STATUS: Unplug the USB key and restart the terminal\r\n");
    std::ifstream in(dir + "/flash.bin", std::ios::binary);
    const rcvtest::Bytes flash{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The receiver's flash holds 16 bytes ahead of the image, followed by the image unchanged.
    ASSERT_EQ(flash.size(), image.size() + 16);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + 16));
}

// Every failure path ends with the abort hint and then the unplug hint, and the abort is logged as
// an error event.
TEST_F(UpdateTool, FailuresAreShownThenTheRunIsAborted) {
    const rcvtest::Bytes rk2 = rcvtest::MakeFirmware("PXA1", "RK2", "123", 500);
    // This image differs from rk2 only in its platform. Because the run fails when both files are
    // on the stick, the tool must have picked this one, the last listed.
    const rcvtest::Bytes otherPlatform = rcvtest::MakeFirmware("PXA2", "RK2", "123", 500);
    const struct {
        const char* name;
        std::vector<std::pair<std::string, rcvtest::Bytes>> files;
        std::vector<std::string> receiver;  // empty: no receiver on any port
        std::string failure;                // shown before "Firmware Update aborted!", or empty
    } rows[] = {
        {"no firmware file", {}, {"--type", "RK2"}, ""},
        {"no receiver", {{"fw.bin", rk2}}, {}, ""},
        {"receiver of an unknown type",
         {{"fw.bin", rk2}},
         {"--type", "XYZ"},
         "Failure to establish communications!"},
        {"file for another receiver", {{"fw.bin", rk2}}, {"--type", "TM3"}, "Failure during update!"},
        {"the last file listed is used",
         {{"a.bin", rk2}, {"b.bin", otherPlatform}},
         {"--type", "RK2"},
         "Failure during update!"},
    };
    // The stick is emptied for each row so that files from earlier rows do not count. The receiver
    // is optional and always reports version 4.01.
    for (const auto& row : rows) {
        std::filesystem::remove_all(stick);
        std::filesystem::create_directories(stick);
        for (const auto& [name, image] : row.files) PutFirmware(name, image);
        std::unique_ptr<rcvtest::ReceiverProcess> receiver;
        if (!row.receiver.empty()) {
            auto options = row.receiver;
            options.insert(options.end(), {"--version", "4.01"});
            receiver = std::make_unique<rcvtest::ReceiverProcess>(link, options, rcvtest::kLineTimeScale);
            ASSERT_TRUE(receiver->Ready()) << row.name;
        }
        const std::vector<std::string> hints = Hints(Run());
        // At least three hints are needed because the last two are fixed and the third from last
        // is the failure, when one is expected.
        ASSERT_GE(hints.size(), 3u) << row.name;
        EXPECT_EQ(hints[hints.size() - 2], "Firmware Update aborted!") << row.name;
        EXPECT_EQ(hints.back(), "Unplug the USB key and restart the terminal!") << row.name;
        const std::u16string protocol = Protocol();
        EXPECT_NE(protocol.find(u"ERROR_EVENT: Firmware Update aborted!\r\n"), std::u16string::npos)
            << row.name;
        if (!row.failure.empty()) {
            EXPECT_EQ(hints[hints.size() - 3], row.failure) << row.name;
            // The failure texts are ASCII, so widening each char gives their UTF-16 form for the
            // search.
            const std::u16string failureLine =
                u"ERROR_EVENT: " + std::u16string(row.failure.begin(), row.failure.end());
            EXPECT_NE(protocol.find(failureLine), std::u16string::npos) << row.name;
        }
    }
}

}  // namespace
