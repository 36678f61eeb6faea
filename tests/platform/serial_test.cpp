// Serial ports on a pseudo-terminal: the rates it takes as the other end reads them, a device that a host
// tool opened itself, and what an observer of the line sees.
#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/serial_line.h"
#include "terminal_fixture.h"

namespace {

class SerialTest : public kvtest::TerminalTest {
  protected:
    // Opens a pseudo-terminal, names its slave as COM1 through KVRIM_SET, and keeps the
    // non-blocking master as the far end of the line.
    void SetUp() override {
        TerminalTest::SetUp();
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        device_ = ptsname(master_);
        setenv("KVRIM_SET", ("serial.COM1=" + device_).c_str(), 1);
        // Rebuilds the terminal so that it reads the new COM1 setting.
        ce::ResetTerminal();
    }
    void TearDown() override {
        close(master_);
        TerminalTest::TearDown();
    }
    // The rate as the program at the other end of the line reads it.
    speed_t FarEndSpeed() const {
        termios line{};
        tcgetattr(master_, &line);
        return cfgetospeed(&line);
    }

    int master_ = -1;
    std::string device_;
};

TEST_F(SerialTest, PseudoTerminalTakesOnlyTheStandardRates) {
    ce::SerialPort port;
    ASSERT_TRUE(port.Open(u"COM1:"));
    ce::CommState state;
    ASSERT_TRUE(port.GetState(state));
    // A refused rate, including 0, leaves the line at the last rate that was taken. For example,
    // 14400 after 115200 leaves B115200.
    const struct {
        uint32_t rate;
        bool taken;
        speed_t farEnd;  // what the other end reads afterwards
    } rows[] = {
        {19200, true, B19200},   {115200, true, B115200}, {14400, false, B115200},
        {56000, false, B115200}, {9600, true, B9600},     {128000, false, B9600},
        {256000, false, B9600},  {230400, true, B230400}, {0, false, B230400},
    };
    for (const auto& row : rows) {
        state.baudRate = row.rate;
        // Clears the error so that a refusal can only pass by setting the error itself.
        ce::SetLastError(0);
        EXPECT_EQ(port.SetState(state), row.taken) << row.rate;
        if (!row.taken) {
            EXPECT_EQ(ce::GetLastError(), 87u) << row.rate;
        }
        EXPECT_EQ(FarEndSpeed(), row.farEnd) << row.rate;
        ce::CommState now;
        ASSERT_TRUE(port.GetState(now));
        // The port's reported rate must match what host::LineRate reads on the master, also after
        // a refused rate.
        EXPECT_EQ(ce::host::LineRate(master_), now.baudRate) << row.rate;
    }
}

// Collects each observer callback so that the test can compare what the port wrote, received and
// set with what crossed the line.
class Recorder : public ce::host::SerialObserver {
  public:
    void BeforeTransfer() override { ++transfers; }
    void Written(const uint8_t* data, size_t count) override { written.append(data, data + count); }
    void Received(const uint8_t* data, size_t count) override { received.append(data, data + count); }
    void RateSet(uint32_t rate) override { rates.push_back(rate); }

    int transfers = 0;
    std::string written, received;
    std::vector<uint32_t> rates;
};

// A port that can't be opened fails with the terminal's error, and the debug output says why.
TEST_F(SerialTest, PortThatCantBeOpenedIsExplainedInTheDebugOutput) {
    // COM2 names a plain file, COM4 names a missing path, and COM5 is not named at all.
    kvtest::WriteHostFile(root_ / "plain.txt", "not a line");
    setenv("KVRIM_SET",
           ("serial.COM2=" + (root_ / "plain.txt").string() + ";serial.COM4=" + (root_ / "missing").string())
               .c_str(),
           1);
    ce::ResetTerminal();
    const struct {
        const char16_t* port;
        uint32_t error;
        std::string debug;
    } rows[] = {
        {u"COM2:", ce::kErrorAccessDenied,
         "serial: COM2: can't be opened: " + (root_ / "plain.txt").string() + " is no serial line"},
        {u"COM4:", ce::kErrorFileNotFound,
         "serial: COM4: can't be opened: " + (root_ / "missing").string() + ": No such file or directory"},
        {u"COM5:", ce::kErrorFileNotFound, "serial: COM5: can't be opened: the profile names no device"},
    };
    for (const auto& row : rows) {
        ce::SerialPort port;
        EXPECT_FALSE(port.Open(row.port)) << row.debug;
        EXPECT_EQ(ce::GetLastError(), row.error) << row.debug;
        // The reason only has to appear somewhere in debug.log, and the whole log is printed on
        // failure.
        EXPECT_NE(kvtest::ReadHostFile(state_ / "debug.log").find(row.debug), std::string::npos)
            << kvtest::ReadHostFile(state_ / "debug.log");
    }
}

TEST_F(SerialTest, PortOpensTheDeviceAHostToolProvidedAndShowsTheLine) {
    // Removes every profile device, so COM3 can only come from the tool's descriptor.
    unsetenv("KVRIM_SET");
    ce::ResetTerminal();
    const int own = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(own, 0);
    // Gives the tool's own descriptor on the slave to the terminal as port 3.
    ce::host::ProvideSerialDevice(3, own);
    Recorder recorder;
    ce::host::SetSerialObserver(&recorder);
    {
        ce::SerialPort port;
        ASSERT_TRUE(port.Open(u"COM3:")) << "the profile names no device: the provided one is used";
        ce::CommState state;
        ASSERT_TRUE(port.GetState(state));
        state.baudRate = 57600;
        ASSERT_TRUE(port.SetState(state));
        uint32_t done = 0;
        ASSERT_TRUE(port.Write("$JT\r\n", 5, done));
        // The far end replies with ten bytes on the master.
        ASSERT_EQ(write(master_, "$>JT,RK2\r\n", 10), 10);
        // The pseudo-terminal hands bytes over asynchronously: the read waits for all ten, up to a real
        // second.
        ce::SetTimeScale(1.0);
        ce::CommTimeouts timeouts;
        // At scale 1.0, set just above, this constant is a real second instead of the fixture's
        // shortened wait.
        timeouts.readTotalTimeoutConstant = 1000;
        port.SetTimeouts(timeouts);
        char reply[10] = {};
        ASSERT_TRUE(port.Read(reply, sizeof reply, done));
        EXPECT_EQ(done, 10u);
    }
    // The port closed at the end of the block. Now the test detaches the observer and takes the
    // device back before checking.
    ce::host::SetSerialObserver(nullptr);
    ce::host::ProvideSerialDevice(3, -1);
    char heard[16] = {};
    pollfd ready{master_, POLLIN, 0};
    // Waits up to a second for the port's five bytes to reach the master.
    ASSERT_EQ(poll(&ready, 1, 1000), 1);
    EXPECT_EQ(read(master_, heard, sizeof heard), 5);
    EXPECT_EQ(std::string(heard, 5), "$JT\r\n");
    EXPECT_EQ(recorder.written, "$JT\r\n");
    EXPECT_EQ(recorder.received, "$>JT,RK2\r\n");
    EXPECT_EQ(recorder.rates, std::vector<uint32_t>{57600});
    // One transfer for the write and one for the read.
    EXPECT_EQ(recorder.transfers, 2);
    // F_GETFD gives 0 for an open descriptor without close-on-exec, and -1 once the descriptor is
    // closed.
    EXPECT_EQ(fcntl(own, F_GETFD), 0) << "closing the port leaves the tool's own descriptor open";
    close(own);
    ce::SerialPort again;
    EXPECT_FALSE(again.Open(u"COM3:")) << "once the tool takes its device back, the port has none";
}

}  // namespace
