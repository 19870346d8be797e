#pragma once
// The program's one colour value: 8-bit r, g, b, a with the alpha
// premultiplied (no channel above a). The renderer burns it into pictures
// and the look paints with it; the toolkit's forms are in ui/palette.h.

#include <cstdint>

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend constexpr bool operator==(const Rgba&, const Rgba&) = default;
};
