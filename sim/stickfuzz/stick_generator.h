// Generates an install stick from a seed: one to three packages whose [command] lines are drawn from every
// word of the installer's command table, with valid, borderline and broken words, and the files they name.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace stickfuzz {

struct GeneratedStick {
    std::vector<std::string> packages;  // package folder names, in the order they were made
    std::string autoPackage;            // the package the run starts with -auto:
    std::string model;                  // the profile name the run uses
    uint64_t seed = 0;                  // the seed it was made from; also draws the answers to message boxes
    std::vector<std::string> variants;  // the language and identification files' variants, when not the usual
};

// Writes the stick into `stickDir` (made empty first). The language file's texts are markers `{text_x}`
// (followed by the placeholders of the example stick's text) so that a transcript tells which texts were
// shown. `models` is the set to draw the model from.
GeneratedStick GenerateStick(uint64_t seed, const std::string& stickDir,
                             const std::vector<std::string>& models);

}  // namespace stickfuzz
