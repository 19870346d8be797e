#pragma once
// The look of the program: the two colour sets, the theme handed to the
// toolkit, the fonts, the widget helpers every screen shares and the painted
// icons. UI thread only, except where a declaration says otherwise.
//
// Every colour given to the painter here is premultiplied; the gui layer
// turns draw lists back into straight alpha once, before rendering.
//
// [SECTION] Colours and palettes
// [SECTION] Theme
// [SECTION] Fonts
// [SECTION] Widget helpers
// [SECTION] Icons

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "settings/settings.h"

namespace render {
class OutlineFont;
}

namespace ui {

// [SECTION] Colours and palettes ---------------------------------------------

// 8-bit RGBA, premultiplied alpha.
struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    constexpr bool operator==(const Rgba&) const = default;
    constexpr ImU32 u32() const { return IM_COL32(r, g, b, a); }
    ImVec4 vec4() const { return ImVec4(r / 255.f, g / 255.f, b / 255.f, a / 255.f); }
};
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

// [SECTION] Theme ------------------------------------------------------------

// Installs the look for `theme` in `ctx` (System: dark unless
// `desktop_prefers_dark` is false). Takes effect at the next frame; fonts are
// not touched. Call it once per toolkit context that should wear the look.
void apply_theme(ImGuiContext* ctx, Theme theme, bool desktop_prefers_dark);

enum class ColorScheme : std::uint8_t { NoPreference = 0, PreferDark = 1, PreferLight = 2 };

// The desktop's colour-scheme setting read from the settings portal on the
// session bus. Waits at most `timeout` (the read then carries on, detached,
// and its answer is dropped); none when there is no bus, no portal, no such
// setting or no answer in time. Any thread.
std::optional<ColorScheme> read_desktop_color_scheme(std::chrono::milliseconds timeout = std::chrono::milliseconds(250));
// Same, on the bus at `address` (a D-Bus address); for tests.
std::optional<ColorScheme> read_desktop_color_scheme_at(const std::string& address, std::chrono::milliseconds timeout);
// Dark unless the desktop reports a light preference.
bool desktop_prefers_dark(std::chrono::milliseconds timeout = std::chrono::milliseconds(250));

// The theme of a --screenshot run from the value of ORVANTA_THEME (null when
// unset): Light when it is valid UTF-8 that, trimmed of white space, equals
// "light" in any ASCII case; otherwise Dark.
Theme screenshot_theme(const char* env_value);

// [SECTION] Fonts ------------------------------------------------------------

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

using FontBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// The system's font files, read once per process: regular, bold, italic, bold
// italic, interface, bold interface. Any may be absent.
struct SystemFonts {
    FontBytes regular, bold, italic, bold_italic, interface, bold_interface;
};
// Searches on the first call only; later calls (any thread) return the same
// record. Concurrent first callers wait for the one search.
const SystemFonts& locate_fonts();
// The same search in `folders` instead of the fixed list, every call; for tests.
SystemFonts locate_fonts_in(std::span<const std::string> folders);

// The bytes of the first of `candidates` (with the Arial alternatives added
// after them) found whole in the fixed font folders; names before folders.
FontBytes find_system_font(std::span<const std::string_view> candidates);
// Same, searching `folders` instead of the fixed list; for tests.
FontBytes find_system_font_in(std::span<const std::string_view> candidates, std::span<const std::string> folders);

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

using TextFonts = std::array<std::shared_ptr<const render::OutlineFont>, 4>;
// The four text fonts of the renderer (regular, bold, italic, bold italic),
// parsed from `fonts`: a style whose file is missing or does not parse takes
// the regular font, so its text is still drawn (nothing without a regular).
TextFonts text_fonts_from(const SystemFonts& fonts);
// text_fonts_from(locate_fonts()), parsed once.
TextFonts text_fonts();

// [SECTION] Widget helpers ---------------------------------------------------

// What a helper's area did this frame.
struct Response {
    bool clicked = false;
    bool hovered = false;
    bool pressed = false;  // held down this frame
    ImVec2 min, max;       // screen rectangle, points
};

// A painter for `painted_icon_button`: draw list, target square, colour.
using IconPainter = std::function<void(ImDrawList*, ImVec2 min, ImVec2 max, Rgba colour)>;

// Height of interactive widgets.
inline constexpr float kInteractHeight = 34.f;

Response accent_button(const char* label);
// Quiet: the plain surface look; otherwise the primary gradient look.
// Drawn faded and giving no click inside ImGui::BeginDisabled.
Response pill_button(const char* label, bool quiet, float height, float padding);
// Hover looks, presses and clicks only when enabled.
Response painted_icon_button(const Palette& pal, bool enabled, const IconPainter& painter, const char* id = "##painted");
Response icon_button(std::uint8_t kind, const char* tooltip);
Response icon_toggle_button(std::uint8_t kind, const char* tooltip, bool selected);
Response tab_button(const char* label, bool selected);
Response link_button(const char* label);
Response toolbar_button(Rgba fill, Rgba label_colour, ImVec2 min, ImVec2 max, const char* label);
struct TextFieldOptions {
    const char* hint = nullptr;  // shown while the text is empty
    int rows = 1;                // more than 1: multi-line, that many rows high
    bool password = false;       // masked
    bool* caret_to_end = nullptr;  // when set and true: the caret goes to the end, then it is cleared
};
// A text field over `text`; true when the text changed. Its text area is
// text_field_inner_width(width) wide, plus an inner margin of 12 each side.
bool text_field(const char* id, std::string& text, bool monospace, float width, const TextFieldOptions& opts = {});
float text_field_inner_width(float width);  // max(width − 26, 24)
// Width pill_button gives `label` with `padding` on each side.
float pill_button_width(const char* label, bool quiet, float padding);

// The hover text of the last item, also while it is disabled: plain text
// (never a format), wrapped at the toolkit's tooltip width.
void hover_text(const char* text);

// One line of outside text in `f` at `pos`, at most `width` wide: cut at a
// character with "…" when it is longer, line breaks and tabs drawn as
// spaces. Allocates nothing. Returns the width drawn.
float single_line_text(ImDrawList* dl, ImFont* f, ImVec2 pos, float width, Rgba colour, const char* text,
                       const char* text_end = nullptr);
// The width single_line_text would draw.
float single_line_width(ImFont* f, float width, const char* text, const char* text_end = nullptr);

// Drag-value number fields whose dragged and typed values both stay inside
// [lo, hi]; true when the value changed. `format` is the toolkit's number
// format (a constant of the program, never outside text).
bool drag_int_field(const char* id, int& value, float speed, int lo, int hi, const char* format, float width);
bool drag_float_field(const char* id, float& value, float speed, float lo, float hi, const char* format, float width);

void section_header(const char* title, const char* subtitle);
void property_heading(Rgba colour, const char* text);
void logo_mark();
void rounded_rect_shape(ImDrawList* dl, ImVec2 min, ImVec2 max, float radius, const Palette& pal);

// Outline of the gradient rounded rectangle: 28 points, 7 per corner.
std::array<ImVec2, 28> rounded_rect_outline(ImVec2 min, ImVec2 max, float radius);
// The gradient colour at height y of [top, top + height].
Rgba gradient_at(const Palette& pal, float y, float top, float height);

// A panel with every helper and every icon at two sizes, filling the
// current window; for looking at the look (and its golden pictures).
struct LookPanel {
    std::string plain = "Text field", mono = "~/Pictures/Orvanta", empty;
    void draw();
};

// [SECTION] Icons ------------------------------------------------------------

enum class IconKind : std::uint8_t {
    Region = 0, Window = 1, Screen = 2, AllScreens = 3, Sun = 4, Moon = 5, Sliders = 6,
    Enter = 7, Stop = 8, Copy = 9, Check = 10, Download = 11, Close = 12,
};
inline constexpr int kIconKindCount = 13;

// Draws icon `kind` into the square [min, max] (kinds above 12 draw 0).
void paint_icon(ImDrawList* dl, std::uint8_t kind, ImVec2 min, ImVec2 max, Rgba colour);
void paint_close_icon(ImDrawList* dl, ImVec2 min, ImVec2 max, Rgba colour);
void paint_header_icon(ImDrawList* dl, ImVec2 min, ImVec2 max, Rgba colour);

// Stroke width of paint_icon for a target width.
float icon_stroke_width(float width, Rgba colour);
// 17 points of the arc from `start` to `end` around `centre`.
std::array<ImVec2, 17> icon_arc(bool clockwise, ImVec2 centre, float radius, ImVec2 start, ImVec2 end);

}  // namespace ui
