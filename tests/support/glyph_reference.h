#pragma once
// Reference glyphs for the tests of text in other scripts, made without the
// program's own lookup: the face the system's fc-match names for a
// character, rasterised by FreeType alone.

#include <cstdint>
#include <optional>
#include <string>

namespace testsupport {

struct FaceFile {
    std::string path;
    int index = 0;
};

// The face fc-match picks for sans-serif text holding `c`; none when it
// names none.
std::optional<FaceFile> face_holding(char32_t c);

// The ink of one glyph: its coverage summed (a fully covered pixel counts
// 1) and the size of its coverage's bounding box in pixels.
struct Ink {
    double coverage = 0;
    int width = 0, height = 0;
};

// The glyph of `c` in `face` at `px` pixels from ascent to descent (the
// renderer's size), unhinted, measured as ink_of measures; none when the
// face lacks it.
std::optional<Ink> reference_ink(const FaceFile& face, char32_t c, float px);

// The ink of white text on black: the red channel of every pixel (straight
// RGBA, width × height) as coverage, the box of every pixel above `floor`.
Ink ink_of(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::uint8_t floor = 16);

}  // namespace testsupport
