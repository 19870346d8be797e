// Stand-in until the painter lands: paints the whole target grey.
#include "gui/soft_paint.h"
#include <cstring>
namespace gui::detail {
SoftPainter::SoftPainter(ImDrawCallback blend_off) : m_blend_off(blend_off) {}
SoftPainter::~SoftPainter() = default;
void SoftPainter::forget() { m_full = true; }
std::vector<PixelRect> SoftPainter::paint(const ImDrawData&, const SoftTarget& t, const Lookup&, bool full) {
    if (!full && !m_full) return {};
    m_full = false;
    for (int y = 0; y < t.height; ++y) std::memset(t.pixels + std::size_t(y) * t.pitch, 0x40, std::size_t(t.width) * 4);
    return {PixelRect{0, 0, t.width, t.height}};
}
}
