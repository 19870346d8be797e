#pragma once
#include <cstdint>
#include <functional>
#include <vector>
#include <imgui.h>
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
struct PixelRect { int x = 0, y = 0, w = 0, h = 0; };
class SoftPainter {
public:
    using Lookup = std::function<const SoftTexture*(ImTextureID)>;
    explicit SoftPainter(ImDrawCallback blend_off);
    ~SoftPainter();
    std::vector<PixelRect> paint(const ImDrawData& dd, const SoftTarget& target, const Lookup& textures, bool full);
    void forget();
private:
    ImDrawCallback m_blend_off;
    bool m_full = true;
};
}
