#pragma once
// The two colour sets of the look and the colours outside them. Every
// colour given to the painter is premultiplied; the gui layer turns draw
// lists back into straight alpha once, before rendering. UI thread only.

#include <cstdint>

#include <imgui.h>

#include "render/rgba.h"

namespace ui {

// The colour as the toolkit takes it: packed, or as four floats.
constexpr ImU32 u32(Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }
inline ImVec4 vec4(Rgba c) { return ImVec4(c.r / 255.f, c.g / 255.f, c.b / 255.f, c.a / 255.f); }
constexpr Rgba rgb(std::uint32_t hex) { return {std::uint8_t(hex >> 16), std::uint8_t(hex >> 8), std::uint8_t(hex), 255}; }
// Premultiplied grey-scale or black/white at an alpha: (v·a/255, ..., a).
constexpr Rgba white_alpha(std::uint8_t a) { return {a, a, a, a}; }
constexpr Rgba black_alpha(std::uint8_t a) { return {0, 0, 0, a}; }
// The colour with its coverage scaled by alpha/255 (premultiplied, so all four channels).
Rgba fade(Rgba c, std::uint8_t alpha);

// One colour set. Field order is the index order (0 to 19).
struct Palette {
    Rgba background;       //  0 window and panel fill, non-interactive widgets
    Rgba surface;          //  1 idle widgets and buttons
    Rgba border;           //  2 outline of idle widgets, windows, text fields
    Rgba text;             //  3
    Rgba weak_text;        //  4 secondary lines, idle and disabled icons
    Rgba accent;           //  5 gold: pressed outline, selection outline
    Rgba accent_text;      //  6 links, selected tabs and toggles, warnings
    Rgba accent_border;    //  7 hovered outline, primary buttons
    Rgba gradient_top;     //  8 primary buttons
    Rgba gradient_bottom;  //  9
    Rgba accent_glow;      // 10 soft shadow under primary buttons (translucent)
    Rgba ink_on_accent;    // 11 text and marks on gold
    Rgba hover_fill;       // 12
    Rgba green;            // 13 status dot
    Rgba faint_fill;       // 14
    Rgba field_fill;       // 15 text field background
    Rgba strong_icon;      // 16 painted icon buttons, unselected tabs
    Rgba accent_wash;      // 17 selection, pressed widgets, selected tab (translucent)
    Rgba canvas_backdrop;  // 18 behind the editor's picture
    Rgba border_2;         // 19 second border tone
    bool dark = false;

    static constexpr int kCount = 20;
    Rgba at(int index) const;  // 0..19; out of range gives transparent
};

extern const Palette kLightPalette;
extern const Palette kDarkPalette;

inline constexpr Rgba kErrorColour = rgb(0xe5484d);
inline constexpr Rgba kGoldDark = rgb(0xd4af37);   // accent button fill, logo in the dark look
inline constexpr Rgba kGoldLight = rgb(0xc49a2c);  // logo in the light look
inline constexpr Rgba kInk = rgb(0x1c1504);

// The palette of the toolkit look in force in the current context.
const Palette& palette();
// Whether the current context's look is the dark one.
bool look_is_dark();

}  // namespace ui
