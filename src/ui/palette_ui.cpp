// The two colour sets. Entries 10 and 17 are translucent and stored
// premultiplied (their bytes are the accent times their alpha); read as
// straight alpha they would draw a grey-brown smudge instead of a gold wash.

#include <imgui.h>

#include "ui/palette.h"

namespace ui {
namespace {

constexpr Rgba pm(std::uint32_t hex_rgba) {
    return {std::uint8_t(hex_rgba >> 24), std::uint8_t(hex_rgba >> 16), std::uint8_t(hex_rgba >> 8),
            std::uint8_t(hex_rgba)};
}

}  // namespace

const Palette kLightPalette = {
    rgb(0xf5f4f0), rgb(0xffffff), rgb(0xe2dfd7), rgb(0x16171a), rgb(0x5e626a),
    rgb(0xc49a2c), rgb(0x8a6a0f), rgb(0xb08a22), rgb(0xedcf72), rgb(0xcda238),
    pm(0x2c230940), rgb(0x1c1504), rgb(0xf1efe9), rgb(0x1f8a57), rgb(0xffffff),
    rgb(0xffffff), rgb(0x16171a), pm(0x20190729), rgb(0xeceae4), rgb(0xd9d6ce),
    false,
};

const Palette kDarkPalette = {
    rgb(0x0e0f12), rgb(0x17191e), rgb(0x262a31), rgb(0xeeeef0), rgb(0x9ba1ab),
    rgb(0xd4af37), rgb(0xe2c15a), rgb(0xb8912a), rgb(0xeacb6a), rgb(0xc99f33),
    pm(0x2f260c38), rgb(0x1c1504), rgb(0x23262d), rgb(0x4cc38a), rgb(0x13151a),
    rgb(0x15171c), rgb(0xc9cdd4), pm(0x1e190824), rgb(0x0b0c0f), rgb(0x1b1e24),
    true,
};

Rgba Palette::at(int index) const {
    static constexpr Rgba Palette::*kFields[kCount] = {
        &Palette::background, &Palette::surface, &Palette::border, &Palette::text,
        &Palette::weak_text, &Palette::accent, &Palette::accent_text, &Palette::accent_border,
        &Palette::gradient_top, &Palette::gradient_bottom, &Palette::accent_glow, &Palette::ink_on_accent,
        &Palette::hover_fill, &Palette::green, &Palette::faint_fill, &Palette::field_fill,
        &Palette::strong_icon, &Palette::accent_wash, &Palette::canvas_backdrop, &Palette::border_2,
    };
    if (index < 0 || index >= kCount) return {};
    return this->*kFields[index];
}

Rgba fade(Rgba c, std::uint8_t alpha) {
    auto f = [alpha](std::uint8_t v) { return std::uint8_t((v * alpha + 127) / 255); };
    return {f(c.r), f(c.g), f(c.b), f(c.a)};
}

bool look_is_dark() {
    // The look remembers its variant in its window fill: the dark set's is
    // near black, the light set's near white.
    if (!ImGui::GetCurrentContext()) return true;
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    return bg.x + bg.y + bg.z < 1.5f;
}

const Palette& palette() { return look_is_dark() ? kDarkPalette : kLightPalette; }

}  // namespace ui
