#pragma once
// Paints the toolkit's draw data into a window's own pixels, without GL, to
// the result the GL backend gives: straight vertex colours, source-alpha
// blending (or replacing after the `blend_off` callback), nearest or
// bilinear texels, pixel centres at +0.5 and a fixed fill rule. Between two
// frames only the tiles whose primitives differ are painted again.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <imgui.h>

#include "geom/geom.h"

namespace gui::detail {

// A texture the painter samples: straight RGBA rows, or one alpha byte a texel
// (the font atlas: white with that alpha).
struct SoftTexture {
    std::uint32_t width = 0, height = 0;
    const std::uint8_t* pixels = nullptr;
    std::uint32_t stride = 0;        // bytes per row
    bool alpha_only = false;         // one byte a texel
    bool nearest = true;             // false: bilinear, as GL_LINEAR with clamp to edge
    std::uint64_t generation = 0;    // changes whenever its pixels change
};

// A window's pixels: 32 bits a pixel, 0xXXRRGGBB as a native uint32 (an X11 24-bit surface).
struct SoftTarget {
    std::uint8_t* pixels = nullptr;
    int width = 0, height = 0;
    int pitch = 0;                   // bytes per row
};

class SoftPainter {
public:
    using Lookup = std::function<const SoftTexture*(ImTextureID)>;
    // `blend_off`: the draw callback after which primitives replace what is
    // under them, until ImDrawCallback_ResetRenderState.
    explicit SoftPainter(ImDrawCallback blend_off);
    ~SoftPainter();
    SoftPainter(const SoftPainter&) = delete;
    SoftPainter& operator=(const SoftPainter&) = delete;
    // Paints `dd` into `target` (cleared to opaque black first where painted).
    // Only what differs from the frame this painter painted last is painted,
    // unless `full`, or the target's size changed. Returns the rectangles painted
    // (what must be sent to the window); empty when nothing changed. A texture
    // the lookup does not know (nullptr) is drawn as opaque white texels.
    std::vector<geom::PixelRect> paint(const ImDrawData& dd, const SoftTarget& target, const Lookup& textures, bool full);
    void forget();                   // the next paint is full

private:
    struct State;
    std::unique_ptr<State> m;
};

}  // namespace gui::detail
