// Widget helpers in a real toolkit context without a window: the layout and
// the pointer are driven through the toolkit's input, the draw lists read back.

#include <gtest/gtest.h>

#include <imgui.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/text.h"
#include "support/toolkit_frame.h"
#include "ui/long_text.h"
#include "ui/update_ui.h"
#include "ui/look.h"

namespace {

class Widgets : public ::testing::Test {
protected:
    static void SetUpTestSuite() { defs = new ui::FontDefinitions(ui::register_fonts()); }
    void SetUp() override {
        tk = std::make_unique<testsupport::ToolkitFrames>(*defs);
        ASSERT_TRUE(tk->fonts_baked);
        ctx = tk->context;
    }
    void TearDown() override { tk.reset(); }

    // One frame with the pointer at `mouse`; `body` runs inside a window at (0,0).
    void frame(ImVec2 mouse, bool down, const std::function<void()>& body) {
        tk->frame(mouse, down, body);
        dl = tk->draw_list;
    }
    bool draws_colour(ImU32 col) const { return tk->draws_colour(col); }

    static inline ui::FontDefinitions* defs = nullptr;
    std::unique_ptr<testsupport::ToolkitFrames> tk;
    ImGuiContext* ctx = nullptr;
    ImDrawList* dl = nullptr;
};

TEST_F(Widgets, SizesOfTheHelpers) {
    ui::Response empty, labelled, icon, toggle, painted, tab;
    float field_w = 0;
    frame({-100, -100}, false, [&] {
        empty = ui::pill_button("", ui::PillLook::Quiet, 38, 14);
        labelled = ui::pill_button("Save", ui::PillLook::Primary, 38, 20);
        icon = ui::icon_button(ui::IconKind::Sliders, "Preferences");
        toggle = ui::icon_toggle_button(ui::IconKind::Sun, "Light", false);
        painted = ui::painted_icon_button(ui::palette(), true, ui::paint_close_icon);
        tab = ui::tab_button("Shortcuts", true);
        std::string s;
        ui::text_field("##f", s, false, 40);
        field_w = ImGui::GetItemRectSize().x;
    });
    EXPECT_FLOAT_EQ(empty.max.x - empty.min.x, 28.f);  // twice the padding
    EXPECT_FLOAT_EQ(empty.max.y - empty.min.y, 38.f);
    EXPECT_GT(labelled.max.x - labelled.min.x, 40.f + 20.f);
    EXPECT_FLOAT_EQ(icon.max.x - icon.min.x, 34.f);
    EXPECT_FLOAT_EQ(toggle.max.y - toggle.min.y, 24.f);
    EXPECT_FLOAT_EQ(painted.max.x - painted.min.x, 38.f);
    EXPECT_FLOAT_EQ(tab.max.y - tab.min.y, 40.f);
    EXPECT_FLOAT_EQ(ui::text_field_inner_width(40), 24.f);
    EXPECT_FLOAT_EQ(ui::text_field_inner_width(300), 274.f);
    EXPECT_FLOAT_EQ(field_w, 24.f + 24.f);  // the text area plus its margins
}

TEST_F(Widgets, DisabledPaintedIconButtonShowsNoHoverAndDoesNotClick) {
    const ui::Palette& p = ui::kDarkPalette;
    ui::Response r;
    for (bool enabled : {true, false}) {
        int clicks = 0, presses = 0;
        auto body = [&] {
            ImGui::SetCursorScreenPos(ImVec2(0, 0));
            r = ui::painted_icon_button(p, enabled, ui::paint_close_icon);
            clicks += r.clicked;
            presses += r.pressed;
        };
        // Two frames: the toolkit decides hovering from the previous one.
        for (int i = 0; i < 2; ++i) frame({19, 19}, false, body);
        EXPECT_EQ(draws_colour(ui::u32(p.hover_fill)), enabled) << enabled;
        EXPECT_EQ(ImGui::GetMouseCursor() == ImGuiMouseCursor_Hand, enabled) << enabled;
        EXPECT_EQ(r.hovered, enabled);
        // A real press and release over the button.
        frame({19, 19}, true, body);
        frame({19, 19}, false, body);
        EXPECT_EQ(clicks, enabled ? 1 : 0) << enabled;
        EXPECT_EQ(presses > 0, enabled) << enabled;
    }
    // The faded icon colour of a disabled button.
    EXPECT_TRUE(draws_colour(ui::u32(ui::fade(p.weak_text, 90))));
}

// The about block's name and credit line in each look.
TEST_F(Widgets, AboutBlockColoursByLook) {
    const struct {
        Theme theme;
        std::uint32_t name, credit;
    } looks[] = {{Theme::Dark, 0xeeeef0, 0xc9cdd4}, {Theme::Light, 0x16171a, 0x16171a}};
    for (const auto& l : looks) {
        SCOPED_TRACE(int(l.theme));
        ui::apply_theme(ctx, l.theme, true);
        frame({-100, -100}, false, [] { (void)ui::about_block(); });
        EXPECT_TRUE(draws_colour(ui::u32(ui::rgb(l.name))));
        EXPECT_TRUE(draws_colour(ui::u32(ui::rgb(l.credit))));
    }
}

// Escape closes the menu or combo on top and takes the key; a modal dialog
// keeps Escape for itself, but a popup over it closes.
TEST_F(Widgets, EscapeClosesThePopupOnTopButNotAModal) {
    constexpr int kEsc = 9;
    const struct {
        const char* name;
        bool in_modal, popup;  // a popup, inside a modal or not; a lone modal
        bool closed;
    } cases[] = {{"popup", false, true, true}, {"modal", true, false, false}, {"popup over a modal", true, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tk.reset();  // no popup left from the last case
        tk = std::make_unique<testsupport::ToolkitFrames>(*defs);
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_Escape] = kEsc;
        bool first = true, closed = false, key_left = false, popup_open = false, modal_open = false;
        auto popup = [&] {
            if (first) ImGui::OpenPopup("menu");
            if (ImGui::BeginPopup("menu")) ImGui::EndPopup();
            popup_open = ImGui::IsPopupOpen("menu");
        };
        auto body = [&] {
            closed = ui::close_popup_on_escape();
            key_left = ImGui::IsKeyPressed(kEsc, false);
            if (c.in_modal) {
                if (first) ImGui::OpenPopup("dialog");
                if (ImGui::BeginPopupModal("dialog", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
                    if (c.popup) popup();
                    ImGui::EndPopup();
                }
                modal_open = ImGui::IsPopupOpen("dialog");
            } else {
                popup();
            }
            first = false;
        };
        frame({-100, -100}, false, body);
        frame({-100, -100}, false, body);
        ASSERT_TRUE(c.popup ? popup_open : modal_open);
        io.KeysDown[kEsc] = true;
        frame({-100, -100}, false, body);
        io.KeysDown[kEsc] = false;
        EXPECT_EQ(closed, c.closed);
        EXPECT_EQ(key_left, !c.closed);  // taken only when it closed something
        if (c.popup) {
            EXPECT_EQ(popup_open, !c.closed);
        }
        if (c.in_modal) {
            EXPECT_TRUE(modal_open);
        }
    }
}

TEST_F(Widgets, ClicksAndDisabledPill) {
    int clicks = 0;
    auto body = [&] {
        ImGui::SetCursorScreenPos(ImVec2(0, 0));
        if (ui::pill_button("Go", ui::PillLook::Primary, 34, 20).clicked) ++clicks;
    };
    frame({10, 10}, false, body);
    frame({10, 10}, true, body);
    frame({10, 10}, false, body);
    EXPECT_EQ(clicks, 1);
    auto disabled = [&] {
        ImGui::BeginDisabled();
        body();
        ImGui::EndDisabled();
    };
    frame({10, 10}, false, disabled);
    frame({10, 10}, true, disabled);
    frame({10, 10}, false, disabled);
    EXPECT_EQ(clicks, 1);
}

TEST_F(Widgets, ThemeSwitchRecoloursAtOnce) {
    frame({-1, -1}, false, [&] { ui::tab_button("Saving", true); });
    EXPECT_TRUE(ui::look_is_dark());
    EXPECT_TRUE(draws_colour(ui::u32(ui::kDarkPalette.accent_wash)));
    ui::apply_theme(ctx, Theme::System, false);
    frame({-1, -1}, false, [&] { ui::tab_button("Saving", true); });
    EXPECT_FALSE(ui::look_is_dark());
    EXPECT_TRUE(draws_colour(ui::u32(ui::kLightPalette.accent_wash)));
    EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x, 0xf5 / 255.f);
    ui::apply_theme(ctx, Theme::System, true);
    EXPECT_TRUE(ui::look_is_dark());
    ui::apply_theme(ctx, Theme::Light, true);
    EXPECT_FALSE(ui::look_is_dark());
}

TEST_F(Widgets, IconsScaleWithTheSquareAndSkipTransparent) {
    auto extent = [&](float side) {
        int first = 0;
        frame({-1, -1}, false, [&] {
            ImDrawList* d = ImGui::GetWindowDrawList();
            first = d->VtxBuffer.Size;  // past the window's own shapes
            ui::paint_icon(d, ui::IconKind::Close, ImVec2(100, 100), ImVec2(100 + side, 100 + side), ui::rgb(0xffffff));
        });
        float lo = 1e9f, hi = -1e9f;
        for (int i = first; i < dl->VtxBuffer.Size; ++i) {
            const ImDrawVert& v = dl->VtxBuffer[i];
            if (v.col != 0) lo = std::min(lo, v.pos.x), hi = std::max(hi, v.pos.x);
        }
        return hi - lo;
    };
    // The close cross spans 12 units plus its stroke.
    EXPECT_NEAR(extent(24), 12 + 1.8f * 1.414f, 1.5f);
    EXPECT_NEAR(extent(48), 24 + 3.6f * 1.414f, 2.5f);
    std::size_t n = 1;
    frame({-1, -1}, false, [&] {
        ImDrawList* d = ImGui::GetWindowDrawList();
        const std::size_t before = std::size_t(d->VtxBuffer.Size);
        for (std::uint8_t k = 0; k < 13; ++k) ui::paint_icon(d, ui::IconKind(k), ImVec2(0, 0), ImVec2(24, 24), Rgba{});
        n = std::size_t(d->VtxBuffer.Size) - before;
    });
    EXPECT_EQ(n, 0u);
}

TEST_F(Widgets, FontsBakedPerPixelDensity) {
    ImGuiIO& io = ImGui::GetIO();
    ImFont* body = ui::font(ui::TextStyle::Body);
    ASSERT_NE(body, nullptr);
    EXPECT_FLOAT_EQ(body->FontSize, 13.5f);
    const float w1 = body->CalcTextSizeA(13.5f, FLT_MAX, 0, "Orvanta screenshots").x;
    EXPECT_NE(ui::font(ui::FontFamily::SpaceGrotesk, 24.f), ui::font(ui::FontFamily::Inter, 24.f));
    EXPECT_FLOAT_EQ(ui::font(ui::FontFamily::SpaceGrotesk, 23.5f)->FontSize, 24.f);  // nearest baked

    ASSERT_TRUE(ui::bake_fonts(io.Fonts, *defs, 2.f));
    body = ui::font(ui::TextStyle::Body);
    EXPECT_FLOAT_EQ(body->FontSize, 27.f);  // twice the pixels
    EXPECT_FLOAT_EQ(body->FontSize * body->Scale, 13.5f);  // same points
    const float w2 = body->CalcTextSizeA(13.5f, FLT_MAX, 0, "Orvanta screenshots").x;
    EXPECT_NEAR(w1, w2, w1 * 0.06f);  // hinted advances differ a little
    // Characters of the catalogs are in the atlas (German sharp s, French é).
    EXPECT_NE(body->FindGlyphNoFallback(0x00df), nullptr);
    EXPECT_NE(body->FindGlyphNoFallback(0x00e9), nullptr);
}

// The one set of text helpers behind the home window, the cover and the
// widgets: sizes in points whatever the density, outside text whole, a
// spec's own size even between baked sizes, and cuts on a character.
TEST_F(Widgets, TextHelpersMeasureInPointsAndCutOnACharacter) {
    ImGuiIO& io = ImGui::GetIO();
    const std::string line = "Orvanta screenshots";
    ImFont* body = ui::font(ui::TextStyle::Body);
    const ImVec2 at1 = ui::text_size(body, line);
    EXPECT_FLOAT_EQ(at1.y, 13.5f);
    EXPECT_GT(ui::text_size(body, "a##b").x, ui::text_size(body, "a").x);  // outside text keeps its "##"
    EXPECT_EQ(ui::label_text("Save##prefs"), "Save");
    // 13 points is not baked: the nearest font, drawn at 13.
    const ui::FontSpec semi13{ui::FontFamily::InterSemiBold, 13.f};
    EXPECT_FLOAT_EQ(ui::text_size(semi13, line).y, 13.f);
    EXPECT_NE(ui::font_points(ui::font(semi13.family, semi13.size)), 13.f);

    const float dots = ui::text_size(body, "\u2026").x;
    struct Case {
        std::string text;
        float width;
        std::string want;  // empty: cut, ending in "…"
    };
    const Case cases[] = {
        {line, at1.x, line},
        {line, at1.x * 0.5f, ""},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", ui::text_size(body, "\u00e9\u00e9\u00e9").x + dots + 0.5f,
         "\u00e9\u00e9\u00e9\u2026"},
        {line, 1.f, "\u2026"},  // not even the first letter
    };
    for (const Case& c : cases) {
        const std::string got = ui::fit_text(body, c.text, c.width);
        if (!c.want.empty()) {
            EXPECT_EQ(got, c.want) << c.text << " in " << c.width;
            continue;
        }
        EXPECT_TRUE(got.ends_with("\u2026")) << got;
        EXPECT_LE(ui::text_size(body, got).x, c.width) << got;
        EXPECT_TRUE(text::valid_utf8(got)) << got;
    }

    // Twice the pixels, the same points: text neither doubles nor shrinks.
    ASSERT_TRUE(ui::bake_fonts(io.Fonts, *defs, 2.f));
    body = ui::font(ui::TextStyle::Body);
    const ImVec2 at2 = ui::text_size(body, line);
    EXPECT_FLOAT_EQ(at2.y, 13.5f);
    EXPECT_NEAR(at2.x, at1.x, at1.x * 0.06f);  // hinted advances differ a little
    float top = 1e9f, bottom = -1e9f;
    frame({-1, -1}, false, [&] {
        ImDrawList* d = ImGui::GetWindowDrawList();
        const int first = d->VtxBuffer.Size;
        ui::draw_text(d, body, ImVec2(10, 10), ui::rgb(0xffffff), "Hg");
        for (int i = first; i < d->VtxBuffer.Size; ++i) {
            top = std::min(top, d->VtxBuffer[i].pos.y);
            bottom = std::max(bottom, d->VtxBuffer[i].pos.y);
        }
    });
    EXPECT_GE(top, 10.f);
    EXPECT_LE(bottom, 10.f + 13.5f * 1.2f);
}

// Long text drawn in pieces shows what the toolkit draws of it whole (a
// text small enough for one draw): the same glyphs at the same places,
// across pieces cut between lines, between the wrapped rows of a long
// line (blanks at the wrap, a line break right behind them), and within a
// line of letters without a break; and the same height.
TEST_F(Widgets, LongTextInPiecesDrawsAsTheWhole) {
    std::string t = "A first short line.\n\n";
    for (int i = 0; i < 400; ++i) t += "word" + std::to_string(i) + (i % 7 ? " " : ",   ");
    t += "   \n";
    for (int i = 0; i < 120; ++i) t += "Line " + std::to_string(i) + " of several.\n";
    t += std::string(3000, 'm') + "\n\t tab and \u00e9t\u00e9 \u2026 end";
    ASSERT_GT(t.size(), 3 * ui::kLongTextPieceBytes);
    // Tall enough to show it all: the whole is drawn down to the view's bottom only.
    ImGui::GetIO().DisplaySize = ImVec2(400, 9000);
    const auto glyphs = [&](const std::function<void()>& body) {
        tk->frame({-100, -100}, false, [&] {
            ImGui::SetCursorScreenPos(ImVec2(10, 10));
            body();
        }, ImVec2(320, 9000));
        dl = tk->draw_list;
        std::vector<std::pair<float, float>> out;
        const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
        for (const ImDrawVert& v : dl->VtxBuffer)
            if (v.uv.x != white.x || v.uv.y != white.y) out.emplace_back(v.pos.x, v.pos.y);
        return out;
    };
    float whole_h = 0, pieces_h = 0;
    const auto whole = glyphs([&] {
        ui::push_any_script_font(t, 13.f);
        ui::wrapped_text(t);
        ui::pop_any_script_font();
        whole_h = ImGui::GetItemRectSize().y;
    });
    ui::LongTextLayout layout;
    const auto pieces = glyphs([&] {
        ui::long_wrapped_text(t, 13.f, layout);
        pieces_h = ImGui::GetItemRectSize().y;
    });
    EXPECT_GE(layout.pieces.size(), 4u);
    for (const auto& p : layout.pieces) EXPECT_LE(p.end - p.begin, ui::kLongTextPieceBytes);
    EXPECT_FLOAT_EQ(pieces_h, whole_h);
    ASSERT_EQ(pieces.size(), whole.size());
    EXPECT_TRUE(pieces == whole) << "a glyph moved";
}

}  // namespace
