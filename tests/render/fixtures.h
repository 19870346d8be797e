#pragma once
// Pictures, fonts and element builders shared by the renderer's tests.

#include <array>
#include <memory>
#include <string>

#include "render/element.h"
#include "render/font.h"
#include "render/image.h"
#include "render/render.h"
#include "resources/resources.h"
#include "support/picture.h"

namespace render_test {

using Fonts = std::array<std::shared_ptr<const render::OutlineFont>, 4>;

inline const Fonts& inter_fonts() {
    static const Fonts fonts = [] {
        Fonts f;
        const char* names[4] = {"Inter-Regular.otf", "Inter-Bold.otf", "Inter-Italic.otf", "Inter-BoldItalic.otf"};
        for (int i = 0; i < 4; ++i) {
            auto font = render::OutlineFont::from_bytes(resources::find(names[i]));
            if (font) f[std::size_t(i)] = *font;
        }
        return f;
    }();
    return fonts;
}

// An opaque picture with smooth colour ramps and a few hard edges, so that
// blurs, greys and magnifiers show.
inline Image pattern(std::uint32_t w, std::uint32_t h) {
    return testsupport::picture(w, h, [&](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        const bool stripe = ((x / 10) + (y / 10)) % 2 == 0;
        p[0] = std::uint8_t(x * 255 / (w ? w : 1));
        p[1] = std::uint8_t(y * 255 / (h ? h : 1));
        p[2] = stripe ? 220 : 60;
        p[3] = 255;
    });
}

inline Image solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> straight) {
    Image img(w, h);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4)
        for (int c = 0; c < 4; ++c) img.pixels[i + std::size_t(c)] = straight[std::size_t(c)];
    return img;
}

// Built in place: moving a whole Shape variant trips a false uninitialised
// warning of g++ 12 in the sanitizer build.
template <typename S>
Element make(S shape, geom::PointF a, geom::PointF b, Style style = {}) {
    Element e;
    e.shape.template emplace<S>(std::move(shape));
    e.a = a;
    e.b = b;
    e.style = style;
    return e;
}

inline SharedImage flatten(const Image& picture, std::vector<Element> elements, const Fonts& fonts = inter_fonts()) {
    render::RenderDoc doc{share(picture), std::move(elements), fonts};
    return render::flatten(doc);
}

inline int max_diff(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height) return 256;
    int worst = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return worst;
}

}  // namespace render_test
