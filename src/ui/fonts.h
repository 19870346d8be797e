#pragma once
// The fonts: the system's files, the embedded ones, the families baked into
// the toolkit's atlas, and the renderer's four text fonts. UI thread only,
// except where a declaration says otherwise.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace render {
class OutlineFont;
}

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

// A font file mapped read-only. Its pages come from the file as they are
// read, and release_pages hands them back once a bake is done: the next read
// takes them from the file again, so a hidden program does not carry every
// fallback font (megabytes for CJK) it baked once.
class FontFile {
public:
    static std::shared_ptr<const FontFile> map(const std::string& path);  // none when unreadable or empty
    ~FontFile();
    FontFile(const FontFile&) = delete;
    FontFile& operator=(const FontFile&) = delete;
    const std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const std::uint8_t* begin() const { return m_data; }
    const std::uint8_t* end() const { return m_data + m_size; }
    void release_pages() const;

private:
    FontFile(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    const std::uint8_t* m_data;
    std::size_t m_size;
};
using FontBytes = std::shared_ptr<const FontFile>;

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

}  // namespace ui
