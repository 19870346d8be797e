#pragma once
// Palette reduction for GIF: a picture of at most 256 colours keeps them
// exactly; any other gets a NeuQuant (Kohonen network) palette learnt from
// every 30th pixel, the fastest setting.

#include <array>
#include <cstdint>
#include <vector>

#include "render/image.h"

namespace output {

struct Palette256 {
    int count = 0;                                   // 1-256 entries used
    std::array<std::array<std::uint8_t, 3>, 256> rgb{};
    bool exact = false;                              // every colour of the picture is an entry
};

Palette256 build_palette(const Image& image);
// One palette index a pixel (alpha ignored).
std::vector<std::uint8_t> map_to_palette(const Image& image, const Palette256& palette);

}  // namespace output
