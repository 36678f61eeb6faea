// How kvrim-pkgcheck prints a stick report: text for people, JSON for tools, and the run plan that
// kvrim-sim matrix reads (the test keys of each model and what each line of one package does there).
#pragma once
#include <ostream>
#include <string>

#include "sim/pkgcheck/stick_check.h"

namespace pkgcheck {

void PrintText(const StickReport& report, std::ostream& out);
void PrintJson(const StickReport& report, std::ostream& out);
// "prompt TEXT" (the key prompt's first line), "model NAME PROFILE keys K1 K2 K3" (or "keys -"), then "line
// NAME NUMBER STATUS" for the package folder's lines.
void PrintPlan(const StickReport& report, const std::string& packageFolder, std::ostream& out);

}  // namespace pkgcheck
