// The boot-loader transfer against the receiver model and against scripted boot loaders.
#include "rcvupdate/boot_transfer.h"

#include <gtest/gtest.h>

#include "rcv_fixtures.h"

namespace {

using rcvtest::Bytes;
using rcvtest::FramesIn;
using rcvtest::Le32;
using rcvtest::MakeFirmware;
using rcvtest::MemorySource;
using rcvtest::ModelLink;
using rcvtest::ProgressLog;
using rcvtest::ReceiverFrame;
using rcvtest::ScriptedLink;

// The receiver code that ScanFirmware reports for an RK2 file; Transfer is given it as the
// receiver the file has to match.
constexpr int kRk2 = 5;
// Frame type bytes, read from offset 12 of a host frame: 23 carries flash data, and 22 is the
// finish that the host writes last in both passing and failing runs below.
constexpr uint8_t kData = 23;
constexpr uint8_t kFinish = 22;

class BootTransfer : public ::testing::Test {
  protected:
    void SetUp() override {
        ce::SetTimeScale(0.01);  // a busy machine must not fake ten seconds of silence
        ProgressLog::Reports().clear();
    }

    // The model plays an RK2, the type written into every good file that MakeFirmware builds here.
    static rcvsim::ReceiverOptions Receiver() {
        rcvsim::ReceiverOptions options;
        options.type = "RK2";
        return options;
    }

    // The stream the receiver must hold: the info block, then the file.
    static Bytes ExpectedFlash(const Bytes& file, uint32_t version) {
        // FirmwareCrc fills crc over the whole file. The 16-byte info block leaves bytes 0 to 3
        // zero and puts the version, file size and CRC little-endian at 4, 8 and 12, the same
        // layout the serial-line test reads back from the simulator's flash file.
        uint32_t crc = 0;
        MemorySource source(file);
        rcvupdate::FirmwareCrc(source, crc);
        Bytes stream(16, 0);
        for (int i = 0; i < 4; ++i) {
            stream[4 + i] = static_cast<uint8_t>(version >> (8 * i));
            stream[8 + i] = static_cast<uint8_t>(file.size() >> (8 * i));
            stream[12 + i] = static_cast<uint8_t>(crc >> (8 * i));
        }
        stream.insert(stream.end(), file.begin(), file.end());
        return stream;
    }
};

// Keeps only the type-23 frames in the order they were written, resends included, so the counts
// below include every retry.
std::vector<rcvtest::HostFrame> DataFrames(const Bytes& written) {
    std::vector<rcvtest::HostFrame> frames;
    for (auto& frame : FramesIn(written)) {
        if (frame.type == kData) frames.push_back(frame);
    }
    return frames;
}

TEST_F(BootTransfer, WholeFileReachesTheReceiversFlash) {
    const struct {
        size_t size;
        size_t frames;
        size_t lastFrameLength;
    } rows[] = {
        {100, 1, 141},  // 16 info bytes and 100 file bytes
        {240, 1, 281},  // exactly one full frame
        {241, 2, 26},
        {3 * 256 + 5, 4, 21 + 25},
    };
    // A data frame carries up to 256 stream bytes plus 25 bytes of framing. For example, 3*256+5
    // file bytes plus 16 info bytes make 789 stream bytes: three full frames and 21 bytes, so 4
    // frames with a last one of 46 bytes.
    for (const auto& row : rows) {
        const Bytes file = MakeFirmware("PXA1", "RK2", "123", row.size);
        MemorySource source(file);
        ModelLink link(Receiver());
        // Reports live in one static vector, so each row clears it again and no row sees the
        // reports of an earlier one.
        ProgressLog::Reports().clear();
        ASSERT_TRUE(rcvupdate::Transfer(link, source, kRk2, 0, ProgressLog::Record)) << row.size;
        EXPECT_EQ(link.model.Flash(), ExpectedFlash(file, 123)) << row.size;
        EXPECT_TRUE(link.model.LastImageValid()) << row.size;
        const auto frames = DataFrames(link.written);
        ASSERT_EQ(frames.size(), row.frames) << row.size;
        EXPECT_EQ(frames.back().bytes.size(), row.lastFrameLength) << row.size;
        // The flash address sits at offset 16 of a data frame. Mode 0 on a PXA1 file starts at
        // 0x100000, the first address ScanFirmware gives for that tag.
        EXPECT_EQ(Le32(frames.front().bytes.data() + 16), 0x100000u) << "first address, size " << row.size;
        EXPECT_EQ(FramesIn(link.written).back().type, kFinish) << row.size;
        // A successful run reports these stages and never 6; the failing runs below that meet a
        // silent receiver end on stage 6.
        for (int stage : {1, 3, 4, 5, 7}) EXPECT_TRUE(ProgressLog::Saw(stage)) << "stage " << stage;
        EXPECT_FALSE(ProgressLog::Saw(6));
        EXPECT_EQ(link.baud, 115200u) << "the transfer moves to the fast rate";
    }
}

TEST_F(BootTransfer, ProgressStaysWithinTheWholeAndGrows) {
    MemorySource source(MakeFirmware("PXA1", "RK2", "123", 30 * 256));
    ModelLink link(Receiver());
    ASSERT_TRUE(rcvupdate::Transfer(link, source, kRk2, 0, ProgressLog::Record));
    int last = 0;
    // The percentages are checked across all stages together. They must never exceed 100 and never
    // drop below the previous report, whatever the stage.
    for (const auto& [stage, percent] : ProgressLog::Reports()) {
        EXPECT_LE(percent, 100) << "stage " << stage;
        EXPECT_GE(percent, last) << "stage " << stage;
        last = percent;
    }
    EXPECT_EQ(ProgressLog::Reports().back(), std::make_pair(7, 100));
}

TEST_F(BootTransfer, SecondModeWritesAtTheSecondAddress) {
    const Bytes file = MakeFirmware("MX31", "RK2", "0512", 600);
    MemorySource source(file);
    ModelLink link(Receiver());
    // Mode 1 selects the second flash address, which is 0x240000 for an MX31 file. The start frame
    // (type 21) is checked for the value at its offset 16 as given.
    ASSERT_TRUE(rcvupdate::Transfer(link, source, kRk2, 1, nullptr));
    const auto frames = FramesIn(link.written);
    const auto start = std::find_if(frames.begin(), frames.end(), [](const auto& f) { return f.type == 21; });
    ASSERT_NE(start, frames.end());
    EXPECT_EQ(Le32(start->bytes.data() + 16), 0x00040007u);
    EXPECT_EQ(Le32(DataFrames(link.written).front().bytes.data() + 16), 0x240000u);
    EXPECT_EQ(link.model.Flash(), ExpectedFlash(file, 51));
}

TEST_F(BootTransfer, FileForAnotherReceiverIsRejectedBeforeTheBootLoader) {
    const struct {
        const char* name;
        Bytes file;
        int receiver;
        int mode;
    } rows[] = {
        {"TM2 file on a TM3 receiver", MakeFirmware("PXA1", "TM2", "123", 300), 7, 0},
        {"other platform", MakeFirmware("PXA2", "RK2", "123", 300), kRk2, 0},
        {"bad transfer mode", MakeFirmware("PXA1", "RK2", "123", 300), kRk2, 2},
    };
    // Every row must fail before the link is touched. ScriptedLink has no onWrite here, so an
    // empty written vector shows no byte went out, and the last report carries stage 2. Receiver 7
    // is the code ScanFirmware gives a TM3 file.
    for (const auto& row : rows) {
        MemorySource source(row.file);
        ScriptedLink link;
        ProgressLog::Reports().clear();
        EXPECT_FALSE(rcvupdate::Transfer(link, source, row.receiver, row.mode, ProgressLog::Record))
            << row.name;
        EXPECT_TRUE(link.written.empty()) << row.name;
        EXPECT_EQ(ProgressLog::Reports().back().first, 2) << row.name;
    }
}

TEST_F(BootTransfer, RefusedFramesAreSentAgain) {
    rcvsim::ReceiverOptions options = Receiver();
    options.refusalsPerFrame = 3;
    const Bytes file = MakeFirmware("PXA1", "RK2", "123", 700);
    MemorySource source(file);
    ModelLink link(options);
    ASSERT_TRUE(rcvupdate::Transfer(link, source, kRk2, 0, nullptr));
    // 700 file bytes plus 16 info bytes make 716: two full frames and 204 bytes, so three frames.
    // Three refusals each send every frame four times, which makes 12 data frames.
    EXPECT_EQ(DataFrames(link.written).size(), 3u * 4u);
    EXPECT_EQ(link.model.Flash(), ExpectedFlash(file, 123));
}

TEST_F(BootTransfer, EleventhRefusalEndsTheTransferAsAFailure) {
    for (const bool silentAfterFinish : {true, false}) {
        rcvsim::ReceiverOptions options = Receiver();
        // The model refuses every frame. The host sends the first data frame and eleven resends,
        // then gives up with the finish.
        options.refusalsPerFrame = 1000;
        MemorySource source(MakeFirmware("PXA1", "RK2", "123", 700));
        ModelLink link(options);
        if (silentAfterFinish) {
            link.onWrite = [](ModelLink& self, const Bytes& chunk) {
                // The finish is a 17-byte frame with its type at offset 12. Dropping both the
                // queued bytes and the model's pending output leaves the finish unanswered, which
                // moves the last reported stage from 7 to 6.
                if (chunk.size() == 17 && chunk[12] == kFinish)
                    self.incoming.clear(), self.model.TakeOutput();
            };
        }
        ProgressLog::Reports().clear();
        EXPECT_FALSE(rcvupdate::Transfer(link, source, kRk2, 0, ProgressLog::Record)) << silentAfterFinish;
        const auto frames = FramesIn(link.written);
        const auto finish =
            std::find_if(frames.begin(), frames.end(), [](const auto& f) { return f.type == kFinish; });
        ASSERT_NE(finish, frames.end());
        EXPECT_EQ(std::count_if(frames.begin(), finish, [](const auto& f) { return f.type == kData; }), 12)
            << "the first frame and eleven resends, then the finish";
        EXPECT_EQ(ProgressLog::Reports().back().first, silentAfterFinish ? 6 : 7);
    }
}

TEST_F(BootTransfer, SilentBootLoaderEndsAfterTenSecondsWithFinish) {
    rcvsim::ReceiverOptions options = Receiver();
    options.silentBootLoader = true;
    MemorySource source(MakeFirmware("PXA1", "RK2", "123", 300));
    ModelLink link(options);
    // The ticks run on the scaled clock from SetUp, so ten thousand of them pass without ten real
    // seconds of waiting.
    const uint32_t start = ce::GetTickCount();
    EXPECT_FALSE(rcvupdate::Transfer(link, source, kRk2, 0, ProgressLog::Record));
    EXPECT_GE(ce::GetTickCount() - start, 10000u);
    EXPECT_EQ(ProgressLog::Reports().back().first, 6);
    EXPECT_EQ(FramesIn(link.written).back().type, kFinish);
    EXPECT_TRUE(DataFrames(link.written).empty());
}

TEST_F(BootTransfer, ReceiverThatNeverEntersItsBootLoaderIsSilence) {
    MemorySource source(MakeFirmware("PXA1", "RK2", "123", 300));
    ScriptedLink link;
    // Every write draws a position sentence and never the "$>" answer that the other scripted
    // links give. The host never writes the boot-loader command, yet still ends with a finish
    // frame.
    link.onWrite = [](ScriptedLink& self, const Bytes&) { self.Queue("$GPGSV,3,1,11,03,03,111,00*74\r\n"); };
    EXPECT_FALSE(rcvupdate::Transfer(link, source, kRk2, 0, ProgressLog::Record));
    EXPECT_EQ(ProgressLog::Reports().back().first, 6);
    EXPECT_FALSE(rcvtest::Contains(link.written, "$JBOOT"));
    EXPECT_EQ(FramesIn(link.written).back().type, kFinish);
}

TEST_F(BootTransfer, NoiseForeignFramesAndFloodsAreSurvived) {
    Bytes flood = {0x02};
    // The flood starts 0x02 0x02 0xAA 0x02 0xAA and so on: many frame-start bytes, none of them
    // followed by FF FF FF.
    for (int i = 0; i < 3000; ++i) flood.push_back(static_cast<uint8_t>(i % 2 ? 0xAA : 0x02));
    // A complete start marker whose length field reads 0x5555, that is 21845 bytes, far more than
    // the 2000 bytes that follow it.
    Bytes unended = {0x02, 0xFF, 0xFF, 0xFF};
    unended.insert(unended.end(), 2000, 0x55);
    const struct {
        const char* name;
        bool noise;
        bool foreign;
        Bytes afterBoot;
    } rows[] = {
        {"position output between frames", true, false, {}},
        {"frames of an unknown type", false, true, {}},
        {"frame starts without end", false, false, flood},
        {"a frame that never ends", false, false, unended},
        {"everything at once", true, true, flood},
    };
    for (const auto& row : rows) {
        rcvsim::ReceiverOptions options = Receiver();
        options.noise = row.noise;
        options.foreignFrames = row.foreign;
        const Bytes file = MakeFirmware("PXA1", "RK2", "123", 1000);
        MemorySource source(file);
        ModelLink link(options);
        // The model link queues these bytes once, as the model enters its boot loader.
        link.afterBoot = row.afterBoot;
        EXPECT_TRUE(rcvupdate::Transfer(link, source, kRk2, 0, nullptr)) << row.name;
        EXPECT_EQ(link.model.Flash(), ExpectedFlash(file, 123)) << row.name;
    }
}

TEST_F(BootTransfer, StrayEndByteAfterAnAnswerIsNotTakenForAnother) {
    const Bytes file = MakeFirmware("PXA1", "RK2", "123", 2000);
    MemorySource source(file);
    rcvsim::ReceiverOptions options = Receiver();
    // 2000 file bytes plus 16 give 2016: seven full frames and 224 bytes, so 8 frames. One refusal
    // each sends every frame twice, which makes 16.
    options.refusalsPerFrame = 1;
    ModelLink link(options);
    link.onWrite = [](ModelLink& self, const Bytes& chunk) {
        // onWrite runs after Collect, so the stray 0x03 lands behind the model's answer to each
        // data frame.
        if (chunk.size() > 17 && chunk[12] == kData) self.incoming.push_back(0x03);
    };
    ASSERT_TRUE(rcvupdate::Transfer(link, source, kRk2, 0, nullptr));
    EXPECT_EQ(link.model.Flash(), ExpectedFlash(file, 123));
    EXPECT_EQ(DataFrames(link.written).size(), 2u * 8u) << "each frame once and once again on request";
}

TEST_F(BootTransfer, FrameStartInNoiseDoesNotHideTheNextFrame) {
    // Noise that opens a frame, then a greeting whose sequence field holds another frame start.
    Bytes noise = {'x', 0x02, 'y', 'z'};
    // Sequence 2 puts a 0x02 at offset 6 of the greeting, a second frame-start byte after the 0x02
    // that the noise left open.
    const Bytes greeting = ReceiverFrame(7, 0, 2, 0);
    noise.insert(noise.end(), greeting.begin(), greeting.end());
    MemorySource source(MakeFirmware("PXA1", "RK2", "123", 300));
    ScriptedLink link;
    link.onWrite = [&noise](ScriptedLink& self, const Bytes& chunk) {
        const std::string text(chunk.begin(), chunk.end());
        if (text == "\r\n$JOFF\r\n") self.Queue("$>\r\n");
        if (text == "\r\n$JBOOT\r\n") self.Queue(noise);
    };
    // Only the first frame matters here, so the result of Transfer is not checked.
    rcvupdate::Transfer(link, source, kRk2, 0, nullptr);
    const auto frames = FramesIn(link.written);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().type, 27) << "the greeting was answered";
}

TEST_F(BootTransfer, RateOfferIsFollowedAndAQueryAtAnotherRateIsNotAnswered) {
    MemorySource source(MakeFirmware("PXA1", "RK2", "123", 300));
    ScriptedLink link;
    link.onWrite = [](ScriptedLink& self, const Bytes& chunk) {
        const std::string text(chunk.begin(), chunk.end());
        if (text == "\r\n$JOFF\r\n") self.Queue("$>\r\n");
        // After $JBOOT the receiver offers a rate with frame 28. Each 17-byte command 27 the host
        // writes draws a frame 27 in reply, and the host answers that reply with nothing but the
        // finish after the silence.
        if (text == "\r\n$JBOOT\r\n") self.Queue(ReceiverFrame(28, 6, 0, 0));
        if (chunk.size() == 17 && chunk[12] == 27) self.Queue(ReceiverFrame(27, 6, 0, 0));
    };
    EXPECT_FALSE(rcvupdate::Transfer(link, source, kRk2, 0, nullptr));
    EXPECT_EQ(link.baud, 57600u);
    const auto frames = FramesIn(link.written);
    ASSERT_EQ(frames.size(), 2u) << "command 27, then only the finish after the silence";
    EXPECT_EQ(frames[0].type, 27);
    EXPECT_EQ(frames[1].type, kFinish);
}

TEST_F(BootTransfer, FileThatShrinksDuringTheTransferFails) {
    const Bytes file = MakeFirmware("PXA1", "RK2", "123", 2000);
    const struct {
        const char* name;
        int shrinkFromPass;
    } rows[] = {
        {"before the checksum", 3},  // passes: scan, scan for the type, checksum
        {"after the checksum", 4},
    };
    for (const auto& row : rows) {
        MemorySource source(file);
        // MemorySource counts a pass at each Rewind. 3 makes the data end at the checksum pass,
        // and 4 leaves the checksum whole but cuts the data pass that follows it.
        source.shrinkFromPass = row.shrinkFromPass;
        source.shrinkTo = 900;
        ModelLink link(Receiver());
        EXPECT_FALSE(rcvupdate::Transfer(link, source, kRk2, 0, nullptr)) << row.name;
        EXPECT_FALSE(link.model.LastImageValid()) << row.name;
        EXPECT_EQ(FramesIn(link.written).back().type, kFinish) << row.name;
        // The offset from 0x100000 plus the length at offset 20 must stay within the 16 info bytes
        // and the 900 file bytes that remain.
        for (const auto& frame : DataFrames(link.written)) {
            EXPECT_LE(Le32(frame.bytes.data() + 16) - 0x100000u + Le32(frame.bytes.data() + 20), 16u + 900u)
                << row.name << ": no frame carries bytes the file no longer has";
        }
    }
}

}  // namespace
