#pragma once
// The fonts baked into the toolkit's atlas: the embedded ones and the
// families (the system's files and the renderer's four text fonts are in
// ui/system_fonts.h). UI thread only, except where a declaration says
// otherwise.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "ui/system_fonts.h"

namespace ui {

enum class FontFamily : std::uint8_t {
    Proportional = 0,  // the toolkit's default family
    Bold = 1,
    Heading = 2,
    Drawn = 3,
    Inter = 4,
    InterSemiBold = 5,
    SpaceGrotesk = 6,
    Monospace = 7,
};
inline constexpr int kFontFamilyCount = 8;

enum class TextStyle : std::uint8_t { Small = 0, Body = 1, Button = 2, Heading = 3, Monospace = 4 };

struct FontSpec {
    FontFamily family = FontFamily::Proportional;
    float size = 13.5f;  // points
};
FontSpec text_style(TextStyle style);  // small Inter 12, body Inter 13.5, ...

struct FontData {
    std::span<const std::uint8_t> bytes;
    int face_index = 0;  // within a font collection
};

// Named font data and families, before they are baked into the atlas. The
// atlas reads the bytes and the glyph ranges in place: keep the definitions
// alive as long as the atlas is rebuilt from them.
struct FontDefinitions {
    std::map<std::string, FontData> data;
    std::array<std::vector<std::string>, kFontFamilyCount> families;  // data names, tried in order
    std::vector<std::string> default_proportional;  // fallback fonts ending every family
    std::vector<FontBytes> owned;                    // bytes read for the definitions
    std::vector<ImWchar> glyph_ranges;               // pairs, zero-terminated
};

// Adds `bytes` under `name` when present; true when added.
bool add_font_data(FontDefinitions& defs, const std::string& name, const FontBytes& bytes);

// The definitions of the program: system fonts, the three embedded fonts and
// the seven families, each ending with the fallback fonts that cover what
// Inter lacks among the characters the program shows (the message catalogs
// embedded as i18n/*.txt plus a fixed set of symbols).
FontDefinitions register_fonts();

// Bakes every family at every size the program uses (plus `extra` sizes)
// into `atlas` at `pixels_per_point`, so text stays crisp on high-density
// screens. Clears what the atlas held. Call outside a frame, then let the
// gui layer rebuild the atlas texture. False when the atlas could not be built.
bool bake_fonts(ImFontAtlas* atlas, const FontDefinitions& defs, float pixels_per_point,
                std::span<const FontSpec> extra = {});

// Whether the current context's atlas holds fonts baked for `pixels_per_point`
// (false when it holds none): call before a frame, bake when false.
bool fonts_baked_for(float pixels_per_point);

// The baked font of that family nearest to `size` (exact when it was baked),
// from the current context's atlas; the atlas's first font when nothing of
// that family was baked.
ImFont* font(FontFamily family, float size);
ImFont* font(TextStyle style);

}  // namespace ui
