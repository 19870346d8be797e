/*
 * Finds a font file for a character through fc-match and renders the character with FreeType,
 * which gives a measure to hold other renderings against. The path and face index from
 * face_holding are what reference_ink takes, and reference_ink passes its bitmap through ink_of,
 * so that both kinds of picture are measured by one rule.
 */
#include "support/glyph_reference.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>


namespace testsupport {

std::optional<FaceFile> face_holding(char32_t c) {
    char pattern[64];
    std::snprintf(pattern, sizeof pattern, "sans-serif:scalable=true:charset=%x", unsigned(c));
    std::string out;
    if (FILE* p = popen(("fc-match -f '%{file}\\n%{index}' '" + std::string(pattern) + "'").c_str(), "r")) {
        char buf[512];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    // The format prints path and index on two lines, so "/f/a.ttc\n2" gives that path and face 2.
    // An empty path counts as no match.
    const std::size_t nl = out.find('\n');
    if (nl == std::string::npos || nl == 0) return std::nullopt;
    return FaceFile{out.substr(0, nl), std::atoi(out.c_str() + nl + 1)};
}

std::optional<Ink> reference_ink(const FaceFile& file, char32_t c, float px) {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return std::nullopt;
    std::optional<Ink> out;
    FT_Face face = nullptr;
    if (FT_New_Face(lib, file.path.c_str(), file.index, &face) == 0) {
        // Sizes are in 1/64 pixel, so 20 px becomes 1280. REAL_DIM fits ascender minus descender
        // to that height, and the zero width follows the same scale.
        FT_Size_RequestRec req{FT_SIZE_REQUEST_TYPE_REAL_DIM, 0, FT_Long(px * 64), 0, 0};
        // Index 0 is the face's missing-glyph box, which would otherwise be measured as if it were
        // the character.
        if (FT_Get_Char_Index(face, c) != 0 && FT_Request_Size(face, &req) == 0 &&
            FT_Load_Char(face, c, FT_LOAD_NO_HINTING | FT_LOAD_RENDER) == 0) {
            // As ink_of measures it: a grey picture with the glyph's coverage.
            const FT_Bitmap& bm = face->glyph->bitmap;
            std::vector<std::uint8_t> rgba(std::size_t(bm.width) * bm.rows * 4, 0);
            for (unsigned y = 0; y < bm.rows; ++y)
                for (unsigned x = 0; x < bm.width; ++x)
                    rgba[(std::size_t(y) * bm.width + x) * 4] = bm.buffer[std::size_t(y) * std::size_t(bm.pitch) + x];
            const Ink ink = ink_of(rgba.data(), bm.width, bm.rows);
            out = ink;
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
    return out;
}

Ink ink_of(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::uint8_t floor) {
    Ink ink;
    // The box starts inside out, so the first pixel above the floor sets all four edges, and x1
    // stays -1 when there is none.
    int x0 = int(width), y0 = int(height), x1 = -1, y1 = -1;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t r = rgba[(std::size_t(y) * width + x) * 4];
            // Faint pixels at or below the floor still add to the coverage; they are only kept out
            // of the box.
            ink.coverage += r / 255.0;
            if (r <= floor) continue;
            x0 = std::min(x0, int(x)), y0 = std::min(y0, int(y)), x1 = std::max(x1, int(x)), y1 = std::max(y1, int(y));
        }
    // Both edges are inclusive: columns 3 to 5 make a width of 3.
    if (x1 >= 0) ink.width = x1 - x0 + 1, ink.height = y1 - y0 + 1;
    return ink;
}

}  // namespace testsupport
