// kvrim-sim matrix --stick DIR --package FOLDER [--model NAME ...] [--json] [--time-scale X]: runs one
// package in automatic mode on a fresh simulated terminal of each model and prints a row per model: the lines
// that run and that are skipped there, the flash regions written, the end message, whether the terminal
// switched off and the flash faults of the run.
#pragma once

namespace kvsim {

// `argc`/`argv` start with the word "matrix". Exit code 0 when every model ran, 2 for a bad command line or
// an unreadable stick, 1 when a run could not be made, 4 when a run wrote outside an operation's part of the
// flash.
int RunMatrix(int argc, char** argv);

}  // namespace kvsim
