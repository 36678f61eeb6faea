// The model matrix as a static HTML page that opens from the file system: one file, index.html, and the
// pictures of the screens beside it in pictures/. No script, no file from elsewhere.
#pragma once
#include <string>
#include <vector>

#include "sim/kvrim-sim/matrix_run.h"

namespace kvsim {

// Creates the report folder when missing and makes sure that files can be written into it; the complaint
// when not.
std::string PrepareReportFolder(const std::string& folder);

// Writes index.html and the pictures of the runs into the folder, replacing files of the same names and
// leaving every other file alone; the complaint when it can't.
std::string WriteReport(const std::string& folder, const std::string& stick,
                        const std::vector<ModelRun>& runs);

}  // namespace kvsim
