// Marks the classes and functions that the base library offers to the terminal's programs.
#pragma once

#define KVBASE_API __attribute__((visibility("default")))
