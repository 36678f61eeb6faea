// How kvrim-pkgcheck prints a stick report: text for people, JSON for tools, and the run plan that
// kvrim-sim matrix reads (the test keys of each model, what each line of the packages does there, and the
// findings by model).
#pragma once
#include <ostream>
#include <string>

#include "sim/pkgcheck/stick_check.h"

namespace pkgcheck {

// TEXT as a JSON string, quotes and control characters escaped.
std::string JsonString(const std::string& text);

void PrintText(const StickReport& report, std::ostream& out);
void PrintJson(const StickReport& report, std::ostream& out);
// The package folder that stands for every package of the stick in a run plan.
constexpr char kAllPackages[] = "*";
// Tab-separated lines: "prompt TEXT" (the key prompt's first line), "package FOLDER" for each package planned
// (in the order of the installer's list), "model NAME PROFILE K1 K2 K3" (or "-" for the keys), "line FOLDER
// MODEL NUMBER STATUS" for the package lines, and "problem MODEL FILE TEXT" for each finding of the check
// that concerns the model (FILE: the stick file it is in).
void PrintPlan(const StickReport& report, const std::string& packageFolder, std::ostream& out);

}  // namespace pkgcheck
