#pragma once
// A line of text a mask has to hide, and what OCR (tesseract) reads of a
// picture: for the tests of the Hide tool and the AI's masks.

#include <algorithm>
#include <string>

#include "fixtures.h"
#include "png_io.h"
#include "support/ocr.h"
#include "support/process.h"
#include "support/settings_env.h"

namespace render_test {

inline constexpr const char* kSecret = "Secret: 4111-1111";

struct SecretLine {
    Image picture;            // black text on white
    render::EffectRect ink;   // the text's dark pixels
};

// The secret in black on white, `px` pixels high, with room around it.
inline SecretLine secret_line(float px) {
    const Image white = solid(std::uint32_t(px * 14), std::uint32_t(px * 4), {255, 255, 255, 255});
    Style s;
    s.line = {0, 0, 0, 255};
    s.thickness = 0;
    s.font_pt = px * 72.f / 96.f;
    const geom::PointF far{float(white.width), float(white.height)};
    SecretLine l{*flatten(white, {make(shape::Text{kSecret}, {0, 0}, far, s)}), {INT32_MAX, INT32_MAX, -1, -1}};
    for (int y = 0; y < int(l.picture.height); ++y)
        for (int x = 0; x < int(l.picture.width); ++x)
            if (l.picture.row(std::uint32_t(y))[x * 4] < 128) {
                l.ink.x0 = std::min(l.ink.x0, x), l.ink.y0 = std::min(l.ink.y0, y);
                l.ink.x1 = std::max(l.ink.x1, x + 1), l.ink.y1 = std::max(l.ink.y1, y + 1);
            }
    return l;
}

// The words OCR reads of the picture, lower case, one space after each.
inline std::string ocr_text(const Image& picture) {
    TempHome home;
    const auto file = home.root / "picture.png";
    if (!write_png(file.string(), picture)) return "(not written)";
    return testsupport::joined(testsupport::read_picture_words(file, home.root, testsupport::current_env()));
}

// True when the words hold anything of the secret: a word of it, or two of
// its digits in a row.
inline bool shows_secret(const std::string& words) {
    if (words.find("secret") != std::string::npos || words.find("4111") != std::string::npos ||
        words.find("1111") != std::string::npos)
        return true;
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
        if (std::isdigit((unsigned char)words[i]) && std::isdigit((unsigned char)words[i + 1])) return true;
    return false;
}

}  // namespace render_test
