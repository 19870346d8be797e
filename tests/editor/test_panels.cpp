// The rules of the header, tool column and tool properties: number and time
// texts, the tool choice, the typed limits, the colour conversion and the
// style write-back with its one undo entry per run of edits.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "editor/commands.h"
#include "editor/panels.h"
#include "i18n/i18n.h"
#include "render/fixtures.h"
#include "render/secret_line.h"

namespace {

std::unique_ptr<Editor> doc() {
    return Editor::make(share(render_test::pattern(100, 50)), "doc", LocalDateTime::now(), std::nullopt);
}

const std::string kNarrow = "\u202F";

TEST(PanelTexts, FormatThousands) {
    const std::pair<std::uint32_t, std::string> cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1" + kNarrow + "000"},
        {1920, "1" + kNarrow + "920"},
        {12345, "12" + kNarrow + "345"},
        {1234567, "1" + kNarrow + "234" + kNarrow + "567"},
        {4294967295u, "4" + kNarrow + "294" + kNarrow + "967" + kNarrow + "295"},
    };
    for (const auto& [n, want] : cases) EXPECT_EQ(editor::format_thousands(n), want) << n;
    EXPECT_EQ(editor::dimensions_text(1920, 1080), "1" + kNarrow + "920 \u00D7 1" + kNarrow + "080");
    EXPECT_EQ(editor::dimensions_text(640, 480), "640 \u00D7 480");
}

TEST(PanelTexts, CaptureTimeInItsOwnOffset) {
    constexpr std::int64_t h = 3600'000, m = 60'000;
    const std::int64_t day = 20000LL * 24 * h;  // a midnight UTC
    struct Case {
        std::int64_t unix_ms;
        std::int32_t offset_s;
        const char* want;
    };
    const Case cases[] = {
        {day + 9 * h + 5 * m, 0, "09:05"},
        {day + 21 * h + 40 * m + 59'999, 0, "21:40"},
        {day + 23 * h + 30 * m, 2 * 3600, "01:30"},   // rolls over into the next day
        {day + 0 * h + 15 * m, -5 * 3600, "19:15"},   // and back into the previous one
        {-1, 0, "23:59"},                             // a moment before 1970
    };
    for (const Case& c : cases) EXPECT_EQ(editor::capture_time_text({c.unix_ms, c.offset_s}), c.want) << c.unix_ms;
}

TEST(PanelTexts, ZoomAndThickness) {
    EXPECT_EQ(editor::zoom_text(1.0f), "100 %");
    EXPECT_EQ(editor::zoom_text(2.0f / 3.0f), "67 %");
    EXPECT_EQ(editor::zoom_text(0.43f), "43 %");
    EXPECT_EQ(editor::zoom_text(6.0f), "600 %");
    EXPECT_EQ(editor::zoom_text(std::nanf("")), "0 %");
    EXPECT_EQ(editor::thickness_text(2.0f), "2 px");
    EXPECT_EQ(editor::thickness_text(2.5f), "3 px");
    EXPECT_EQ(editor::thickness_text(55.0f), "55 px");  // above the track: the true value
}

TEST(PanelTexts, ToolTooltips) {
    i18n::set_current_language(0);
    EXPECT_EQ(editor::tool_tooltip(Tool::Obfuscate), "Hide (O)");
    EXPECT_EQ(editor::tool_tooltip(Tool::Select), "Select (Esc)");
    EXPECT_EQ(editor::tool_tooltip(Tool::Rect), "Rectangle (R)");
    EXPECT_EQ(editor::tool_tooltip(Tool::Counter), "Counter (I)");
    EXPECT_EQ(editor::tool_key_text(Tool::Bubble), "S");
}

TEST(ToolChoice, CropSelectionAndTextBox) {
    struct Case {
        Tool from, to;
        bool crop_kept, selection_kept;
    };
    const Case cases[] = {
        {Tool::Crop, Tool::Crop, true, false},  // choosing Crop twice keeps the rectangle being drawn
        {Tool::Crop, Tool::Rect, false, false},
        {Tool::Rect, Tool::Select, false, true},
        {Tool::Select, Tool::Arrow, false, false},
    };
    for (const Case& c : cases) {
        auto ed = doc();
        EditorView view;
        view.tool = c.from;
        ed->elements.push_back(render_test::make(shape::Rect{}, {1, 1}, {9, 9}));
        ed->selection = 0;
        ed->crop = CropRect{1, 1, 20, 20};
        editor::choose_tool(*ed, view, c.to);
        EXPECT_EQ(view.tool, c.to);
        EXPECT_EQ(ed->crop.has_value(), c.crop_kept) << int(c.to);
        EXPECT_EQ(ed->selection.has_value(), c.selection_kept) << int(c.to);
        EXPECT_TRUE(ed->undo.empty());
        EXPECT_FALSE(ed->modified);
    }
    // A click on a tool ends text editing first: an empty text box goes.
    auto ed = doc();
    EditorView view;
    ed->elements.push_back(render_test::make(shape::Text{"  "}, {1, 1}, {40, 20}));
    ed->text_edit = 0;
    ed->selection = 0;
    editor::choose_tool(*ed, view, Tool::Select);
    EXPECT_TRUE(ed->elements.empty());
    EXPECT_FALSE(ed->text_edit);
}

// The twelve buttons in the column's height: full size where they fit,
// shrunk in whole points in a short window, scrolling only below the
// smallest buttons.
TEST(ToolChoice, RowsFitTheColumnsHeight) {
    struct Case {
        float height, button, gap;
        bool scrolls;
    } cases[] = {
        {2000, 44, 4, false},
        {572, 44, 4, false},  // 12 × 44 + 11 × 4
        {494, 38, 3, false},  // the 900 × 600 window's column
        {571, 43, 4, false},
        {394, 31, 2, false},  // the smallest that needs no scrolling
        {393, 31, 2, true},
        {0, 31, 2, true},
        {-50, 31, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        const editor::ToolRows r = editor::tool_rows(c.height);
        EXPECT_EQ(r.button, c.button);
        EXPECT_EQ(r.gap, c.gap);
        EXPECT_EQ(r.scrolls, c.scrolls);
        if (!r.scrolls) {
            EXPECT_LE(12 * r.button + 11 * r.gap, c.height);
        }
    }
}

TEST(Properties, ShownKindFollowsTheSelection) {
    auto ed = doc();
    ed->elements.push_back(render_test::make(shape::Bubble{"hi", {0, 0}}, {1, 1}, {30, 20}));
    EXPECT_EQ(editor::shown_kind(*ed, Tool::Rect), Tool::Rect);
    ed->selection = 0;
    EXPECT_EQ(editor::shown_kind(*ed, Tool::Rect), Tool::Bubble);
    ed->selection = 5;  // past the list: the tool
    EXPECT_EQ(editor::shown_kind(*ed, Tool::Rect), Tool::Rect);
    EXPECT_EQ(editor::tool_of(Shape{shape::Obfuscate{}}), Tool::Obfuscate);
    EXPECT_EQ(editor::tool_of(Shape{shape::Rect{}}), Tool::Rect);
}

TEST(Properties, TypedValuesStayInsideTheirLimits) {
    struct Case {
        float font_pt;
        std::uint32_t blur, pixel;
        float want_font;
        std::uint32_t want_blur, want_pixel;
    };
    const Case cases[] = {
        {1e9f, 1000, 1000000, 96.f, 40, 64},
        {0.f, 0, 1, 6.f, 1, 2},
        {-5.f, 0, 0, 6.f, 1, 2},
        {std::nanf(""), 3, 5, 6.f, 3, 5},
        {std::numeric_limits<float>::infinity(), 40, 64, 96.f, 40, 64},
        {12.5f, 17, 9, 12.5f, 17, 9},
    };
    for (const Case& c : cases) {
        Style s;
        s.font_pt = c.font_pt;
        s.blur_radius = c.blur;
        s.pixel_size = c.pixel;
        const Style got = editor::clamp_typed(s);
        EXPECT_EQ(got.font_pt, c.want_font) << c.font_pt;
        EXPECT_EQ(got.blur_radius, c.want_blur) << c.blur;
        EXPECT_EQ(got.pixel_size, c.want_pixel) << c.pixel;
    }
    // Again at write-back: a huge size never reaches the element or the map.
    auto ed = doc();
    ed->elements.push_back(render_test::make(shape::Text{"a"}, {1, 1}, {40, 20}));
    ed->selection = 0;
    const Style before = ed->elements[0].style;
    Style working = before;
    working.font_pt = 1e9f;
    ASSERT_TRUE(editor::write_back(*ed, Tool::Text, before, working));
    EXPECT_EQ(ed->elements[0].style.font_pt, 96.f);
    EXPECT_EQ(style_of(ed->styles, Tool::Text).font_pt, 96.f);
}

TEST(Properties, TrackGivesWholeValues) {
    EXPECT_EQ(editor::track_thickness(-50, 100, 200), 0.f);
    EXPECT_EQ(editor::track_thickness(100, 100, 200), 0.f);
    EXPECT_EQ(editor::track_thickness(200, 100, 200), 20.f);
    EXPECT_EQ(editor::track_thickness(102.5f, 100, 200), 1.f);  // 0.5 rounds away from zero
    EXPECT_EQ(editor::track_thickness(900, 100, 200), 40.f);
    EXPECT_EQ(editor::track_thickness(100.4f, 100, 0), 16.f);    // no division by zero: width taken as 1
    EXPECT_EQ(editor::track_fraction(55.f), 1.f);                // the knob at the right end
    EXPECT_EQ(editor::track_fraction(10.f), 0.25f);
}

TEST(Properties, ColourPickerRoundTrip) {
    // Half-transparent red is 128, 0, 0, 128 premultiplied, never 255, 0, 0, 128.
    EXPECT_EQ(editor::to_premultiplied({1.f, 0.f, 0.f, 128.f / 255.f}), (Rgba{128, 0, 0, 128}));
    const auto s = editor::to_straight({128, 0, 0, 128});
    EXPECT_FLOAT_EQ(s[0], 1.f);
    EXPECT_FLOAT_EQ(s[3], 128.f / 255.f);
    EXPECT_EQ(editor::to_straight({0, 0, 0, 0}), (std::array<float, 4>{0, 0, 0, 0}));
    // Every premultiplied byte pair comes back unchanged.
    int wrong = 0;
    for (int a = 1; a < 256; ++a)
        for (int c = 0; c <= a; ++c) {
            const Rgba p{std::uint8_t(c), std::uint8_t(a - c), std::uint8_t(c / 2), std::uint8_t(a)};
            wrong += editor::to_premultiplied(editor::to_straight(p)) != p;
        }
    EXPECT_EQ(wrong, 0);
    // Out-of-range picker values stay valid premultiplied bytes.
    const Rgba odd = editor::to_premultiplied({2.f, -1.f, std::nanf(""), 0.5f});
    EXPECT_EQ(odd, (Rgba{128, 0, 0, 128}));
}

// Steps of an editing session and what the document shows after each.
TEST(Properties, WriteBackRecordsOneUndoEntryPerRun) {
    enum class Step { Edit0, Edit1, Save, Undo, Nothing };
    struct Expect {
        Step step;
        std::size_t undo;
        bool modified;
    };
    const Expect steps[] = {
        {Step::Nothing, 0, false},  // no field differs: nothing written
        {Step::Edit0, 1, true},
        {Step::Edit0, 1, true},     // same run
        {Step::Save, 1, false},
        {Step::Edit0, 1, true},     // the run goes on, but the document changed after the save
        {Step::Edit1, 2, true},     // another element: a new entry
        {Step::Edit0, 3, true},
        {Step::Undo, 2, true},
        {Step::Edit0, 3, true},     // undo ended the run
        {Step::Edit0, 3, true},
    };
    auto ed = doc();
    ed->elements.push_back(render_test::make(shape::Rect{}, {1, 1}, {9, 9}));
    ed->elements.push_back(render_test::make(shape::Ellipse{}, {10, 10}, {30, 30}));
    float width = 100;  // above every default, so each edit changes the value
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Expect& e = steps[i];
        SCOPED_TRACE(i);
        const std::uint64_t edits = ed->edit_count;
        auto edit = [&](std::size_t index, Tool kind) {
            ed->selection = index;
            const Style before = ed->elements[index].style;
            Style working = before;
            working.thickness = ++width;
            EXPECT_TRUE(editor::write_back(*ed, kind, before, working));
            EXPECT_EQ(ed->elements[index].style.thickness, width);
            EXPECT_EQ(style_of(ed->styles, kind).thickness, width);
            EXPECT_GT(ed->edit_count, edits);  // a save answer from before is stale now
        };
        switch (e.step) {
            case Step::Edit0: edit(0, Tool::Rect); break;
            case Step::Edit1: edit(1, Tool::Ellipse); break;
            case Step::Save: ed->modified = false; break;  // the shell's handling of a finished save
            case Step::Undo: ed->undo_step(); break;
            case Step::Nothing: {
                ed->selection = 0;
                const Style s = ed->elements[0].style;
                EXPECT_FALSE(editor::write_back(*ed, Tool::Rect, s, s));
                break;
            }
        }
        EXPECT_EQ(ed->undo.size(), e.undo);
        EXPECT_EQ(ed->modified, e.modified);
    }
}

// The Hide tool's amounts grow with the box; one the user picks is a floor,
// never less than the box gives on its own (two thirds of its shorter side),
// on the selected mask and on the tool's next one. The panel's field shows
// what is drawn: the same pixels as a mask that does not grow, at the shown
// amount (a grown blur runs twice).
TEST(Properties, PickedHideAmountNeverHidesLessThanTheBoxGives) {
    struct Box {
        geom::PointF a, b;
        std::uint32_t grown;  // two thirds of the shorter side on the 100 x 50 picture, rounded up
    };
    const Box boxes[] = {
        {{1, 1}, {90, 40}, 26},    // 89 x 39
        {{10, 10}, {20, 16}, 4},   // 10 x 6: the picked amount rules
        {{60, 20}, {140, 70}, 20}, // past the picture's corner: 40 x 30 of it is drawn
        {{0, 0}, {100, 50}, 34},
    };
    const std::uint32_t picks[] = {2, 6, 10, 30, 40};  // none the tool's own 5 or 3
    const Image picture = render_test::pattern(100, 50);
    for (const Obfuscation kind : {Obfuscation::Pixelize, Obfuscation::Blur}) {
        for (const Box& box : boxes) {
            for (const std::uint32_t pick : picks) {
                SCOPED_TRACE((kind == Obfuscation::Blur ? "blur " : "pixelize ") + std::to_string(box.grown) +
                             " picked " + std::to_string(pick));
                const std::uint32_t want = std::max(pick, box.grown);
                for (const bool selected : {true, false}) {
                    auto ed = doc();
                    Style& tool = style_of(ed->styles, Tool::Obfuscate);
                    tool.obfuscation = kind;
                    ed->elements.push_back(render_test::make(shape::Obfuscate{}, box.a, box.b, tool));
                    if (selected) ed->selection = 0;
                    const Style before = ed->elements[0].style;
                    Style working = before;
                    (kind == Obfuscation::Blur ? working.blur_radius : working.pixel_size) = pick;
                    ASSERT_TRUE(editor::write_back(*ed, Tool::Obfuscate, before, working));
                    // Not selected: the tool's next mask is drawn on the same box.
                    if (!selected) ed->elements[0].style = style_of(ed->styles, Tool::Obfuscate);
                    const Element& mask = ed->elements[0];
                    EXPECT_EQ(render::obfuscation_amount(mask, 100, 50), want) << "selected " << selected;
                    if (!selected) {
                        EXPECT_EQ(editor::hide_amount(*ed, mask.style).shown, int(pick)) << "the tool shows its pick";
                        EXPECT_TRUE(editor::hide_amount(*ed, mask.style).follows_box);
                        continue;
                    }
                    const editor::HideAmount field = editor::hide_amount(*ed, mask.style);
                    EXPECT_EQ(field.shown, int(want));
                    EXPECT_EQ(field.lo, int(std::max(box.grown, kind == Obfuscation::Blur ? 1u : 2u)));
                    Style fixed = mask.style;
                    fixed.grow_with_box = false;
                    fixed.pixel_size = fixed.blur_radius = std::uint32_t(field.shown);
                    std::vector<Element> same{render_test::make(shape::Obfuscate{}, box.a, box.b, fixed)};
                    if (kind == Obfuscation::Blur) same.push_back(same[0]);
                    EXPECT_EQ(render_test::max_diff(*render_test::flatten(picture, ed->elements),
                                                    *render_test::flatten(picture, same)),
                              0)
                        << "the field shows what is drawn";
                    ed->undo_step();
                    EXPECT_EQ(ed->elements[0].style, before);
                }
            }
        }
    }
    // A box that alone passes the field's top: shown as drawn, nothing to pick.
    auto big = Editor::make(share(render_test::pattern(300, 200)), "doc", LocalDateTime::now(), std::nullopt);
    big->elements.push_back(
        render_test::make(shape::Obfuscate{}, {0, 0}, {300, 200}, style_of(big->styles, Tool::Obfuscate)));
    big->selection = 0;
    const editor::HideAmount field = editor::hide_amount(*big, big->elements[0].style);
    EXPECT_EQ(field.shown, 134);
    EXPECT_EQ(field.lo, field.hi);
}

// 40 pt text under a Hide box as tall as it, with 10 picked in the panel
// ("more" than the 5 it showed): still nothing to read in the saved picture.
TEST(Properties, PickedHideAmountKeepsFortyPointTextUnreadable) {
    const float px = 40.f * 96.f / 72.f;
    const render_test::SecretLine line = render_test::secret_line(px);
    const float cy = float(line.ink.y0 + line.ink.y1) / 2;
    const geom::PointF a{float(line.ink.x0 - 4), cy - px / 2}, b{float(line.ink.x1 + 4), cy + px / 2};
    for (const Obfuscation kind : {Obfuscation::Pixelize, Obfuscation::Blur}) {
        SCOPED_TRACE(kind == Obfuscation::Blur ? "blur" : "pixelize");
        auto ed = Editor::make(share(line.picture), "doc", LocalDateTime::now(), std::nullopt);
        Style& tool = style_of(ed->styles, Tool::Obfuscate);
        tool.obfuscation = kind;
        ed->elements.push_back(render_test::make(shape::Obfuscate{}, a, b, tool));
        ed->selection = 0;
        const Style before = ed->elements[0].style;
        Style working = before;
        (kind == Obfuscation::Blur ? working.blur_radius : working.pixel_size) = 10;
        ASSERT_TRUE(editor::write_back(*ed, Tool::Obfuscate, before, working));
        const std::string read = render_test::ocr_text(*render_test::flatten(*ed->image, ed->elements));
        EXPECT_FALSE(render_test::shows_secret(read)) << "read: " << read;
    }
}

TEST(Properties, WriteBackWithoutSelectionChangesOnlyTheToolStyle) {
    auto ed = doc();
    ed->elements.push_back(render_test::make(shape::Rect{}, {1, 1}, {9, 9}));
    const Style element_before = ed->elements[0].style;
    const Style rect_before = style_of(ed->styles, Tool::Highlight);
    Style working = rect_before;
    working.highlight = editor::INKS[2].colour;
    ASSERT_TRUE(editor::write_back(*ed, Tool::Highlight, rect_before, working));
    EXPECT_EQ(style_of(ed->styles, Tool::Highlight).highlight, editor::INKS[2].colour);
    EXPECT_EQ(style_of(ed->styles, Tool::Highlight).line, rect_before.line);
    EXPECT_EQ(ed->elements[0].style, element_before);
    EXPECT_TRUE(ed->undo.empty());
    EXPECT_FALSE(ed->modified);
}

}  // namespace
