#include "platform/devices.h"

#include <mutex>

namespace ce {

namespace {

// The worker runs one operation at a time; the flash may be asked from another thread.
std::mutex operationMutex;
WString runningOperation;

}  // namespace

FlashOperationMarker::FlashOperationMarker(WStringView operation) {
    std::lock_guard<std::mutex> lock(operationMutex);
    runningOperation.assign(operation);
}

FlashOperationMarker::~FlashOperationMarker() {
    std::lock_guard<std::mutex> lock(operationMutex);
    runningOperation.clear();
}

WString RunningFlashOperation() {
    std::lock_guard<std::mutex> lock(operationMutex);
    return runningOperation;
}

}  // namespace ce
