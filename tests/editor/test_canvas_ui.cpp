// The canvas in a real toolkit context without a window, at the sizes people
// use: the text box typed into at the fitted zoom of a full-screen capture
// and past its element's box, a view as large as a 4K screen, a long
// freehand stroke, the whole screen from one point to 4K. The toolkit's
// checks are live, and one that fails ends the program: the cases with a
// text box open run in a process of their own.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/canvas.h"
#include "editor/commands.h"
#include "editor/editor.h"
#include "editor/panels.h"
#include "editor/screen.h"
#include "render/fixtures.h"
#include "support/child_case.h"
#include "support/framed_picture.h"
#include "support/toolkit_frame.h"
#include "ui/look.h"

namespace {

class CanvasPass : public testsupport::ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        if (HasFatalFailure()) return;
        // As the GL layer does: each draw call may start at a vertex of its
        // own, so only the vertices of one call must fit 16-bit indices.
        ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    }
    void open(std::uint32_t w, std::uint32_t h) {
        ed = Editor::make(share(render_test::pattern(w, h)), "doc", LocalDateTime::now(), std::nullopt);
    }
    // A Text open for typing, in an editor screen of 1200 x 800.
    void open_text_on_screen() {
        ImGui::GetIO().DisplaySize = ImVec2(1200, 800);
        open(600, 400);
        ed->elements.push_back(testsupport::element(shape::Text{}, Tool::Text, {100, 100}, {260, 140}));
        ed->selection = 0;
        editor::open_text_box(*ed, view->canvas, 0);
    }
    // One pass of the canvas filling a window of `size` at `scale`, the
    // pointer at `mouse`; `after` runs in the same window after it.
    void pass(float scale, ImVec2 size, ImVec2 mouse = {-1, -1}, const std::function<void()>& after = {}) {
        tk->frame(
            mouse, false,
            [&] {
                editor::CanvasView cv;
                const geom::Vec2 picture{float(ed->image->width), float(ed->image->height)};
                cv.display_size = {picture.x * scale, picture.y * scale};
                cv.scale = scale;
                cv.palette = &ui::kDarkPalette;
                cv.editor = ed.get();
                cv.view = view.get();
                cv.layout = editor::canvas_layout({size.x, size.y}, scale, picture, ed->elements);
                editor::canvas(cv);
                if (after) after();
            },
            size, ImVec2(0, 0));
    }

    // A key pressed for one frame of `screen` and let go for two, as the
    // windowing layer hands it to both the toolkit and the frame's input.
    void press(ImGuiKey key, gui::Key k, gui::Modifiers mods, const std::function<void()>& screen) {
        ImGuiIO& io = ImGui::GetIO();
        const int code = 300 + key;  // a code of its own for each key
        io.KeyMap[key] = code;
        io.KeyCtrl = mods.ctrl;
        io.KeysDown[code] = true;
        tk->input.keys.push_back({k, true, false, mods});
        tk->frame({-1, -1}, false, screen, {1, 1}, {0, 0});
        io.KeysDown[code] = false;
        io.KeyCtrl = false;
        for (int i = 0; i < 2; ++i) tk->frame({-1, -1}, false, screen, {1, 1}, {0, 0});
    }

    std::unique_ptr<Editor> ed;
    std::unique_ptr<EditorView> view = std::make_unique<EditorView>();
};

// The toolkit's window of the text box's field, when it has one.
const ImGuiWindow* text_field_window() {
    for (const ImGuiWindow* w : GImGui->Windows)
        if (w->Active && std::string_view(w->Name).find("##canvas-text") != std::string_view::npos) return w;
    return nullptr;
}

// Lines typed into a Text or Bubble far past its box, from the smallest zoom
// to the largest: every line reaches the element, the field never shows a
// scroll bar, and it takes the pointer only over the box.
TEST_F(CanvasPass, TextBoxTakesEveryLineTypedAtAnyZoom) {
    testsupport::in_own_process([&] {
        struct Case {
            Tool tool;
            float scale;
            geom::PointF at;    // the element's top-left corner, inside the window at that zoom
            std::string typed;  // line breaks as Enter gives them
        } cases[] = {
            {Tool::Text, 0.45f, {100, 100}, "Orange\nViolet\nSilver"},  // a full-screen capture fitted in the editor
            {Tool::Text, 1.0f, {100, 100}, "Hello\nWorld\n"},
            {Tool::Bubble, 1.0f, {100, 100}, "one\ntwo\nthree\nfour\nfive\nsix"},
            {Tool::Text, 0.05f, {100, 100}, std::string(40, '\n') + "end"},  // the smallest zoom
            {Tool::Bubble, 6.0f, {10, 10}, "a\nb\nc\nd\ne\nf\ng\nh"},       // the largest
            // Characters above U+FFFF, which the toolkit's own field turns into U+FFFD.
            {Tool::Text, 0.45f, {100, 100}, "x\U0001F600x"},
            {Tool::Bubble, 1.0f, {100, 100}, "Pasted \U0001F600 smile\n\U0001D49C\U00020000"},
        };
        const ImVec2 window(1200, 800);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(int(c.tool)) + " at " + std::to_string(c.scale));
            open(1920, 1080);
            view = std::make_unique<EditorView>();
            const bool text = c.tool == Tool::Text;
            const geom::PointF size = text ? geom::PointF{160, 40} : geom::PointF{180, 70};
            const Shape shape = text ? Shape{shape::Text{}} : Shape{shape::Bubble{"", {c.at.x - 20, c.at.y - 20}}};
            ed->elements.push_back(testsupport::element(shape, c.tool, c.at, {c.at.x + size.x, c.at.y + size.y}));
            editor::open_text_box(*ed, view->canvas, 0);
            for (int i = 0; i < 3; ++i) pass(c.scale, window);
            // Typed a line at a time, as a user does, a few passes each.
            std::size_t from = 0;
            while (from < c.typed.size()) {
                const std::size_t to = std::min(c.typed.find('\n', from), c.typed.size() - 1) + 1;
                tk->type(c.typed.substr(from, to - from));
                from = to;
                for (int i = 0; i < 3; ++i) pass(c.scale, window);
            }
            ASSERT_TRUE(ed->text_edit);
            EXPECT_EQ(*editor::text_of(ed->elements[0]), c.typed);
            // The field holding the focus asks for text input (the input
            // method, and no settings written at every key).
            EXPECT_TRUE(ImGui::GetIO().WantTextInput);
            const ImGuiWindow* field = text_field_window();
            ASSERT_TRUE(field);
            EXPECT_FALSE(field->ScrollbarY);
            // The field takes the pointer only over its element's box: a
            // press below it is the canvas's, which ends the editing there.
            const editor::CanvasLayout l = editor::canvas_layout({window.x, window.y}, c.scale, {1920, 1080}, ed->elements);
            const float bottom = std::round(l.offset.y) + (c.at.y + size.y) * c.scale;
            EXPECT_LE(field->OuterRectClipped.Max.y, bottom + 1) << "the field reaches below its box";
            const ImVec2 below(field->OuterRectClipped.GetCenter().x, bottom + 4);
            bool over_canvas = false;
            pass(c.scale, window, below);
            pass(c.scale, window, below, [&] { over_canvas = ImGui::IsWindowHovered(); });
            EXPECT_TRUE(over_canvas);
        }
    });
}

// The vertices of the frame's draw lists that no index of their draw calls
// reaches: written, and drawn nowhere.
int unreached_vertices() {
    const ImDrawData* dd = ImGui::GetDrawData();
    if (!dd) return -1;
    int n = 0;
    for (int l = 0; l < dd->CmdListsCount; ++l) {
        const ImDrawList* list = dd->CmdLists[l];
        std::vector<bool> reached(std::size_t(list->VtxBuffer.Size));
        for (const ImDrawCmd& c : list->CmdBuffer)
            for (unsigned i = 0; i < c.ElemCount; ++i) {
                const std::size_t v = c.VtxOffset + list->IdxBuffer[int(c.IdxOffset + i)];
                if (v < reached.size()) reached[v] = true;
            }
        n += int(std::count(reached.begin(), reached.end(), false));
    }
    return n;
}

// Painting more than one draw call's 65 536 vertices: a canvas as large as a
// 4K screen with a small picture (its dot grid alone is some 25 000 dots,
// four corners each), and a long scribble on a fitted full-screen capture.
TEST_F(CanvasPass, LargePaintingIsDrawnWhole) {
    ImGui::GetIO().DisplaySize = ImVec2(3840, 2160);
    open(300, 200);
    pass(1.0f, ImVec2(3840, 2160));
    ASSERT_GT(ImGui::GetDrawData()->TotalVtxCount, 65536);
    EXPECT_EQ(unreached_vertices(), 0) << "dot grid";

    ImGui::GetIO().DisplaySize = ImVec2(1200, 800);
    open(1920, 1080);
    shape::Freehand f;
    for (int i = 0; i < 20000; ++i) f.points.push_back({float(100 + i % 1700), float(100 + (i / 1700) * 40 + i % 2)});
    ed->elements.push_back(testsupport::element(f, Tool::Freehand, {0, 0}, {0, 0}));
    pass(0.45f, ImVec2(1200, 800));
    ASSERT_GT(ImGui::GetDrawData()->TotalVtxCount, 65536);
    EXPECT_EQ(unreached_vertices(), 0) << "freehand";
}

// The whole editor screen, its AI panel open beside a Text being typed
// into, on screens from a single point to 4K: every panel, field and the
// fitted canvas keep sizes the toolkit takes.
TEST_F(CanvasPass, EditorScreenAtEverySize) {
    testsupport::in_own_process([&] {
        for (ImVec2 d : {ImVec2(1, 1), ImVec2(40, 30), ImVec2(320, 90), ImVec2(1200, 800), ImVec2(3840, 2160)}) {
            SCOPED_TRACE(std::to_string(int(d.x)) + " x " + std::to_string(int(d.y)));
            ImGui::GetIO().DisplaySize = d;
            open(1920, 1080);
            view = std::make_unique<EditorView>();
            ed->elements.push_back(testsupport::element(shape::Text{"a\nb\nc\nd"}, Tool::Text, {100, 100}, {260, 140}));
            editor::open_text_box(*ed, view->canvas, 0);
            const auto screen = [&] { (void)editor::show(*ed, *view, {}); };
            for (int i = 0; i < 4; ++i) tk->frame({-1, -1}, false, screen, {1, 1}, {0, 0});
            ed->ai_panel.emplace();
            for (int i = 0; i < 4; ++i) tk->frame({-1, -1}, false, screen, {1, 1}, {0, 0});
            EXPECT_TRUE(ed->text_edit);
        }
    });
}

// The whole editor screen with a Text being typed into: a click on a
// colour swatch, a drag on the thickness track, then more letters. The keys
// come back to the text box after each, the caret where it stood; while the
// fill colour's picker is open, the picker keeps them and stays open.
TEST_F(CanvasPass, KeysComeBackToTheTextBoxAfterAPropertyClick) {
    testsupport::in_own_process([&] {
        open_text_on_screen();
        const auto screen = [&] { (void)editor::show(*ed, *view, {}); };
        const auto frames = [&](int n, ImVec2 at = {-1, -1}, bool down = false) {
            for (int i = 0; i < n; ++i) tk->frame(at, down, screen, {1, 1}, {0, 0});
        };
        const auto type = [&](const char* letters) {
            tk->type(letters);
            frames(3);
        };
        // Centre of the vertices drawn in `col` in the properties panel: right of
        // the canvas, below the header.
        const auto panel_centre_of = [&](ImU32 col) -> std::optional<ImVec2> {
            ImVec2 sum(0, 0);
            int n = 0;
            const ImDrawData* dd = ImGui::GetDrawData();
            for (int l = 0; l < dd->CmdListsCount; ++l)
                for (const ImDrawVert& v : dd->CmdLists[l]->VtxBuffer)
                    if (v.col == col && v.pos.x > 1200 - 240 && v.pos.y > 80) sum = ImVec2(sum.x + v.pos.x, sum.y + v.pos.y), ++n;
            if (n == 0) return std::nullopt;
            return ImVec2(sum.x / float(n), sum.y / float(n));
        };
        frames(3);
        type("Hel");
        const auto blue = panel_centre_of(ui::u32(editor::INKS[2].colour));
        ASSERT_TRUE(blue);
        tk->click(*blue, screen, {1, 1}, {0, 0});
        frames(2);
        type("lo");
        EXPECT_EQ(*editor::text_of(ed->elements[0]), "Hello");
        EXPECT_EQ(ed->elements[0].style.line, editor::INKS[2].colour);

        // The caret moved into the text stays there over a drag of the track.
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_LeftArrow] = 300;
        io.KeysDown[300] = true;
        tk->input.keys.push_back({gui::Key::Left, true, false, {}});
        frames(1);
        io.KeysDown[300] = false;
        frames(2);
        const float thickness = ed->elements[0].style.thickness;
        const auto knob = panel_centre_of(ui::u32(ui::kDarkPalette.gradient_top));
        ASSERT_TRUE(knob);
        frames(1, *knob);
        frames(2, *knob, true);
        frames(2, {knob->x + 30, knob->y}, true);
        frames(2, {knob->x + 30, knob->y});
        type("!");
        EXPECT_EQ(*editor::text_of(ed->elements[0]), "Hell!o");
        EXPECT_GT(ed->elements[0].style.thickness, thickness) << "the track was not dragged";

        // The fill colour's button opens its picker: the keys stay there.
        const auto fill = panel_centre_of(IM_COL32(204, 204, 204, 255));  // its checkerboard
        ASSERT_TRUE(fill);
        tk->click(*fill, screen, {1, 1}, {0, 0});
        frames(3);
        EXPECT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) << "the picker closed";
        EXPECT_EQ(*editor::text_of(ed->elements[0]), "Hell!o");
        EXPECT_TRUE(ed->text_edit);
    });
}

// The save-changes question asked while a Text is typed into, then
// cancelled: the letters typed after it go on into the box.
TEST_F(CanvasPass, KeysComeBackToTheTextBoxAfterTheCloseQuestion) {
    testsupport::in_own_process([&] {
        open_text_on_screen();
        editor::EditorInputs in;
        const auto screen = [&] {
            // The close question is asked from the frame its button gave Close.
            if (editor::show(*ed, *view, in).kind == EditorActionKind::Close) in.confirm_close = true;
            (void)editor::dialogs(in);
            editor::close_dialogs_not_asked(in);
        };
        const auto frames = [&](int n, ImVec2 at = {-1, -1}, bool down = false) {
            for (int i = 0; i < n; ++i) tk->frame(at, down, screen, {1, 1}, {0, 0});
        };
        const auto type = [&](const char* letters) {
            tk->type(letters);
            frames(3);
        };
        frames(3);
        type("Close one");
        // The header's close button, at its top right.
        tk->click(ImVec2(1183, 36), screen, {1, 1}, {0, 0});
        ASSERT_TRUE(in.confirm_close) << "no close button found";
        frames(4);
        const ImGuiWindow* modal = ImGui::GetTopMostPopupModal();
        ASSERT_NE(modal, nullptr) << "no question";
        // A click in the question (its text), then it is answered Cancel.
        tk->click(ImVec2(modal->Pos.x + 30, modal->Pos.y + 25), screen, {1, 1}, {0, 0});
        in.confirm_close = false;
        frames(3);
        ASSERT_EQ(ImGui::GetTopMostPopupModal(), nullptr) << "the question stayed";
        type(" two");
        EXPECT_EQ(*editor::text_of(ed->elements[0]), "Close one two");
        EXPECT_TRUE(ed->text_edit);
    });
}

// The clipboard keys in an open text box, with the toolkit's clipboard as
// the windowing layer hands it over: Ctrl+V inserts at the caret, Ctrl+A
// and Ctrl+X cut the whole text onto the clipboard, Ctrl+V puts it back.
TEST_F(CanvasPass, ClipboardKeysActOnTheTextBox) {
    testsupport::in_own_process([&] {
        static std::string clipboard;
        ImGuiIO& io = ImGui::GetIO();
        io.GetClipboardTextFn = [](void*) { return clipboard.c_str(); };
        io.SetClipboardTextFn = [](void*, const char* text) { clipboard = text; };
        io.DisplaySize = ImVec2(1200, 800);
        open(600, 400);
        ed->elements.push_back(testsupport::element(shape::Text{}, Tool::Text, {100, 100}, {260, 140}));
        ed->selection = 0;
        editor::open_text_box(*ed, view->canvas, 0);
        const auto screen = [&] { (void)editor::show(*ed, *view, {}); };
        const auto frames = [&](int n) {
            for (int i = 0; i < n; ++i) tk->frame({-1, -1}, false, screen, {1, 1}, {0, 0});
        };
        const auto ctrl = [&](ImGuiKey key) {
            press(key, key == ImGuiKey_V ? gui::Key::V : key == ImGuiKey_A ? gui::Key::A : gui::Key::X, {.ctrl = true},
                  screen);
        };
        frames(3);
        tk->type("Hi ");
        frames(3);
        clipboard = "pasted";
        ctrl(ImGuiKey_V);
        EXPECT_EQ(*editor::text_of(ed->elements[0]), "Hi pasted");
        ctrl(ImGuiKey_A);
        ctrl(ImGuiKey_X);
        EXPECT_EQ(*editor::text_of(ed->elements[0]), "");
        EXPECT_EQ(clipboard, "Hi pasted");
        ctrl(ImGuiKey_V);
        ctrl(ImGuiKey_V);
        EXPECT_EQ(*editor::text_of(ed->elements[0]), "Hi pastedHi pasted");
        EXPECT_TRUE(ed->text_edit);
        EXPECT_EQ(ed->elements.size(), 1u);
    });
}

// Keys with Ctrl, the left Alt or Super whose text the windowing layer
// still gives ("-" of Ctrl+Minus), among letters in the same frames: the
// box types only the letters, and those of AltGr.
TEST_F(CanvasPass, ShortcutKeysTypeNothingIntoTheTextBox) {
    testsupport::in_own_process([&] {
        open_text_on_screen();
        const auto screen = [&] { (void)editor::show(*ed, *view, {}); };
        const auto frames = [&](int n) {
            for (int i = 0; i < n; ++i) tk->frame({-1, -1}, false, screen, {1, 1}, {0, 0});
        };
        const gui::Modifiers ctrl{.ctrl = true}, left_alt{.alt = true, .left_alt = true}, super{.super = true},
            alt_gr{.alt = true};
        frames(3);
        tk->type("ab");
        for (const char* t : {"-", "0", "9", "1", "=", ",", "+"}) tk->type(t, ctrl);
        tk->type("1", left_alt);
        tk->type("f", left_alt);
        tk->type("2", super);
        frames(3);
        tk->type("c");
        tk->type("@", alt_gr);
        frames(3);
        EXPECT_EQ(*editor::text_of(ed->elements[0]), "abc@");
        EXPECT_TRUE(ed->text_edit);
    });
}

// One click on the Size field while a Text is typed into, then Ctrl+A,
// "28" and Enter: the field takes the keys, as after a double click, and
// sets the size; the text stays as typed, and the keys after come back to
// the box.
TEST_F(CanvasPass, OneClickOnTheSizeFieldTakesTheKeysTypedAfterIt) {
    testsupport::in_own_process([&] {
        open_text_on_screen();
        const auto screen = [&] { (void)editor::show(*ed, *view, {}); };
        const auto frames = [&](int n) {
            for (int i = 0; i < n; ++i) tk->frame({-1, -1}, false, screen, {1, 1}, {0, 0});
        };
        frames(3);
        tk->type("ab");
        frames(3);
        // The Size field: the shape in the field colour, in the properties
        // panel, as wide as the field (the thickness track's bar is wider and
        // lower).
        std::optional<ImVec2> size_field;
        const ImU32 field = ImGui::GetColorU32(ImGuiCol_FrameBg);
        const ImDrawData* dd = ImGui::GetDrawData();
        for (int l = 0; l < dd->CmdListsCount; ++l) {
            const auto& vtx = dd->CmdLists[l]->VtxBuffer;
            for (int i = 0; i < vtx.Size;) {
                if (vtx[i].col != field || vtx[i].pos.x < 1200 - 240 || vtx[i].pos.y < 80) {
                    ++i;
                    continue;
                }
                // Its fill with the smoothed edge's fringe of the same colour, see-through.
                ImVec2 lo = vtx[i].pos, hi = vtx[i].pos;
                for (; i < vtx.Size && (vtx[i].col & 0x00ffffffu) == (field & 0x00ffffffu); ++i)
                    if (vtx[i].col == field) lo = ImMin(lo, vtx[i].pos), hi = ImMax(hi, vtx[i].pos);
                if (hi.x - lo.x > 40 && hi.x - lo.x < 120 && hi.y - lo.y > 10)
                    size_field = ImVec2((lo.x + hi.x) / 2, (lo.y + hi.y) / 2);
            }
        }
        ASSERT_TRUE(size_field) << "no Size field";
        const float before = ed->elements[0].style.font_pt;
        ASSERT_NE(before, 28.0f);
        tk->click(*size_field, screen, {1, 1}, {0, 0});
        frames(2);
        press(ImGuiKey_A, gui::Key::A, {.ctrl = true}, screen);
        tk->type("28");
        frames(2);
        press(ImGuiKey_Enter, gui::Key::Enter, {}, screen);
        frames(4);
        EXPECT_EQ(*editor::text_of(ed->elements[0]), "ab");
        EXPECT_EQ(ed->elements[0].style.font_pt, 28.0f);
        ASSERT_TRUE(ed->text_edit);
        tk->type("c");
        frames(3);
        EXPECT_EQ(*editor::text_of(ed->elements[0]), "abc") << "the keys did not come back to the box";
    });
}

}  // namespace
