// The look's pure parts: colour tables, the program icon, icon geometry,
// the gradient shape, the monitor lookup, the theme override, font search.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

#include "ui/program_icon.h"
#include "geom/geom.h"
#include "ui/look.h"

namespace {

std::uint32_t hex(Rgba c) { return std::uint32_t(c.r) << 24 | std::uint32_t(c.g) << 16 | std::uint32_t(c.b) << 8 | c.a; }

TEST(Palette, EveryEntryOfBothSets) {
    // index: light, dark as #rrggbbaa; 10 and 17 are premultiplied bytes.
    const std::uint32_t table[20][2] = {
        {0xf5f4f0ff, 0x0e0f12ff}, {0xffffffff, 0x17191eff}, {0xe2dfd7ff, 0x262a31ff}, {0x16171aff, 0xeeeef0ff},
        {0x5e626aff, 0x9ba1abff}, {0xc49a2cff, 0xd4af37ff}, {0x8a6a0fff, 0xe2c15aff}, {0xb08a22ff, 0xb8912aff},
        {0xedcf72ff, 0xeacb6aff}, {0xcda238ff, 0xc99f33ff}, {0x2c230940, 0x2f260c38}, {0x1c1504ff, 0x1c1504ff},
        {0xf1efe9ff, 0x23262dff}, {0x1f8a57ff, 0x4cc38aff}, {0xffffffff, 0x13151aff}, {0xffffffff, 0x15171cff},
        {0x16171aff, 0xc9cdd4ff}, {0x20190729, 0x1e190824}, {0xeceae4ff, 0x0b0c0fff}, {0xd9d6ceff, 0x1b1e24ff},
    };
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(hex(ui::kLightPalette.at(i)), table[i][0]) << "light " << i;
        EXPECT_EQ(hex(ui::kDarkPalette.at(i)), table[i][1]) << "dark " << i;
    }
    EXPECT_FALSE(ui::kLightPalette.dark);
    EXPECT_TRUE(ui::kDarkPalette.dark);
    EXPECT_EQ(hex(ui::kDarkPalette.at(20)), 0u);
    // Premultiplied washes: no channel above the alpha.
    for (const ui::Palette* p : {&ui::kLightPalette, &ui::kDarkPalette})
        for (int i : {10, 17}) {
            const Rgba c = p->at(i);
            EXPECT_LE(std::max({c.r, c.g, c.b}), c.a) << i;
        }
}

TEST(ProgramIcon, ShapeAndMarkPixels) {
    const auto px = ui::icon();
    ASSERT_EQ(px.size(), 64u * 64u * 4u);
    auto at = [&](int col, int row) {
        const std::uint8_t* p = &px[std::size_t(row * 64 + col) * 4];
        return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    };
    const std::uint32_t gold = 0xd4af37ff, ink = 0x1c1504ff;
    EXPECT_EQ(at(0, 0), 0u);
    EXPECT_EQ(at(63, 63), 0u);
    EXPECT_EQ(at(32, 32), gold);  // the ring's hole
    EXPECT_EQ(at(32, 24), ink);   // on the ring
    EXPECT_EQ(at(13, 14), ink);   // a bracket
    EXPECT_EQ(at(32, 0), gold);   // straight edge reaches the border
    EXPECT_EQ(at(4, 4), gold);    // inside the corner arc: distance 13.4
    EXPECT_EQ(at(3, 3), 0u);      // outside it: distance 14.8
    // Symmetric in both axes.
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 64; ++c) {
            ASSERT_EQ(at(c, r), at(63 - c, r));
            ASSERT_EQ(at(c, r), at(c, 63 - r));
        }
}

TEST(Icons, StrokeWidthAndArc) {
    EXPECT_FLOAT_EQ(ui::icon_stroke_width(12.f, ui::rgb(0x112233)), 1.f);
    EXPECT_FLOAT_EQ(ui::icon_stroke_width(48.f, ui::rgb(0x112233)), 3.6f);
    EXPECT_FLOAT_EQ(ui::icon_stroke_width(48.f, Rgba{}), 0.f);

    // Same start and end: a full circle, clockwise (y down).
    auto full = ui::icon_arc(true, {12, 12}, 9, {21, 12}, {21, 12});
    EXPECT_NEAR(full[0].x, 21, 1e-4);
    EXPECT_NEAR(full[16].x, 21, 1e-3);
    EXPECT_NEAR(full[4].y, 21, 1e-3);  // a quarter turn clockwise is straight down
    auto ccw = ui::icon_arc(false, {12, 12}, 9, {21, 12}, {21, 12});
    EXPECT_NEAR(ccw[4].y, 3, 1e-3);
    // The moon's arcs meet where they should.
    auto outer = ui::icon_arc(true, {12, 12}, 9, {21, 12.8f}, {11.2f, 3});
    auto inner = ui::icon_arc(false, {16.8f, 7.2f}, 7, {11.2f, 3}, {21, 12.8f});
    EXPECT_NEAR(outer[16].x, inner[0].x, 0.05);
    EXPECT_NEAR(outer[16].y, inner[0].y, 0.05);
    EXPECT_NEAR(inner[16].x, outer[0].x, 0.05);
}

TEST(RoundedRect, OutlineAndGradient) {
    const auto pts = ui::rounded_rect_outline({10, 20}, {110, 40}, 8);
    ASSERT_EQ(pts.size(), 28u);
    EXPECT_NEAR(pts[0].x, 10, 1e-4);   // top-left starts at 180°: left edge
    EXPECT_NEAR(pts[0].y, 28, 1e-4);
    EXPECT_NEAR(pts[6].x, 18, 1e-4);   // ... ends at 270°: top edge
    EXPECT_NEAR(pts[6].y, 20, 1e-4);
    EXPECT_NEAR(pts[7].x, 102, 1e-4);  // top-right
    EXPECT_NEAR(pts[14].x, 110, 1e-4); // bottom-right starts at 0°
    EXPECT_NEAR(pts[14].y, 32, 1e-4);
    EXPECT_NEAR(pts[27].y, 32, 1e-4);  // bottom-left ends on the left edge
    // A radius larger than half the height is cut to it.
    const auto pill = ui::rounded_rect_outline({0, 0}, {100, 10}, 20);
    EXPECT_NEAR(pill[6].x, 5, 1e-4);

    const ui::Palette& p = ui::kDarkPalette;
    EXPECT_EQ(ui::gradient_at(p, 20, 20, 20), p.gradient_top);
    EXPECT_EQ(ui::gradient_at(p, 40, 20, 20), p.gradient_bottom);
    EXPECT_EQ(ui::gradient_at(p, 99, 20, 20), p.gradient_bottom);  // clamped
    const Rgba mid = ui::gradient_at(p, 30, 20, 20);           // t = 0.5, rounded to nearest
    EXPECT_EQ(mid, (Rgba{0xda, 0xb5, 0x4f, 0xff}));            // (ea+c9)/2=217.5, (cb+9f)/2=181, (6a+33)/2=78.5
}

TEST(Geom, MonitorAt) {
    const geom::MonitorRect two[] = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    struct Case { double x, y; std::size_t want; };
    for (Case c : {Case{1920, 10, 1}, Case{3300, 500, 1}, Case{1920, 1050, 0}, Case{1919, 1100, 0},
                   Case{10, 10, 0}, Case{-50, -50, 0}}) {
        EXPECT_EQ(geom::monitor_at(two, c.x, c.y), c.want) << c.x << "," << c.y;
    }
    EXPECT_EQ(geom::monitor_at({}, 5, 5), 0u);
    const geom::MonitorRect tie[] = {{0, 0, 100, 100}, {200, 0, 100, 100}};
    EXPECT_EQ(geom::monitor_at(tie, 150, 50), 0u);
}

TEST(Theme, ScreenshotOverride) {
    struct Case { const char* v; Theme want; };
    for (Case c : {Case{nullptr, Theme::Dark}, Case{"light", Theme::Light}, Case{"  LiGhT\t\n", Theme::Light},
                   Case{"dark", Theme::Dark}, Case{"", Theme::Dark}, Case{"lights", Theme::Dark},
                   Case{"light\xff", Theme::Dark}, Case{"\xc3(light", Theme::Dark}}) {
        EXPECT_EQ(ui::screenshot_theme(c.v), c.want) << (c.v ? c.v : "(unset)");
    }
}

class FontSearch : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::filesystem::temp_directory_path() / ("orv-fonts-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        for (auto d : {"a", "b"}) std::filesystem::create_directories(root / d);
        folders = {(root / "a").string(), (root / "b").string()};
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    void put(const char* dir, const char* name, const char* content) {
        std::ofstream(root / dir / name, std::ios::binary) << content;
    }
    std::string found(std::initializer_list<std::string_view> names) {
        auto b = ui::find_system_font_in(std::span(names.begin(), names.size()), folders);
        return b ? std::string(b->begin(), b->end()) : "";
    }
    std::filesystem::path root;
    std::vector<std::string> folders;
};

TEST_F(FontSearch, NamesBeforeFoldersThenAlternatives) {
    put("b", "DejaVuSans.ttf", "dejavu");
    EXPECT_EQ(found({"arial.ttf", "segoeui.ttf"}), "dejavu");   // the last Arial alternative
    EXPECT_EQ(found({"arialbd.ttf"}), "");                      // bold needs its own file
    put("b", "segoeui.ttf", "segoe");
    EXPECT_EQ(found({"arial.ttf", "segoeui.ttf"}), "segoe");    // a candidate before the alternatives
    put("b", "Arial.ttf", "Arial-b");
    put("b", "arial.ttf", "arial-b");
    put("a", "Arial.ttf", "Arial-a");
    EXPECT_EQ(found({"arial.ttf"}), "arial-b");                 // a name in any folder beats later names
    put("a", "empty.ttf", "");
    EXPECT_EQ(found({"empty.ttf", "Arial.ttf"}), "Arial-a");    // unreadable or empty counts as absent
    std::filesystem::create_directories(root / "a" / "sub");
    put("a", "sub/deep.ttf", "deep");
    EXPECT_EQ(found({"deep.ttf"}), "");                         // no subfolders
    std::filesystem::create_directories(root / "a" / "folder.ttf");
    EXPECT_EQ(found({"folder.ttf", "Arial.ttf"}), "Arial-a");   // a folder of that name too
}

// A mapped font file reads the same after its pages were handed back.
TEST_F(FontSearch, MappedFileKeepsItsBytesAfterReleasingItsPages) {
    std::string content(3 * 4096 + 17, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = char('a' + i % 23);
    put("a", "big.ttf", content.c_str());
    auto f = ui::FontFile::map((root / "a" / "big.ttf").string());
    ASSERT_TRUE(f);
    ASSERT_EQ(std::string(f->begin(), f->end()), content);
    f->release_pages();
    EXPECT_EQ(std::string(f->begin(), f->end()), content);
}

// The renderer's text fonts with only some files present: a missing or
// broken style takes the regular font, so italic text is still drawn.
TEST_F(FontSearch, MissingTextStylesTakeTheRegularFont) {
    const std::filesystem::path dejavu = "/usr/share/fonts/truetype/dejavu";
    std::filesystem::copy_file(dejavu / "DejaVuSans.ttf", root / "b" / "DejaVuSans.ttf");
    ui::TextFonts only_regular = ui::text_fonts_from(ui::locate_fonts_in(folders));
    ASSERT_TRUE(only_regular[0]);
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(only_regular[i], only_regular[0]) << i;

    put("b", "DejaVuSans-Oblique.ttf", "not a font");  // present but does not parse
    std::filesystem::copy_file(dejavu / "DejaVuSans-Bold.ttf", root / "b" / "DejaVuSans-Bold.ttf");
    ui::TextFonts some = ui::text_fonts_from(ui::locate_fonts_in(folders));
    ASSERT_TRUE(some[0] && some[1]);
    EXPECT_NE(some[1], some[0]);  // its own bold
    EXPECT_EQ(some[2], some[0]);  // broken italic
    EXPECT_EQ(some[3], some[0]);  // missing bold italic

    std::filesystem::remove(root / "b" / "DejaVuSans.ttf");
    ui::TextFonts no_regular = ui::text_fonts_from(ui::locate_fonts_in(folders));
    EXPECT_FALSE(no_regular[0]);
    EXPECT_TRUE(no_regular[1]);  // a bold of its own stays
    EXPECT_FALSE(no_regular[2]);
    EXPECT_FALSE(no_regular[3]);
}

TEST(Fonts, TextStylesAndEmbeddedFamilies) {
    EXPECT_EQ(ui::text_style(ui::TextStyle::Small).size, 12.f);
    EXPECT_EQ(ui::text_style(ui::TextStyle::Body).family, ui::FontFamily::Inter);
    EXPECT_EQ(ui::text_style(ui::TextStyle::Button).family, ui::FontFamily::InterSemiBold);
    EXPECT_EQ(ui::text_style(ui::TextStyle::Heading).size, 24.f);

    const ui::FontDefinitions defs = ui::register_fonts();
    using V = std::vector<std::string>;
    auto head = [&](ui::FontFamily f, std::size_t n) {
        const V& v = defs.families[std::size_t(f)];
        return V(v.begin(), v.begin() + std::min(n, v.size()));
    };
    EXPECT_EQ(head(ui::FontFamily::Inter, 1), V{"inter"});
    EXPECT_EQ(head(ui::FontFamily::InterSemiBold, 2), (V{"inter_semibold", "inter"}));
    EXPECT_EQ(head(ui::FontFamily::SpaceGrotesk, 4),
              (V{"space_grotesk", "space_grotesk_latin-ext", "space_grotesk_vietnamese", "inter"}));
    for (const char* name : {"inter", "inter_semibold", "space_grotesk", "space_grotesk_latin-ext",
                             "space_grotesk_vietnamese"}) {
        ASSERT_TRUE(defs.data.count(name)) << name;
        EXPECT_GT(defs.data.at(name).bytes.size(), 4000u) << name;
    }
    // Every letter of the headings in these languages comes from a Space
    // Grotesk source, not from the Inter after them.
    FT_Library lib = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    std::vector<FT_Face> grotesk;
    for (const std::string& src : defs.families[std::size_t(ui::FontFamily::SpaceGrotesk)]) {
        if (src == "inter") break;
        FT_Face face = nullptr;
        const auto& b = defs.data.at(src).bytes;
        ASSERT_EQ(FT_New_Memory_Face(lib, b.data(), FT_Long(b.size()), 0, &face), 0) << src;
        grotesk.push_back(face);
    }
    for (const char32_t* heading : {U"Co chcesz przechwycić? ąęłńóśźż", U"Co chcete zachytit? ěščřžýáíéůú",
                                    U"Ce doriți să capturați? ăâîșț", U"Bạn muốn chụp gì? ạảấầẩẫậắằẳẵặẹẻẽếềểễệỉịọỏốồổỗộớờởỡợụủứừửữựỳỵỷỹđ"}) {
        for (const char32_t* c = heading; *c; ++c) {
            const bool covered = std::any_of(grotesk.begin(), grotesk.end(),
                                             [&](FT_Face f) { return FT_Get_Char_Index(f, *c) != 0; });
            EXPECT_TRUE(covered) << "U+" << std::hex << std::uint32_t(*c);
        }
    }
    for (FT_Face f : grotesk) FT_Done_Face(f);
    FT_Done_FreeType(lib);
    // Every family ends with the same fallback list.
    for (int f = 0; f < 7; ++f) {
        const V& v = defs.families[std::size_t(f)];
        ASSERT_GE(v.size(), defs.default_proportional.size());
        EXPECT_TRUE(std::equal(defs.default_proportional.rbegin(), defs.default_proportional.rend(), v.rbegin()));
    }
    ui::FontDefinitions d;
    EXPECT_FALSE(ui::add_font_data(d, "none", nullptr));
    EXPECT_TRUE(d.data.empty());
}

}  // namespace
