// The worker thread of the receiver update program: finds the firmware file and the receiver, runs the update
// and reports every step to the main window.
#pragma once

namespace rcvtool {

void UpdateWorker();
// Runs the update on the port with a baud search; false (and the error reported) when it failed.
bool RunUpdate(int port);
void ProgressCallback(int stage, int percent);

}  // namespace rcvtool
