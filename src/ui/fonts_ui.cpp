// Font families baked into the toolkit's atlas. The toolkit has no families
// of its own, so each family × size becomes one atlas font whose sources are
// merged in family order: the first source holding a character wins, which
// is the "try them in order for every character" rule.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <imgui.h>

#include "render/font.h"
#include <imgui_freetype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "gui/gui.h"
#include "render/display_form.h"
#include "render/fallback_faces.h"
#include "render/font_lookup.h"
#include "resources/resources.h"
#include "ui/fonts.h"

namespace ui {
namespace {

// Turns font files into the atlas fonts that the screens draw with. register_fonts gathers the
// bytes, works out which characters are needed and gives each family an ordered list of sources.
// bake_fonts rasterises those lists at a set of sizes for one pixel density, and font then looks
// up the nearest baked size. Baking and lookup meet only in the atlas: the font's name carries
// family and size, its Scale carries the density. The outline fonts for the renderer's text are
// parsed separately from the same located system files.
constexpr const char* kNamePrefix = "orv:";  // atlas font names: "orv:<family>:<size>"
// A marker in a family's source list, not a key of `data`: bake_fonts recognises it and adds the
// toolkit's built-in font instead of looking up bytes.
constexpr const char* kToolkitMono = "toolkit_mono";
// Each fallback is merged into nearly every family at every size, so this bounds how many sources
// one bake has to rasterise.
constexpr std::size_t kMaxFallbacks = 6;

// Sizes the program's screens use; anything else is asked for through `extra`.
constexpr FontSpec kBaked[] = {
    {FontFamily::Inter, 13.5f},  // first: the toolkit's default font
    {FontFamily::Inter, 11.f}, {FontFamily::Inter, 11.5f}, {FontFamily::Inter, 12.f},
    {FontFamily::Inter, 12.5f}, {FontFamily::Inter, 13.f}, {FontFamily::Inter, 15.f},
    {FontFamily::Inter, 16.f},
    {FontFamily::InterSemiBold, 11.f}, {FontFamily::InterSemiBold, 11.5f}, {FontFamily::InterSemiBold, 12.f}, {FontFamily::InterSemiBold, 12.5f},
    {FontFamily::InterSemiBold, 13.5f}, {FontFamily::InterSemiBold, 16.f},
    {FontFamily::InterSemiBold, 8.5f}, {FontFamily::InterSemiBold, 14.f},  // tool keys, editor title
    {FontFamily::SpaceGrotesk, 15.f}, {FontFamily::SpaceGrotesk, 16.f}, {FontFamily::SpaceGrotesk, 18.f},
    {FontFamily::SpaceGrotesk, 22.f},
    {FontFamily::SpaceGrotesk, 24.f},
    {FontFamily::Proportional, 13.5f}, {FontFamily::Bold, 13.5f}, {FontFamily::Heading, 13.5f},
    {FontFamily::Drawn, 13.5f},
    {FontFamily::Monospace, 11.5f}, {FontFamily::Monospace, 12.f}, {FontFamily::Monospace, 12.5f},
};

// Characters drawn besides the catalogs' own: Latin, punctuation and the
// symbols of the screens (arrows, check marks, bullets, keys), and the
// right-to-left letters of outside text (a file name, a model, an answer)
// with the joined forms their display form takes, which the catalogs alone
// leave out (the final form of a letter no catalog word ends with).
constexpr std::pair<char32_t, char32_t> kBaseRanges[] = {
    {0x0020, 0x007e}, {0x00a0, 0x017f}, {0x0590, 0x05ff}, {0x0600, 0x06ff}, {0xfe70, 0xfefc},
    {0x2000, 0x206f}, {0x20ac, 0x20ac}, {0x2122, 0x2122},
    {0x2190, 0x21ff}, {0x2212, 0x2212}, {0x2303, 0x2326}, {0x23ce, 0x23ce}, {0x25a0, 0x25cf},
    {0x2713, 0x2717}, {0xfffd, 0xfffd},
};

// Decodes leniently: a bad lead byte, a cut-off sequence or a wrong continuation byte costs one
// byte, and decoding resumes at the next.
void add_utf8_codepoints(std::span<const unsigned char> text, std::set<char32_t>& out) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = text[i];
        // The lead byte's high bits give the sequence length; 0 means a stray continuation byte or
        // an invalid lead.
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
        if (n == 0 || i + n > text.size()) {
            ++i;
            continue;
        }
        // Keeps the lead byte's payload bits; each continuation byte then adds six. For e2 82 ac:
        // 0x2, then 0x82, then 0x20ac, the euro sign.
        char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1f) : n == 3 ? (b & 0x0f) : (b & 0x07);
        bool ok = true;
        for (std::size_t k = 1; k < n; ++k) {
            if ((text[i + k] & 0xc0) != 0x80) ok = false;
            cp = (cp << 6) | (text[i + k] & 0x3f);
        }
        i += ok ? n : 1;
        // The atlas holds the basic plane only.
        if (ok && cp >= 0x20 && cp <= 0xffff && !(cp >= 0xd800 && cp <= 0xdfff)) out.insert(cp);
    }
}

// The set leaves the characters sorted and unique, which to_ranges relies on to join neighbours.
std::set<char32_t> shown_characters() {
    std::set<char32_t> cps;
    for (auto [lo, hi] : kBaseRanges)
        for (char32_t c = lo; c <= hi; ++c) cps.insert(c);
    for (const resources::Entry& e : resources::all()) {
        std::string_view name(e.name);
        if (!name.starts_with("i18n/") || !name.ends_with(".txt")) continue;
        add_utf8_codepoints({e.data, e.size}, cps);
        // Right-to-left catalogs are drawn in their display form: joined
        // letters are presentation forms the catalog itself never holds.
        const std::string_view text(reinterpret_cast<const char*>(e.data), e.size);
        if (!render::has_rtl(text)) continue;
        const std::string shown = render::display_form(text);
        // Added on top of the catalog's own letters, not in place of them.
        add_utf8_codepoints({reinterpret_cast<const unsigned char*>(shown.data()), shown.size()}, cps);
    }
    return cps;
}

// Writes inclusive pairs and a closing zero: {0x41, 0x42, 0x43, 0x50} becomes 0x41, 0x43, 0x50,
// 0x50, 0. The characters collected start at 0x20, so no pair can hold a zero that would end the
// list early, and none exceeds 0xffff, so the narrowing to ImWchar loses nothing.
std::vector<ImWchar> to_ranges(const std::set<char32_t>& cps) {
    std::vector<ImWchar> r;
    for (auto it = cps.begin(); it != cps.end();) {
        const char32_t lo = *it;
        char32_t hi = lo;
        for (++it; it != cps.end() && *it == hi + 1; ++it) hi = *it;
        r.push_back(ImWchar(lo));
        r.push_back(ImWchar(hi));
    }
    r.push_back(0);
    return r;
}

// Asks FreeType for each character's glyph; index 0 means the face has none. Characters up to 0x7e
// are taken as present without asking. When the library or the face cannot be opened, the whole
// set counts as missing, so fallbacks are sought for everything.
std::set<char32_t> missing_from(std::span<const unsigned char> font, const std::set<char32_t>& cps) {
    std::set<char32_t> missing;
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return cps;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(lib, font.data(), FT_Long(font.size()), 0, &face) == 0) {
        for (char32_t c : cps)
            if (c > 0x7e && FT_Get_Char_Index(face, c) == 0) missing.insert(c);
        FT_Done_Face(face);
    } else {
        missing = cps;
    }
    FT_Done_FreeType(lib);
    return missing;
}

// Scalable system fonts, best first, that hold characters of `missing`;
// each one found removes what it covers.
std::vector<render::FontFileRef> fallback_fonts(std::set<char32_t> missing) {
    std::vector<render::FontFileRef> out;
    if (missing.empty()) return out;
    // The callback returns true to go on to the next candidate. The search ends once nothing is
    // missing or the limit is reached, so some characters may stay uncovered.
    render::find_fonts("sans-serif", render::FontRanking::All, 0, [&](const render::FontCandidate& f) {
        if (!f.path || !f.has_charset() || !f.scalable) return true;
        std::vector<char32_t> covered;
        for (char32_t c : missing)
            if (f.holds(c)) covered.push_back(c);
        // A second pass, because erasing from the set while iterating over it would invalidate the
        // loop's iterator.
        for (char32_t c : covered) missing.erase(c);
        // A font that adds nothing new is left out: with two fonts holding the same characters,
        // only the better ranked one is kept.
        if (!covered.empty()) out.push_back({f.path, f.index});
        return !missing.empty() && out.size() < kMaxFallbacks;
    });
    return out;
}

std::optional<render::FontFileRef> system_monospace() {
    std::optional<render::FontFileRef> out;
    render::find_fonts("monospace:scalable=true", render::FontRanking::BestMatch, 0, [&](const render::FontCandidate& f) {
        if (f.path && f.monospace) out = render::FontFileRef{f.path, f.index};
        // Stops after the first candidate: if that one is not really monospace the result is
        // empty, and register_fonts turns to the toolkit's font.
        return false;
    });
    return out;
}

// Stores a view of the embedded data and, unlike add_font_data, puts nothing in `owned`.
bool add_embedded(FontDefinitions& defs, const std::string& name, std::string_view file) {
    auto bytes = resources::find(file);
    if (bytes.empty()) return false;
    defs.data[name] = FontData{{bytes.data(), bytes.size()}, 0};
    return true;
}

// Inter at 12 gives "orv:4:12" and at 13.5 "orv:4:13.5". font and fonts_baked_for match on the
// start of this text, so the format must change in all of them together.
std::string atlas_name(FontSpec spec) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s%d:%g", kNamePrefix, int(spec.family), double(spec.size));
    return buf;
}

}  // namespace

// Each size here also stands in kBaked, so font finds an exact match; a size missing there would
// silently get its nearest neighbour.
FontSpec text_style(TextStyle style) {
    switch (style) {
        case TextStyle::Small: return {FontFamily::Inter, 12.f};
        case TextStyle::Body: return {FontFamily::Inter, 13.5f};
        case TextStyle::Button: return {FontFamily::InterSemiBold, 13.5f};
        case TextStyle::Heading: return {FontFamily::SpaceGrotesk, 24.f};
        case TextStyle::Monospace: return {FontFamily::Monospace, 12.5f};
    }
    return {FontFamily::Inter, 13.5f};
}

bool add_font_data(FontDefinitions& defs, const std::string& name, const FontBytes& bytes) {
    if (!bytes || bytes->empty()) return false;
    // `data` holds only a view, so the bytes themselves must stay in `owned` for as long as the
    // definitions are used.
    defs.owned.push_back(bytes);
    defs.data[name] = FontData{{bytes->data(), bytes->size()}, 0};
    return true;
}

// The order matters: the character set must exist before Inter can be checked against it, and the
// fallbacks must be complete before the families are built, since each family copies their names.
FontDefinitions register_fonts() {
    using V = std::vector<std::string>;
    FontDefinitions defs;
    const SystemFonts& sys = locate_fonts();
    const bool arial = add_font_data(defs, "arial", sys.regular);
    const bool arialbd = add_font_data(defs, "arialbd", sys.bold);
    const bool ui_font = add_font_data(defs, "ui", sys.interface);
    const bool ui_bold = add_font_data(defs, "ui_bold", sys.bold_interface);
    // The results are not checked: a name without data may stay in a family's list, and bake_fonts
    // skips it.
    add_embedded(defs, "inter", "Inter-Regular.otf");
    add_embedded(defs, "inter_semibold", "Inter-SemiBold.otf");
    add_embedded(defs, "space_grotesk", "SpaceGrotesk-400.woff2");
    // The subsets beyond Latin-1, so headings keep one face in Polish, Czech,
    // Romanian and Vietnamese.
    V heading{"space_grotesk"};
    for (const char* subset : {"latin-ext", "vietnamese"}) {
        const std::string name = std::string("space_grotesk_") + subset;
        if (add_embedded(defs, name, "SpaceGrotesk-400-" + std::string(subset) + ".woff2")) heading.push_back(name);
    }
    heading.push_back("inter");

    const std::set<char32_t> cps = shown_characters();
    defs.glyph_ranges = to_ranges(cps);

    // The toolkit's own fallbacks: system fonts for what Inter lacks.
    std::set<char32_t> missing = cps;
    // Without Inter, every character counts as missing and the fallbacks must carry them all.
    if (auto it = defs.data.find("inter"); it != defs.data.end()) missing = missing_from(it->second.bytes, cps);
    int n = 0;
    std::vector<render::FontFileRef> fallbacks;
    for (const render::FontFileRef& f : fallback_fonts(std::move(missing))) {
        FontBytes b = FontFile::map(f.path.c_str());
        // A file that cannot be mapped is dropped from the families and from the renderer's list
        // alike, which keeps the two in step.
        if (!b) continue;
        const std::string name = "fallback_" + std::to_string(n++);
        defs.owned.push_back(b);
        defs.data[name] = FontData{{b->data(), b->size()}, f.index};
        defs.default_proportional.push_back(name);
        fallbacks.push_back(f);
    }
    // The renderer draws what its text fonts lack from the same faces, in
    // the same order, as the families below end with them.
    render::fallback_faces().add_faces(fallbacks);

    auto family = [&](FontFamily fam, std::vector<std::string> first) {
        for (const std::string& d : defs.default_proportional) first.push_back(d);
        defs.families[int(fam)] = std::move(first);
    };
    // Prefers the interface font, then the regular one; with neither, the family consists of the
    // fallbacks alone.
    family(FontFamily::Proportional, ui_font ? V{"ui"} : arial ? V{"arial"} : V{});
    family(FontFamily::Bold, arialbd ? V{"arialbd"} : V{});
    family(FontFamily::Heading, ui_bold ? V{"ui_bold"} : V{});
    family(FontFamily::Drawn, arial ? V{"arial"} : V{});
    family(FontFamily::Inter, {"inter"});
    // Inter follows its semi-bold so that a character lacking there keeps the same design before a
    // system font is tried.
    family(FontFamily::InterSemiBold, {"inter_semibold", "inter"});
    family(FontFamily::SpaceGrotesk, std::move(heading));

    V mono;
    if (auto m = system_monospace()) {
        if (FontBytes b = FontFile::map(m->path.c_str())) {
            defs.owned.push_back(b);
            defs.data["mono"] = FontData{{b->data(), b->size()}, m->index};
            mono.push_back("mono");
        }
    }
    if (mono.empty()) mono.push_back(kToolkitMono);
    // Set directly rather than through `family`, so the monospace list gets no fallback fonts.
    defs.families[int(FontFamily::Monospace)] = mono;
    return defs;
}

bool bake_fonts(ImFontAtlas* atlas, const FontDefinitions& defs, float pixels_per_point, std::span<const FontSpec> extra) {
    if (!atlas) return false;
    // Zero, negative, infinite or NaN densities are treated as 1, which also keeps the division
    // below valid.
    const float ppp = pixels_per_point > 0.f && std::isfinite(pixels_per_point) ? pixels_per_point : 1.f;
    // Clearing destroys the atlas's fonts, so ImFont pointers obtained earlier must not be used
    // after this call.
    atlas->Clear();
    atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;

    std::vector<FontSpec> specs(std::begin(kBaked), std::end(kBaked));
    for (const FontSpec& e : extra) {
        // Checked against the growing list, so a size repeated within `extra` is also added just
        // once.
        const bool known = std::any_of(specs.begin(), specs.end(),
                                       [&](const FontSpec& s) { return s.family == e.family && s.size == e.size; });
        if (!known && e.size > 0.f && e.size < 400.f) specs.push_back(e);
    }

    // A length of 1 is the terminator alone; null is passed then instead of an empty list.
    const ImWchar* ranges = defs.glyph_ranges.size() > 1 ? defs.glyph_ranges.data() : nullptr;
    std::vector<std::pair<ImFont*, float>> scaled;
    for (const FontSpec& spec : specs) {
        ImFont* dst = nullptr;
        const std::string name = atlas_name(spec);
        const auto& sources = defs.families[std::size_t(spec.family)];
        for (const std::string& src : sources) {
            ImFontConfig cfg;
            std::snprintf(cfg.Name, sizeof cfg.Name, "%s", name.c_str());
            // The first source found creates the font and later ones merge into it. ImGui merges
            // into the font added last, so the sources of one spec must be added in one run.
            cfg.MergeMode = dst != nullptr;
            cfg.SizePixels = spec.size * ppp;
            if (src == kToolkitMono) {
                ImFont* f = atlas->AddFontDefault(&cfg);
                if (!dst) dst = f;
                continue;
            }
            auto it = defs.data.find(src);
            if (it == defs.data.end()) continue;
            cfg.FontNo = it->second.face_index;
            cfg.OversampleH = cfg.OversampleV = 1;
            ImFont* f = gui::add_font_borrowed(atlas, it->second.bytes, cfg, spec.size * ppp,
                                               reinterpret_cast<const std::uint16_t*>(ranges));
            if (!dst) dst = f;
        }
        // Keeps the spec's own name and size, so font still finds an entry for this family.
        if (!dst) {  // no font of that family at all: the toolkit's own
            ImFontConfig cfg;
            std::snprintf(cfg.Name, sizeof cfg.Name, "%s", name.c_str());
            cfg.SizePixels = spec.size * ppp;
            dst = atlas->AddFontDefault(&cfg);
        }
        scaled.emplace_back(dst, 1.f / ppp);
    }
    const bool built = atlas->Build();
    gui::shrink_built_atlas(atlas);
    // Comes after Build, which reads the font bytes; earlier, the pages would only have to be
    // loaded again.
    for (const FontBytes& b : defs.owned) b->release_pages();
    if (!built) return false;
    // Baked in pixels, laid out in points.
    for (auto [f, s] : scaled) f->Scale = s;
    return true;
}

// Returns null without a context or with an empty atlas.
ImFont* font(FontFamily family, float size) {
    if (!ImGui::GetCurrentContext()) return nullptr;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    if (!atlas || atlas->Fonts.Size == 0) return nullptr;
    char prefix[16];
    // The closing colon makes the family number match whole, so 1 could not match a name starting
    // with 10.
    const int n = std::snprintf(prefix, sizeof prefix, "%s%d:", kNamePrefix, int(family));
    ImFont* best = nullptr;
    float best_d = 0.f;
    for (ImFont* f : atlas->Fonts) {
        if (!f->ConfigData || std::strncmp(f->ConfigData->Name, prefix, std::size_t(n)) != 0) continue;
        const float d = std::fabs(f->FontSize * f->Scale - size);
        // The strict comparison lets the earlier font win a tie: Space Grotesk at 17 lies 1 from
        // both 16 and 18, and 16 is baked first.
        if (!best || d < best_d) {
            best = f;
            best_d = d;
        }
    }
    return best ? best : atlas->Fonts[0];
}

bool fonts_baked_for(float pixels_per_point) {
    if (!ImGui::GetCurrentContext()) return false;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    if (!atlas || atlas->Fonts.Size == 0 || !atlas->IsBuilt()) return false;
    // One font is enough to check, since bake_fonts gives them all the same Scale.
    const ImFont* f = atlas->Fonts[0];
    // The toolkit fills an empty atlas with its own font: not ours.
    if (!f->ConfigData || std::strncmp(f->ConfigData->Name, kNamePrefix, std::strlen(kNamePrefix)) != 0) return false;
    // Inverts the Scale, 0.8 giving 1.25, and allows a small tolerance for rounding in the two
    // divisions.
    return f->Scale > 0.f && std::fabs(1.f / f->Scale - pixels_per_point) < 1e-3f;
}

ImFont* font(TextStyle style) {
    const FontSpec s = text_style(style);
    return font(s.family, s.size);
}

// The slots are regular, bold, italic and bold italic, in that order. A file that is absent or
// does not parse leaves its slot empty for the loop below.
TextFonts text_fonts_from(const SystemFonts& sys) {
    TextFonts out;
    const FontBytes* files[4] = {&sys.regular, &sys.bold, &sys.italic, &sys.bold_italic};
    for (std::size_t i = 0; i < 4; ++i) {
        if (!*files[i]) continue;
        auto font = render::OutlineFont::from_bytes(std::span<const unsigned char>((*files[i])->data(), (*files[i])->size()));
        if (font) out[i] = std::move(font.value());
        (*files[i])->release_pages();  // the renderer keeps a copy of its own
    }
    // Missing styles borrow the regular font; if that is missing too, they stay empty.
    for (std::size_t i = 1; i < 4; ++i)
        if (!out[i]) out[i] = out[0];
    return out;
}

TextFonts text_fonts() {
    // Parsed once; the renderer's workers share the handles read-only.
    static const TextFonts fonts = text_fonts_from(locate_fonts());
    return fonts;
}

}  // namespace ui
