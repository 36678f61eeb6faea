// The terminal's serial port and the whole update against kvrim-rcvsim on a pseudo-terminal.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/terminal.h"
#include "rcv_fixtures.h"
#include "rcvupdate/receiver_commands.h"
#include "rcvupdate/vexa_update.h"
#include "receiver_process.h"

namespace {

using rcvtest::Bytes;
using rcvtest::MakeFirmware;
using rcvtest::ProgressLog;

// kvrim-rcvsim at the tests' time scale.
class Receiver : public rcvtest::ReceiverProcess {
  public:
    // The simulator runs at kLineTimeScale, the same scale SetUp gives the terminal's clock, so
    // both ends agree on timeouts.
    Receiver(const std::string& link, const std::vector<std::string>& options)
        : ReceiverProcess(link, options, rcvtest::kLineTimeScale) {}
};

class ReceiverLine : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/rcvupdate-line-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        link = dir + "/com2";
        flashOut = dir + "/flash.bin";
        // The variables are set before ResetTerminal and Terminal, so the rebuilt terminal finds
        // its state in the temporary directory and maps COM2 to the pseudo-terminal.
        setenv("KVRIM_STATE", (dir + "/state").c_str(), 1);
        setenv("KVRIM_SET", ("serial.COM2=" + link).c_str(), 1);
        ce::ResetTerminal();
        ce::Terminal();
        ce::SetTimeScale(rcvtest::kLineTimeScale);
        ProgressLog::Reports().clear();
    }
    void TearDown() override {
        unsetenv("KVRIM_SET");
        std::filesystem::remove_all(dir);
    }

    // Writes the image at the host path of the terminal name, and returns that terminal name for
    // VexaFwUpdate to open.
    std::string WriteFirmware(const Bytes& image) {
        std::ofstream(ce::HostPath(u"\\fw.bin"), std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<long>(image.size()));
        return "\\fw.bin";
    }
    // Reads back what the simulator wrote through --flash-out. If no file was written, the result
    // is empty.
    Bytes Flash() const {
        std::ifstream in(flashOut, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string dir, link, flashOut;
};

TEST_F(ReceiverLine, PortOpensOnlyAtRatesTheLineCanRun) {
    Receiver receiver(link, {"--type", "RK2", "--version", "1.00"});
    ASSERT_TRUE(receiver.Ready());
    const struct {
        const char16_t* device;
        uint32_t rate;
        int result;
    } rows[] = {
        {u"COM2:", 19200, 0},  {u"COM2:", 115200, 0},
        {u"COM2:", 12345, 10}, {u"COM2:", 256000, 10},  // in the list, but a pseudo-terminal cannot run it
        {u"COM5:", 19200, 10},                          // no device behind the port
    };
    // Open returns 0 or 10, and a failed open leaves GetBaud at 0.
    for (const auto& row : rows) {
        rcvupdate::ComPort port;
        EXPECT_EQ(port.Open(row.device, row.rate), row.result) << row.rate;
        EXPECT_EQ(port.GetBaud(), row.result == 0 ? row.rate : 0u) << row.rate;
    }
}

// On a port never opened, each call that returns a result returns 1, and SetBaud leaves the rate
// at 0.
TEST_F(ReceiverLine, ClosedPortTouchesNothing) {
    rcvupdate::ComPort port;
    uint8_t byte = 0;
    EXPECT_EQ(port.ReadByte(byte, 10), 1);
    EXPECT_EQ(port.Write(&byte, 1), 1);
    EXPECT_EQ(port.WriteString("x"), 1);
    EXPECT_EQ(port.GetBaud(), 0u);
    port.SetBaud(19200);
    port.Flush();
    port.PurgeReceive();
    EXPECT_EQ(port.GetBaud(), 0u);
}

TEST_F(ReceiverLine, PortTalksToTheReceiverAndFollowsItsRate) {
    Receiver receiver(link, {"--type", "TM4", "--version", "1.00", "--baud", "57600"});
    ASSERT_TRUE(receiver.Ready());
    rcvupdate::ComPort port;
    ASSERT_EQ(port.Open(u"COM2:", 19200), 0);
    // Connect fails at 19200 because the simulator was started at 57600; at the right rate
    // Identify gives 8 for a TM4.
    EXPECT_FALSE(rcvupdate::Connect(port, 19200, 1000)) << "the receiver talks at 57600";
    ASSERT_TRUE(rcvupdate::Connect(port, 57600, 10000));
    EXPECT_EQ(rcvupdate::Identify(port), 8);
    port.SetBaud(14400);  // in the list, but a pseudo-terminal cannot run it: the port stays where it is
    EXPECT_EQ(port.GetBaud(), 57600u);
    uint8_t byte = 0;
    // 6 is what a read returns when the timeout ends with no byte, as the stopped-receiver test
    // also shows.
    EXPECT_EQ(port.ReadByte(byte, 100), 6) << "nothing more was sent";
}

TEST_F(ReceiverLine, LineWhoseReceiverWentAwayTimesOut) {
    Receiver receiver(link, {"--type", "RK2", "--version", "1.00"});
    ASSERT_TRUE(receiver.Ready());
    rcvupdate::ComPort port;
    ASSERT_EQ(port.Open(u"COM2:", 19200), 0);
    receiver.Stop();
    uint8_t byte = 0;
    const uint32_t start = ce::GetTickCount();
    // With the simulator stopped, the read waits the full 500 ms before returning 6, and a short
    // Connect fails too.
    EXPECT_EQ(port.ReadByte(byte, 500), 6);
    EXPECT_GE(ce::GetTickCount() - start, 500u) << "the read waits out its timeout";
    EXPECT_FALSE(rcvupdate::Connect(port, 19200, 300));
}

TEST_F(ReceiverLine, UpdateWritesInfoBlockAndFileIntoTheReceiversFlash) {
    const struct {
        const char* name;
        std::vector<std::string> receiver;
        uint32_t baud;
        int mode;
    } rows[] = {
        {"known rate, first address", {"--type", "RK2", "--version", "1.00"}, 19200, 1},
        {"searched rate, second address", {"--type", "RK2_X", "--version", "1.00", "--baud", "57600"}, 0, 2},
        {"noisy receiver",
         {"--type", "RK2", "--version", "1.00", "--fault-noise", "--fault-wrong-type"},
         19200,
         1},
        {"receiver asking for resends",
         {"--type", "RK2", "--version", "1.00", "--fault-resend", "2"},
         19200,
         1},
    };
    const Bytes image = MakeFirmware("PXA1", "RK2", "123", 3000);
    // A baud of 0 makes VexaFwUpdate search for the rate, as the row names say. Modes 1 and 2
    // select the first and second flash address, where Transfer takes 0 and 1.
    for (const auto& row : rows) {
        const std::string path = WriteFirmware(image);
        auto options = row.receiver;
        options.insert(options.end(), {"--flash-out", flashOut});
        std::filesystem::remove(flashOut);
        Receiver receiver(link, options);
        ASSERT_TRUE(receiver.Ready()) << row.name;
        ProgressLog::Reports().clear();
        EXPECT_EQ(VexaFwUpdate(2, row.baud, path.c_str(), row.mode, ProgressLog::Record), 0) << row.name;
        receiver.Stop();
        const Bytes flash = Flash();
        // The flash must hold the 16-byte info block and then the image byte for byte, with
        // version 123 from the digits "123".
        ASSERT_EQ(flash.size(), image.size() + 16) << row.name;
        EXPECT_EQ(rcvtest::Le32(flash.data() + 4), 123u) << row.name;
        EXPECT_EQ(rcvtest::Le32(flash.data() + 8), image.size()) << row.name;
        EXPECT_EQ(rcvtest::Le32(flash.data() + 12), rcvtest::BitwiseCrc(image)) << row.name;
        EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + 16)) << row.name;
        EXPECT_EQ(ProgressLog::Reports().back(), std::make_pair(7, 100)) << row.name;
    }
}

TEST_F(ReceiverLine, UpdateFailuresGiveTheirResult) {
    const Bytes rk2 = MakeFirmware("PXA1", "RK2", "123", 500);
    const struct {
        const char* name;
        std::vector<std::string> receiver;
        uint32_t port;
        bool fileThere;
        int mode;
        int result;
    } rows[] = {
        {"mode 0", {"--type", "RK2"}, 2, true, 0, 5},
        {"mode 3", {"--type", "RK2"}, 2, true, 3, 5},
        {"missing file", {"--type", "RK2"}, 2, false, 1, 1},
        {"port without device", {"--type", "RK2"}, 4, true, 1, 2},
        {"type not known", {"--type", "XYZ"}, 2, true, 1, 3},
        {"file for another receiver", {"--type", "TM3"}, 2, true, 1, 4},
        {"silent boot loader", {"--type", "RK2", "--fault-silent"}, 2, true, 1, 4},
    };
    // The file is removed each row, so only the missing-file row finds none. The results: 5 for a
    // bad mode, 1 for no file, 2 for a port with no device, 3 for an unknown type, and 4 for a
    // wrong file or a silent boot loader.
    for (const auto& row : rows) {
        std::filesystem::remove(ce::HostPath(u"\\fw.bin"));
        if (row.fileThere) WriteFirmware(rk2);
        auto options = row.receiver;
        options.insert(options.end(), {"--version", "1.00"});
        Receiver receiver(link, options);
        ASSERT_TRUE(receiver.Ready()) << row.name;
        EXPECT_EQ(VexaFwUpdate(row.port, 19200, "\\fw.bin", row.mode, nullptr), row.result) << row.name;
    }
}

}  // namespace
