// kvrim-pkgcheck --commands: the command words of a [command] line in the order the installer tries them,
// grouped by family, each with the words it takes, the models it runs on and what it does (Markdown, the
// command part of docs/sticks.md).
#pragma once
#include <ostream>

namespace pkgcheck {

// False when a word of the command table has no reference entry (it is still listed).
bool PrintCommandReference(std::ostream& out);

}  // namespace pkgcheck
