// The library's one entry: file, port, connect, identify, transfer.
#include "rcvupdate/vexa_update.h"

#include <exception>

#include "platform/clock.h"
#include "platform/format.h"
#include "rcvupdate/boot_transfer.h"
#include "rcvupdate/byte_source.h"
#include "rcvupdate/serial_link.h"

namespace {

constexpr uint32_t kOpenRate = 19200;
constexpr uint32_t kConnectTimeoutMs = 10000;
constexpr uint32_t kSettleMs = 2000;  // lets the receiver start its new firmware before the port closes

// Steps of one update; the port and the file are closed on every return.
int RunUpdate(uint32_t port, uint32_t baud, const char* firmwarePath, int mode,
              VexaProgressCallback progress) {
    using namespace rcvupdate;
    if (mode != 1 && mode != 2) return kVexaBadMode;
    FileByteSource firmware;
    if (!firmware.Open(firmwarePath)) return kVexaFileError;
    ComPort link;
    if (link.Open(ce::Format(u"COM%u:", port), kOpenRate) != kLinkOk) return kVexaPortError;
    const bool connected = baud != 0 ? Connect(link, baud, kConnectTimeoutMs) : SearchBaud(link);
    if (!connected) return kVexaNoReceiver;
    const ReceiverCode receiver = Identify(link);
    if (receiver == kUnknownReceiver) return kVexaNoReceiver;
    const bool transferred = Transfer(link, firmware, receiver, mode - 1, progress);
    ce::Sleep(kSettleMs);
    link.Close();
    return transferred ? kVexaSuccess : kVexaTransferFailed;
}

}  // namespace

extern "C" int VexaFwUpdate(uint32_t port, uint32_t baud, const char* firmwarePath, int mode,
                            VexaProgressCallback progress) {
    try {
        return RunUpdate(port, baud, firmwarePath, mode, progress);
    } catch (const std::exception&) {
        return kVexaTransferFailed;  // out of memory: nothing of the update can be trusted
    }
}
