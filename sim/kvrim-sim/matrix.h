// kvrim-sim matrix --stick DIR (--package FOLDER | --all-packages) [--model NAME ...] [--jobs N] [--max-time
// MS]
// [--report DIR] [--json] [--time-scale X]: runs the packages in automatic mode on a fresh simulated terminal
// of each model, several at a time, and prints a row per package and model: the lines that run, are skipped
// and refuse the package there, the flash regions written, the end message, whether the terminal switched off
// and how the run ended (by itself, at a screen that waits for a person, hung, crashed). --report writes the
// rows as an HTML page with the screens' pictures and the stick checker's findings.
#pragma once

namespace kvsim {

// `argc`/`argv` start with the word "matrix". Exit code 0 when every run ended by itself or at a screen that
// waits for a person, 2 for a bad command line, an unreadable stick or report folder, 1 when a run crashed,
// hung or could not be made (its row says so; the other rows are made all the same), 4 when a run wrote
// outside an operation's part of the flash.
int RunMatrix(int argc, char** argv);

}  // namespace kvsim
