// The simulated co-processor download: the HEX file is kept as downloaded.
#include <gtest/gtest.h>

#include "platform/library.h"
#include "tests/sim/sim_fixture.h"

namespace kvsim_test {
namespace {

using DownloadFn = int (*)(const char*);

using Arm7SpiTest = SimTerminalTest;

// The file is stored as Install_ARM7/lpc.hex, but the download asks for install_arm7\LPC.hex, so
// the lookup must ignore letter case. The copy in the state folder takes the stored lower-case
// name, while the event log records the path as the caller gave it. A return of 0 marks success.
TEST_F(Arm7SpiTest, DownloadKeepsTheFileUnderItsName) {
    Boot("KV_RIM_3_QX");
    const std::vector<uint8_t> hex = {':', '0', '0', '0', '0', '0', '0', '0', '1', 'F', 'F', '\r', '\n'};
    WriteBytes(stick_ / "Install_ARM7" / "lpc.hex", hex);
    ce::Library arm7(u"arm7_spi.dll");
    auto download = arm7.Function<DownloadFn>("start_arm7_spi_download");
    ASSERT_NE(download, nullptr);

    EXPECT_EQ(download("\\Harddisk\\install_arm7\\LPC.hex"), 0);
    EXPECT_EQ(ReadBytes(State("arm7/lpc.hex")), hex);
    EXPECT_NE(ReadText(State("events.log")).find("arm7 download \\Harddisk\\install_arm7\\LPC.hex"),
              std::string::npos);
}

TEST_F(Arm7SpiTest, MissingFileIsNotDownloaded) {
    Boot("KV_RIM_3_QX");
    ce::Library arm7(u"arm7_spi.dll");
    auto download = arm7.Function<DownloadFn>("start_arm7_spi_download");
    ASSERT_NE(download, nullptr);
    // A missing file and a null path both return -1. Neither leaves a copy in the state folder,
    // and the failure is logged with the path.
    EXPECT_EQ(download("\\Harddisk\\missing.hex"), -1);
    EXPECT_EQ(download(nullptr), -1);
    EXPECT_FALSE(fs::exists(State("arm7/missing.hex")));
    EXPECT_NE(ReadText(State("events.log")).find("arm7 download failed \\Harddisk\\missing.hex"),
              std::string::npos);
}

}  // namespace
}  // namespace kvsim_test
