// The header, tool column and properties panels, the whole screen frame and
// its dialogs in a real toolkit context without a window: the pointer is
// driven through the toolkit's input and the draw lists are read back.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string_view>
#include <vector>

#include "editor/ai_panel_ui.h"
#include "editor/screen.h"
#include "editor/commands.h"
#include "editor/panels.h"
#include "i18n/i18n.h"
#include "render/fixtures.h"
#include "support/toolkit_frame.h"
#include "ui/look.h"

namespace {

constexpr float kW = 900.f;

class PanelsUi : public testsupport::ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        if (HasFatalFailure()) return;
        ImGui::GetIO().KeyMap[ImGuiKey_Enter] = 1;
        ed = Editor::make(share(render_test::pattern(1920, 1080)), "doc", LocalDateTime::now(), std::nullopt);
    }
    // One frame with the pointer at `mouse`; `body` runs inside a window of
    // `size` at (0, 0) without padding.
    void frame(ImVec2 mouse, bool down, ImVec2 size, const std::function<void()>& body) {
        tk->frame(mouse, down, body, size, ImVec2(0, 0));
        dl = tk->draw_list;
    }
    void click(ImVec2 at, ImVec2 size, const std::function<void()>& body) {
        tk->click(at, body, size, ImVec2(0, 0));
        dl = tk->draw_list;
    }
    // Centre of the vertices of every window drawn in `col` (none: nothing of that colour).
    std::optional<ImVec2> centre_of(ImU32 col) const {
        ImVec2 sum(0, 0);
        int n = 0;
        const ImDrawData* dd = ImGui::GetDrawData();
        for (int l = 0; l < dd->CmdListsCount; ++l)
            for (const ImDrawVert& v : dd->CmdLists[l]->VtxBuffer)
                if (v.col == col) sum = ImVec2(sum.x + v.pos.x, sum.y + v.pos.y), ++n;
        if (n == 0) return std::nullopt;
        return ImVec2(sum.x / float(n), sum.y / float(n));
    }
    bool draws_colour(ImU32 col) const { return centre_of(col).has_value(); }
    // The Hide amount field of a properties panel of `size`: the lowest frame
    // drawn above the capture card (which shares the frames' fill), 90
    // points at the row's right end.
    std::optional<ImVec2> amount_field(ImVec2 size, const std::function<void()>& body) {
        frame({-1, -1}, false, size, body);
        const ImU32 frame_bg = ImGui::GetColorU32(ImGuiCol_FrameBg);
        float bottom = 0;
        for (const ImDrawVert& v : dl->VtxBuffer)
            if (v.col == frame_bg && v.pos.y < size.y - 90.f) bottom = std::max(bottom, v.pos.y);
        if (bottom <= 0.f) return std::nullopt;
        return ImVec2(size.x - 45.f, bottom - ImGui::GetFrameHeight() * 0.5f);
    }

    void header(const editor::HeaderInputs& in, EditorAction& slot) {
        editor::header_panel(ui::kDarkPalette, in, *ed, view, slot);
    }

    ImDrawList* dl = nullptr;
    std::unique_ptr<Editor> ed;
    EditorView view;
};

// Where the toolbar's items lie, from the right edge leftwards.
struct ToolbarSpots {
    ImVec2 close, save, copy, undo, minus, plus;
    float box_left;
};
ToolbarSpots spots() {
    const float sp = ImGui::GetStyle().ItemSpacing.x, mid = 27.f;
    float right = kW;
    auto take = [&](float w) {
        right -= w;
        const float centre = right + w * 0.5f;
        right -= sp;
        return centre;
    };
    ToolbarSpots s;
    s.close = {take(38.f), mid};
    s.save = {take(ui::pill_button_width("Save", ui::PillLook::Primary, 20.f)), mid};
    s.copy = {take(ui::pill_button_width("Copy", ui::PillLook::Quiet, 14.f)), mid};
    s.undo = {take(38.f), mid};
    const float box_centre = take(112.f);
    s.box_left = box_centre - 56.f;
    s.minus = {s.box_left + 18.f, mid};
    s.plus = {s.box_left + 112.f - 18.f, mid};
    return s;
}

TEST_F(PanelsUi, HeaderButtonsLeaveTheirActionsOrActAtOnce) {
    ed->push_undo();
    struct Case {
        const char* name;
        ImVec2 ToolbarSpots::*spot;
        EditorActionKind action;
    };
    const Case cases[] = {
        {"close", &ToolbarSpots::close, EditorActionKind::Close},
        {"save", &ToolbarSpots::save, EditorActionKind::Save},
        {"copy", &ToolbarSpots::copy, EditorActionKind::Copy},
    };
    EditorAction slot;
    editor::HeaderInputs in{"A title", "Not saved", false, 1.0f};
    auto body = [&] { header(in, slot); };
    frame({-1, -1}, false, {kW, 54}, body);
    const ToolbarSpots s = spots();
    for (const Case& c : cases) {
        slot = {};
        click(s.*(c.spot), {kW, 54}, body);
        EXPECT_EQ(slot.kind, c.action) << c.name;
    }

    // Undo drawn disabled does nothing; enabled it undoes at once.
    slot = {};
    click(s.undo, {kW, 54}, body);
    EXPECT_EQ(ed->undo.size(), 1u);
    // Its hover text still shows.
    frame(s.undo, false, {kW, 54}, body);
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_TRUE(tip);
    EXPECT_TRUE(tip->Active);
    in.can_undo = true;
    click(s.undo, {kW, 54}, body);
    EXPECT_EQ(ed->undo.size(), 0u);
    EXPECT_EQ(ed->redo.size(), 1u);
    EXPECT_EQ(slot.kind, EditorActionKind::None);

    // "+" at 100 % gives 200 % and ends fitting; "−" at 25 % keeps 25 %.
    view.zoom = 1.0f;
    view.fit = true;
    click(s.plus, {kW, 54}, body);
    EXPECT_EQ(view.zoom, 2.0f);
    EXPECT_FALSE(view.fit);
    view.zoom = 0.25f;
    click(s.minus, {kW, 54}, body);
    EXPECT_EQ(view.zoom, 0.25f);
}

// Title texts that must stay on one line, cut before the zoom box.
// The AI panel's Send button is drawn whole at 45 % while it cannot send, its
// fill and outline included; Stop and a Send that can send are drawn in full.
TEST_F(PanelsUi, SendThatCannotSendIsDrawnFaded) {
    const ui::Palette& p = ui::kDarkPalette;
    const struct {
        bool may_send, in_flight;
        const char* question;
        bool faded;
    } cases[] = {
        {true, false, "What is this?", false},
        {true, false, "  ", true},
        {false, false, "What is this?", true},
        {false, true, "", false},  // Stop
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.may_send << c.in_flight << " '" << c.question << "'");
        AiPanel panel;
        panel.question = c.question;
        frame({-100, -100}, false, {320, 600}, [&] { (void)editor::ai_panel(panel, c.may_send, c.in_flight, 0.0); });
        EXPECT_EQ(draws_colour(ui::u32(ui::fade(p.surface, 115))), c.faded);
        EXPECT_EQ(draws_colour(ui::u32(ui::fade(p.border, 115))), c.faded);
    }
}

TEST_F(PanelsUi, TitleOfBadInputStaysOnOneCutLine) {
    const std::string titles[] = {
        std::string(300, 'W'),
        "%s%n%s%n%s%n%x%p",
        "\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627 " + std::string(40, 'x'),
        "\u5C4F\u5E55\u622A\u56FE\u00B7\u30B9\u30AF\u30EA\u30FC\u30F3\u30B7\u30E7\u30C3\u30C8" + std::string(120, 'm'),
        "first line\nsecond line\r\n\tthird " + std::string(200, 'i'),
        "\xff\xfe broken UTF-8 \xc3",
    };
    ImFont* tf = nullptr;
    for (const std::string& title : titles) {
        SCOPED_TRACE(title.substr(0, 20));
        EditorAction slot;
        const editor::HeaderInputs in{title, title, false, 1.0f};
        frame({-1, -1}, false, {kW, 54}, [&] {
            header(in, slot);
            tf = ui::font(ui::FontFamily::InterSemiBold, 14.f);
        });
        const ToolbarSpots s = spots();
        const float th = tf->FontSize * tf->Scale;
        const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
        // Glyphs left of the zoom box: the title block only, within its two lines.
        float right = 0, top = 1e9f, bottom = 0;
        const ImU32 title_col = ui::u32(ui::kDarkPalette.text), status_col = ui::u32(ui::kDarkPalette.weak_text);
        for (const ImDrawVert& v : dl->VtxBuffer) {
            if (v.uv.x == white.x && v.uv.y == white.y) continue;  // not a glyph
            if ((v.col != title_col && v.col != status_col) || v.pos.x >= s.box_left) continue;
            right = std::max(right, v.pos.x);
            top = std::min(top, v.pos.y);
            bottom = std::max(bottom, v.pos.y);
        }
        EXPECT_LE(right, s.box_left - ImGui::GetStyle().ItemSpacing.x + 0.5f);
        EXPECT_LE(bottom - top, th * 2.f + 1.f);

        // The title alone: one line, ending in the ellipsis when cut.
        ImDrawList own(ImGui::GetDrawListSharedData());
        own._ResetForNewFrame();
        own.PushClipRectFullScreen();
        own.PushTextureID(ImGui::GetIO().Fonts->TexID);
        const float width = 300.f;
        const float drawn = ui::single_line_text(&own, tf, {10, 10}, width, ui::kDarkPalette.text, title.c_str());
        float max_x = 0, max_y = 0, min_y = 1e9f;
        for (const ImDrawVert& v : own.VtxBuffer) {
            max_x = std::max(max_x, v.pos.x);
            max_y = std::max(max_y, v.pos.y);
            min_y = std::min(min_y, v.pos.y);
        }
        EXPECT_LE(drawn, width);
        EXPECT_LE(max_x, 10.f + width + 1.f);
        EXPECT_LE(max_y - min_y, th + 1.f);
    }
    // A long title is cut; a short one is drawn whole.
    EXPECT_LT(ui::single_line_width(tf, 300, std::string(300, 'W').c_str()), 300.f);
    EXPECT_FLOAT_EQ(ui::single_line_width(tf, 300, "Ab"), tf->CalcTextSizeA(tf->FontSize * tf->Scale, FLT_MAX, 0, "Ab").x);
}

TEST_F(PanelsUi, CaptureCardSitsAtTheBottom) {
    ImVec2 min, max;
    frame({-1, -1}, false, {240, 600}, [&] {
        ImGui::TextUnformatted("above");
        editor::capture_info(*ed);
        min = ImGui::GetItemRectMin();
        max = ImGui::GetItemRectMax();
    });
    EXPECT_FLOAT_EQ(max.y, 600.f);
    EXPECT_FLOAT_EQ(max.y - min.y, 82.f);
    EXPECT_FLOAT_EQ(max.x - min.x, 240.f);
    EXPECT_TRUE(draws_colour(ui::u32(ui::kDarkPalette.field_fill)));
}

TEST_F(PanelsUi, ToolButtonsChooseTheirTool) {
    auto body = [&] { editor::tool_palette_panel(ui::kDarkPalette, *ed, view); };
    for (std::size_t i = kToolCount; i-- > 0;) {
        const Tool t = Tool(i);
        click({22.f, float(i) * 48.f + 22.f}, {44, 700}, body);
        EXPECT_EQ(view.tool, t) << i;
    }
    // The chosen button wears the wash and its icon the accent colour.
    // (The button clicked drew itself before the click took effect.)
    frame({-1, -1}, false, {44, 700}, body);
    EXPECT_TRUE(draws_colour(ui::u32(ui::kDarkPalette.accent_wash)));
    EXPECT_TRUE(draws_colour(ui::u32(ui::kDarkPalette.accent_text)));
}

// The column of the smallest editor window (900 × 600: 494 points inside
// its margins) holds all twelve buttons, 38 points each, 3 apart, centred
// in its 44-point width, each choosing its tool.
TEST_F(PanelsUi, EveryToolButtonFitsTheSmallestWindow) {
    auto body = [&] { editor::tool_palette_panel(ui::kDarkPalette, *ed, view); };
    const ImVec2 column(44, 494);
    for (std::size_t i = kToolCount; i-- > 0;) {
        click({22.f, float(i) * 41.f + 19.f}, column, body);
        EXPECT_EQ(view.tool, Tool(i)) << i;
    }
    // The chosen one (Select, the first) wears its wash from 3 to 41 across
    // and 0 to 38 down; the last icon (Crop) ends above the column's bottom.
    frame({-1, -1}, false, column, body);
    float lo_x = 1e9f, hi_x = -1e9f, hi_y = -1e9f, icons_bottom = -1e9f;
    const ImDrawData* dd = ImGui::GetDrawData();
    for (int l = 0; l < dd->CmdListsCount; ++l)
        for (const ImDrawVert& v : dd->CmdLists[l]->VtxBuffer) {
            if (v.col == ui::u32(ui::kDarkPalette.accent_wash))
                lo_x = std::min(lo_x, v.pos.x), hi_x = std::max(hi_x, v.pos.x), hi_y = std::max(hi_y, v.pos.y);
            if (v.col == ui::u32(ui::kDarkPalette.strong_icon)) icons_bottom = std::max(icons_bottom, v.pos.y);
        }
    EXPECT_NEAR(lo_x, 3.f, 0.6f);
    EXPECT_NEAR(hi_x, 41.f, 0.6f);
    EXPECT_NEAR(hi_y, 38.f, 0.6f);
    EXPECT_GT(icons_bottom, 11 * 41.f);
    EXPECT_LE(icons_bottom, 494.f);
}

TEST_F(PanelsUi, PropertiesEditTheSelectedBubbleInOneRun) {
    ed->elements.push_back(render_test::make(shape::Bubble{"hi", {5, 40}}, {1, 1}, {60, 30},
                                             style_of(ed->styles, Tool::Bubble)));
    ed->elements.push_back(render_test::make(shape::Rect{}, {1, 1}, {60, 30}, style_of(ed->styles, Tool::Rect)));
    ed->selection = 0;
    view.tool = Tool::Rect;
    const Style rect_before = style_of(ed->styles, Tool::Rect);
    auto body = [&] { editor::tool_properties(ui::kDarkPalette, *ed, view); };
    const ImVec2 size(204, 640);
    const ImU32 red = ui::u32(Rgba{229, 72, 77, 255});

    frame({-1, -1}, false, size, body);
    const auto swatch = centre_of(red);
    ASSERT_TRUE(swatch);
    const auto blue = centre_of(ui::u32(Rgba{61, 139, 253, 255}));
    ASSERT_TRUE(blue);
    // The ring of the chosen swatch: 2 points in the text colour, 13 from its centre.
    const auto ring_at = [&](ImVec2 c) {
        for (const ImDrawVert& v : dl->VtxBuffer)
            if (v.col == ui::u32(ui::kDarkPalette.text)) {
                const float d = std::hypot(v.pos.x - c.x, v.pos.y - c.y);
                if (d > 11.f && d < 15.f) return true;
            }
        return false;
    };
    click(*swatch, size, body);
    EXPECT_EQ(ed->elements[0].style.line, editor::INKS[0].colour);
    EXPECT_EQ(style_of(ed->styles, Tool::Bubble).line, editor::INKS[0].colour);
    EXPECT_EQ(style_of(ed->styles, Tool::Rect), rect_before);
    EXPECT_EQ(ed->undo.size(), 1u);
    frame({-1, -1}, false, size, body);
    EXPECT_TRUE(ring_at(*swatch));
    EXPECT_FALSE(ring_at(*blue));

    // Dragging the thickness track past its right end: 40, still one entry.
    const auto knob = centre_of(ui::u32(ui::kDarkPalette.gradient_top));
    ASSERT_TRUE(knob);
    frame(*knob, false, size, body);
    frame(*knob, true, size, body);
    for (float x = knob->x; x < 400.f; x += 40.f) frame({x, knob->y}, true, size, body);
    frame({400.f, knob->y}, false, size, body);
    EXPECT_EQ(ed->elements[0].style.thickness, 40.f);
    EXPECT_EQ(ed->undo.size(), 1u);

    // Another element: a second entry.
    ed->selection = 1;
    frame({-1, -1}, false, size, body);
    const auto swatch2 = centre_of(ui::u32(Rgba{61, 139, 253, 255}));
    ASSERT_TRUE(swatch2);
    click(*swatch2, size, body);
    EXPECT_EQ(ed->elements[1].style.line, editor::INKS[2].colour);
    frame({-1, -1}, false, size, body);
    EXPECT_TRUE(ring_at(*blue));
    EXPECT_FALSE(ring_at(*swatch));
    EXPECT_EQ(ed->undo.size(), 2u);
    EXPECT_TRUE(ed->modified);
}

// The picker edits straight colour and opacity over premultiplied bytes,
// writes only what it reports, and keeps the hue through opacity 0.
TEST_F(PanelsUi, FillPickerPremultipliesWhatItReports) {
    Style st = style_of(ed->styles, Tool::Rect);
    st.fill = {128, 0, 0, 128};  // half-transparent red
    ed->elements.push_back(render_test::make(shape::Rect{}, {1, 1}, {60, 30}, st));
    ed->selection = 0;
    view.tool = Tool::Rect;
    auto body = [&] { editor::tool_properties(ui::kDarkPalette, *ed, view); };
    const ImVec2 size(204, 640);
    frame({-1, -1}, false, size, body);
    const auto swatch = centre_of(IM_COL32(204, 204, 204, 255));  // its checkerboard
    ASSERT_TRUE(swatch);
    click(*swatch, size, body);
    ASSERT_EQ(GImGui->OpenPopupStack.Size, 1);
    // Open and untouched for a while: nothing is written.
    for (int i = 0; i < 5; ++i) frame({-1, -1}, false, size, body);
    EXPECT_EQ(ed->elements[0].style.fill, (Rgba{128, 0, 0, 128}));
    EXPECT_TRUE(ed->undo.empty());

    // The opacity slider's two ends: the popup's last row.
    const ImGuiWindow* popup = GImGui->OpenPopupStack[0].Window;
    ASSERT_TRUE(popup);
    // The slider's row: the one frame the popup draws.
    const ImU32 frame_bg = ImGui::GetColorU32(ImGuiCol_FrameBg);
    float top = 1e9f, bottom = 0;
    for (const ImDrawVert& v : popup->DrawList->VtxBuffer)
        if (v.col == frame_bg) top = std::min(top, v.pos.y), bottom = std::max(bottom, v.pos.y);
    ASSERT_LT(top, bottom);
    const float row = (top + bottom) * 0.5f;
    const float pad = ImGui::GetStyle().WindowPadding.x;
    click({popup->Rect().Min.x + pad + 1.f, row}, size, body);
    EXPECT_EQ(ed->elements[0].style.fill, (Rgba{0, 0, 0, 0}));
    click({popup->Rect().Max.x - pad - 1.f, row}, size, body);
    EXPECT_EQ(ed->elements[0].style.fill, (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(style_of(ed->styles, Tool::Rect).fill, (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(ed->undo.size(), 1u);
}

// The masking amount field marks the picture as being edited while pressed.
TEST_F(PanelsUi, EffectDragWhileTheAmountFieldIsHeld) {
    view.tool = Tool::Obfuscate;
    auto body = [&] { editor::tool_properties(ui::kDarkPalette, *ed, view); };
    const ImVec2 size(204, 640);
    const std::optional<ImVec2> found = amount_field(size, body);
    ASSERT_TRUE(found);
    const ImVec2 field = *found;
    frame(field, false, size, body);
    EXPECT_FALSE(ed->effect_drag);
    frame(field, true, size, body);
    EXPECT_TRUE(ed->effect_drag);
    frame({field.x + 40.f, field.y}, true, size, body);  // dragged: the block size grows
    EXPECT_TRUE(ed->effect_drag);
    frame({field.x + 40.f, field.y}, false, size, body);
    frame({-1, -1}, false, size, body);
    EXPECT_FALSE(ed->effect_drag);
    EXPECT_GT(style_of(ed->styles, Tool::Obfuscate).pixel_size, 5u);
    EXPECT_LE(style_of(ed->styles, Tool::Obfuscate).pixel_size, editor::kPixelMax);
}

// A selected mask's field starts at what its box draws and only goes up:
// dragged left it stays there, dragged right the mask draws more.
TEST_F(PanelsUi, SelectedMaskFieldShowsWhatIsDrawnAndOnlyGoesUp) {
    ed->elements.push_back(
        render_test::make(shape::Obfuscate{}, {100, 100}, {700, 156}, style_of(ed->styles, Tool::Obfuscate)));
    ed->selection = 0;
    const auto drawn = [&] { return *render::obfuscation_amount(ed->elements[0], 1920, 1080); };
    ASSERT_EQ(drawn(), 38u) << "two thirds of 56, rounded up";
    auto body = [&] { editor::tool_properties(ui::kDarkPalette, *ed, view); };
    const ImVec2 size(204, 640);
    const std::optional<ImVec2> found = amount_field(size, body);
    ASSERT_TRUE(found);
    const ImVec2 field = *found;
    // Each press 60 points from the last: no double click, which would type.
    const auto drag = [&](float from, float by) {
        const ImVec2 at(field.x + from, field.y), to(at.x + by, at.y);
        frame(at, false, size, body);
        frame(at, true, size, body);
        frame(to, true, size, body);
        frame(to, false, size, body);
    };
    drag(30.f, -40.f);
    EXPECT_EQ(drawn(), 38u);
    drag(-30.f, 40.f);
    EXPECT_GT(drawn(), 38u);
    EXPECT_EQ(std::uint32_t(editor::hide_amount(*ed, ed->elements[0].style).shown), drawn());
}

TEST_F(PanelsUi, TypedNumberIsClampedOnInput) {
    float value = 11.f;
    auto body = [&] {
        ImGui::SetCursorScreenPos({0, 0});
        ui::drag_float_field("##size", value, 0.3f, 6.f, 96.f, "%.1f", 80.f);
    };
    ImGuiIO& io = ImGui::GetIO();
    frame({40, 8}, false, {200, 100}, body);
    io.KeyCtrl = true;  // Ctrl+click types a value
    frame({40, 8}, true, {200, 100}, body);
    io.KeyCtrl = false;
    frame({40, 8}, false, {200, 100}, body);
    io.AddInputCharactersUTF8("1e9");
    frame({40, 8}, false, {200, 100}, body);
    io.KeysDown[1] = true;
    frame({40, 8}, false, {200, 100}, body);
    io.KeysDown[1] = false;
    frame({40, 8}, false, {200, 100}, body);
    EXPECT_EQ(value, 96.f);
}

// Right after AI › Ask a question… the question field holds the focus; a
// click on an example sends it, on the release (the press also reaches the
// consent dialog the send may open), and the field keeps the example.
TEST_F(PanelsUi, ExampleSendsOnReleaseOverTheFocusedQuestion) {
    const ImVec2 size(320, 700);
    AiPanel panel;
    panel.focus_question = true;
    AiPanelReport report;
    auto body = [&] { report = editor::ai_panel(panel, true, false, ImGui::GetTime()); };
    frame({-1, -1}, false, size, body);
    frame({-1, -1}, false, size, body);
    ASSERT_NE(ImGui::GetActiveID(), 0u) << "the question field has no focus";
    // The first example is the topmost text in the accent colour.
    float top = 1e9f, left = 1e9f;
    const ImDrawData* dd = ImGui::GetDrawData();
    for (int l = 0; l < dd->CmdListsCount; ++l)
        for (const ImDrawVert& v : dd->CmdLists[l]->VtxBuffer)
            if (v.col == ui::u32(ui::palette().accent_text)) top = std::min(top, v.pos.y), left = std::min(left, v.pos.x);
    ASSERT_LT(top, size.y);
    const ImVec2 at(left + 30, top + 6);
    frame(at, false, size, body);
    frame(at, true, size, body);
    EXPECT_EQ(report.kind, AiPanelReportKind::None) << "the example reacted to the press";
    frame(at, false, size, body);
    EXPECT_EQ(report.kind, AiPanelReportKind::Send);
    EXPECT_EQ(panel.question, "What does this capture show?");
    frame(at, false, size, body);
    EXPECT_EQ(panel.question, "What does this capture show?");
}

// The panel's own rules, by real pointer and key input: Send reports only
// when it may send a question that is not blank, Stop while a request
// runs; Enter in the question sends as Send does; an example while nothing
// may be sent fills the question and focuses it; Rename stays deaf while
// the name cleans to nothing; a Redact answer has no Copy or Save….
TEST_F(PanelsUi, AiPanelRules) {
    const ui::Palette& p = ui::kDarkPalette;
    const ImVec2 size(320, 700);
    AiPanelReportKind seen = AiPanelReportKind::None;
    std::string seen_text;
    const auto run = [&](AiPanel& panel, bool may_send, bool in_flight) {
        return [&panel, may_send, in_flight, &seen, &seen_text] {
            const AiPanelReport r = editor::ai_panel(panel, may_send, in_flight, ImGui::GetTime());
            if (r.kind != AiPanelReportKind::None) seen = r.kind, seen_text = r.text;
        };
    };
    {
        const struct {
            bool may_send, in_flight;
            const char* question;
            AiPanelReportKind clicked;
        } cases[] = {
            {true, false, "What is this?", AiPanelReportKind::Send},
            {true, false, " \n ", AiPanelReportKind::None},
            {false, false, "What is this?", AiPanelReportKind::None},
            {false, true, "What is this?", AiPanelReportKind::Stop},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.may_send << c.in_flight << " '" << c.question << "'");
            AiPanel panel;
            panel.question = c.question;
            const auto body = run(panel, c.may_send, c.in_flight);
            frame({-1, -1}, false, size, body);
            const bool enabled = c.clicked != AiPanelReportKind::None;
            const auto button = centre_of(enabled ? ui::u32(p.strong_icon) : ui::u32(ui::fade(ui::fade(p.weak_text, 90), 115)));
            ASSERT_TRUE(button);
            seen = AiPanelReportKind::None;
            click(*button, size, body);
            EXPECT_EQ(seen, c.clicked);
            // Enter in the focused question does what the click did (Stop excepted: Enter does nothing then).
            panel.question = c.question;
            panel.focus_question = true;
            frame({-1, -1}, false, size, body);
            frame({-1, -1}, false, size, body);
            ASSERT_NE(ImGui::GetActiveID(), 0u);
            seen = AiPanelReportKind::None;
            ImGui::GetIO().KeysDown[1] = true;
            frame({-1, -1}, false, size, body);
            ImGui::GetIO().KeysDown[1] = false;
            frame({-1, -1}, false, size, body);
            EXPECT_EQ(seen, c.in_flight ? AiPanelReportKind::None : c.clicked) << "Enter";
        }
    }
    {
        SCOPED_TRACE("an example while nothing may be sent");
        AiPanel panel;
        const auto body = run(panel, false, false);
        frame({-1, -1}, false, size, body);
        ASSERT_TRUE(draws_colour(ui::u32(p.accent_text)));  // the six examples
        float top = 1e9f, left = 1e9f;
        const ImDrawData* dd = ImGui::GetDrawData();
        for (int l = 0; l < dd->CmdListsCount; ++l)
            for (const ImDrawVert& v : dd->CmdLists[l]->VtxBuffer)
                if (v.col == ui::u32(p.accent_text)) top = std::min(top, v.pos.y), left = std::min(left, v.pos.x);
        seen = AiPanelReportKind::None;
        click({left + 30, top + 6}, size, body);
        EXPECT_EQ(seen, AiPanelReportKind::None);
        EXPECT_EQ(panel.question, "What does this capture show?");
        frame({-1, -1}, false, size, body);
        EXPECT_FALSE(panel.focus_question);
        EXPECT_NE(ImGui::GetActiveID(), 0u) << "the question field took no focus";
    }
    {
        const struct {
            const char* name;
            const char* cleaned;  // empty: Rename is disabled
        } cases[] = {
            {" \n ", ""},
            {"```\n\"Quarterly report.png\"\n```", "Quarterly report"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            AiPanel panel;
            panel.suggested_name = c.name;
            const auto body = run(panel, true, false);
            frame({-1, -1}, false, size, body);
            const bool enabled = *c.cleaned != '\0';
            const auto label = centre_of(enabled ? ui::u32(p.ink_on_accent) : ui::u32(ui::fade(p.ink_on_accent, 128)));
            ASSERT_TRUE(label) << "no Rename label";
            seen = AiPanelReportKind::None;
            click(*label, size, body);
            EXPECT_EQ(seen, enabled ? AiPanelReportKind::Rename : AiPanelReportKind::None);
            if (enabled) {
                EXPECT_EQ(seen_text, c.cleaned);
            }
        }
    }
    {
        // The answer buttons' icons are the only weak-text marks besides the close icon.
        const auto weak_marks = [&](AiEntryState state, AiTask task) {
            AiPanel panel;
            AiEntry e;
            e.state = state;
            e.task = task;
            e.text = "\"x\",\"y\"\n1,2";
            e.title = "t";
            e.id = 1;
            panel.entries.push_back(std::move(e));
            frame({-1, -1}, false, size, run(panel, true, false));
            int n = 0;
            const ImDrawData* dd = ImGui::GetDrawData();
            for (int l = 0; l < dd->CmdListsCount; ++l)
                for (const ImDrawVert& v : dd->CmdLists[l]->VtxBuffer) n += v.col == ui::u32(p.weak_text);
            return n;
        };
        const int none = weak_marks(AiEntryState::Failed, AiTask::ExtractText);
        EXPECT_GT(weak_marks(AiEntryState::Answer, AiTask::ExtractText), none) << "Copy and Save… missing";
        EXPECT_GT(weak_marks(AiEntryState::Answer, AiTask::TableCsv), none);
        EXPECT_EQ(weak_marks(AiEntryState::Answer, AiTask::Redact), none) << "a Redact entry has buttons";
    }
}

// A long answer scrolled to its end is drawn whole: every vertex the
// conversation writes is one its draw commands use (past 65 536 vertices in
// one draw the 16-bit indices wrap and what follows is never drawn), its
// glyphs reach the bottom of the view, and the content holds every row. A
// cut answer ends with the note that Copy and Save… take all of it. With
// vertex offsets, as the GL backend draws.
TEST_F(PanelsUi, LongAnswerIsDrawnWholeToItsEnd) {
    const ui::Palette& p = ui::kDarkPalette;
    std::string lines;  // 600 lines, about 30 000 characters
    for (int i = 1; i <= 600; ++i) lines += "Line " + std::to_string(i) + ": the quick brown fox jumps over it\n";
    std::string mebibyte;  // of lines, more than the panel shows
    while (mebibyte.size() < (1u << 20)) mebibyte += "A row of words that wraps in the panel, again and again. ";
    std::string letters(100000, 'x');  // one line without breaks
    const struct {
        const char* name;
        const std::string& text;
        int min_rows;
        bool cut;
    } cases[] = {
        {"600 lines", lines, 600, false},
        {"1 MiB of words", mebibyte, 1000, true},
        {"100 000 letters without a break", letters, 1000, true},
    };
    const ImVec2 size(320, 900);
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AiPanel panel;
        AiEntry e;
        e.state = AiEntryState::Answer;
        e.task = AiTask::ExtractText;
        e.title = "Extract the text";
        e.text = c.text;
        e.id = 1;
        panel.entries.push_back(std::move(e));
        const auto body = [&] { (void)editor::ai_panel(panel, true, false, ImGui::GetTime()); };
        frame({-1, -1}, false, size, body);
        ImGuiWindow* conv = nullptr;
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::string_view(w->Name).find("##ai-answers") != std::string_view::npos) conv = w;
        ASSERT_TRUE(conv);
        ImGui::SetScrollY(conv, 1e9f);
        frame({-1, -1}, false, size, body);
        frame({-1, -1}, false, size, body);
        ASSERT_GT(conv->Scroll.y, 0.f);
        EXPECT_FLOAT_EQ(conv->Scroll.y, conv->ScrollMax.y);
        EXPECT_GE(conv->ContentSize.y, float(c.min_rows) * 13.f);

        const ImDrawList& list = *conv->DrawList;
        std::vector<bool> used(std::size_t(list.VtxBuffer.Size), false);
        for (const ImDrawCmd& cmd : list.CmdBuffer)
            for (unsigned i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; ++i)
                if (std::size_t v = cmd.VtxOffset + list.IdxBuffer[int(i)]; v < used.size()) used[v] = true;
        EXPECT_EQ(std::count(used.begin(), used.end(), false), 0) << "vertices never drawn of " << used.size();
        // The lowest answer glyph is near the bottom, above the buttons (and the note).
        const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
        const ImU32 answer_col = ImGui::GetColorU32(ImGuiCol_Text);
        float lowest = -1e9f;
        bool note = false;
        for (int v = 0; v < list.VtxBuffer.Size; ++v) {
            const ImDrawVert& vx = list.VtxBuffer[v];
            if (!used[std::size_t(v)] || (vx.uv.x == white.x && vx.uv.y == white.y)) continue;
            if (vx.col == answer_col) lowest = std::max(lowest, vx.pos.y);
            note = note || vx.col == ui::u32(p.weak_text);
        }
        const float bottom = conv->InnerClipRect.Max.y;
        EXPECT_LE(lowest, bottom);
        EXPECT_GT(lowest, bottom - (c.cut ? 110.f : 60.f)) << "the view's bottom shows no answer";
        EXPECT_EQ(note, c.cut) << "the note under the cut";
    }
}

// The whole frame on a document and its inputs, no App: the header's Close
// comes back as the frame's action and changes nothing itself; the dialogs
// answer with the button pressed, a click outside the consent dialog
// counting as Cancel.
TEST_F(PanelsUi, TheScreenHandsBackItsActionAndTheDialogsTheirAnswers) {
    auto doc = Editor::make(share(render_test::pattern(200, 100)), "doc", LocalDateTime::now(), std::nullopt);
    EditorView shown;
    EditorAction got;
    const auto screen = [&] { put_action(got, editor::show(*doc, shown, {})); };
    frame({-1, -1}, false, {1, 1}, screen);
    EXPECT_EQ(got.kind, EditorActionKind::None);
    const ImGuiWindow* header = ImGui::FindWindowByName("##editor-header");
    ASSERT_TRUE(header);
    click({header->ContentRegionRect.Max.x - 19.f, header->Pos.y + header->Size.y * 0.5f}, {1, 1}, screen);
    EXPECT_EQ(got.kind, EditorActionKind::Close);
    EXPECT_FALSE(doc->modified);

    const ui::Palette& p = ui::kDarkPalette;
    editor::EditorInputs in;
    editor::DialogAnswers answers;
    const auto dialogs = [&] {
        const editor::DialogAnswers a = editor::dialogs(in);
        if (a.close || a.consent) answers = a;
    };
    in.confirm_close = true;
    for (int i = 0; i < 3; ++i) frame({-1, -1}, false, {1, 1}, dialogs);
    const std::optional<ImVec2> save = centre_of(ui::u32(p.ink_on_accent));
    ASSERT_TRUE(save) << "no Save button";
    click(*save, {1, 1}, dialogs);
    EXPECT_EQ(answers.close, editor::CloseChoice::Save);
    EXPECT_FALSE(answers.consent);

    in = {};
    in.consent_asked = true;
    answers = {};
    for (int i = 0; i < 3; ++i) frame({-1, -1}, false, {1, 1}, dialogs);
    EXPECT_FALSE(answers.consent) << "answered before any input";
    click({5, 5}, {1, 1}, dialogs);
    EXPECT_EQ(answers.consent, ConsentChoice::Cancel);
    EXPECT_FALSE(answers.close);
}

// A dialog no longer asked (its save answered, its document replaced)
// leaves the toolkit's popup stack, where a modal would go on holding the
// input of every screen.
TEST_F(PanelsUi, DialogsNotAskedAnyMoreClose) {
    for (const char* id : {editor::kConfirmId, editor::kAiConsentId}) {
        SCOPED_TRACE(id);
        const bool confirm = std::string_view(id) == editor::kConfirmId;
        editor::EditorInputs in;
        in.confirm_close = confirm;
        in.consent_asked = !confirm;
        const auto body = [&] {
            editor::close_dialogs_not_asked(in);
            (void)editor::dialogs(in);
        };
        frame({-1, -1}, false, {800, 600}, body);
        frame({-1, -1}, false, {800, 600}, body);
        ASSERT_EQ(GImGui->OpenPopupStack.Size, 1);
        frame({-1, -1}, false, {800, 600}, body);  // still asked: stays
        EXPECT_EQ(GImGui->OpenPopupStack.Size, 1);
        in = {};
        frame({-1, -1}, false, {800, 600}, body);
        EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);
    }
}

TEST(PanelControls, WhatEachKindShows) {
    using editor::ColourTarget;
    struct Case {
        Tool kind;
        ColourTarget colour;
        bool fill, thickness, shadow, heads, text;
    };
    const Case cases[] = {
        {Tool::Select, ColourTarget::None, false, false, false, false, false},
        {Tool::Rect, ColourTarget::Line, true, true, true, false, false},
        {Tool::Line, ColourTarget::Line, false, true, true, false, false},
        {Tool::Arrow, ColourTarget::Line, false, true, true, true, false},
        {Tool::Freehand, ColourTarget::Line, false, true, false, false, false},
        {Tool::Bubble, ColourTarget::Line, true, true, true, false, true},
        {Tool::Counter, ColourTarget::Line, true, false, false, false, false},
        {Tool::Highlight, ColourTarget::Highlight, false, false, false, false, false},
        {Tool::Obfuscate, ColourTarget::None, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        const editor::Controls got = editor::controls_for(c.kind);
        EXPECT_EQ(got.colour, c.colour) << int(c.kind);
        EXPECT_EQ(got.fill, c.fill) << int(c.kind);
        EXPECT_EQ(got.thickness, c.thickness) << int(c.kind);
        EXPECT_EQ(got.shadow, c.shadow) << int(c.kind);
        EXPECT_EQ(got.heads, c.heads) << int(c.kind);
        EXPECT_EQ(got.text, c.text) << int(c.kind);
    }
    EXPECT_TRUE(editor::controls_for(Tool::Obfuscate).obfuscation);
    EXPECT_TRUE(editor::controls_for(Tool::Highlight).highlighting);
    EXPECT_TRUE(editor::controls_for(Tool::Crop).crop);
}

}  // namespace
