// The annotation records: per-tool default styles, tool labels, copies and
// the canonical text that notices a changed list.

#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "render/element.h"
#include "render/fixtures.h"

namespace {

using render_test::make;

TEST(Element, DefaultStylesFollowTheToolTable) {
    struct Row {
        Tool tool;
        Rgba line, fill;
        float thickness;
        bool shadow;
        float font_pt;
        bool bold;
    };
    // `none` has an alpha of 0, so a style with this fill leaves the inside of a shape clear.
    const Rgba red{255, 0, 0, 255}, none{0, 0, 0, 0};
    const Row rows[] = {
        {Tool::Select, red, none, 2, true, 11, false},    {Tool::Rect, red, none, 2, true, 11, false},
        {Tool::Ellipse, red, none, 2, true, 11, false},   {Tool::Line, red, none, 2, true, 11, false},
        {Tool::Arrow, red, none, 2, true, 11, false},     {Tool::Crop, red, none, 2, true, 11, false},
        {Tool::Freehand, red, none, 3, false, 11, false}, {Tool::Text, red, none, 2, true, 11, false},
        {Tool::Bubble, {0, 0, 255, 255}, {255, 255, 255, 255}, 2, false, 20, true},
        {Tool::Counter, {255, 255, 255, 255}, {139, 0, 0, 255}, 0, false, 11, false},
        {Tool::Highlight, red, none, 0, false, 11, false}, {Tool::Obfuscate, red, none, 0, false, 11, false},
    };
    // The table lists all twelve tools, so a changed default fails here under its tool number.
    // Options that do not differ between tools are checked once in the loop, not repeated in the
    // rows.
    const ToolStyles styles = editor::default_styles();
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.tool));
        const Style& s = style_of(styles, r.tool);
        EXPECT_EQ(s.line, r.line);
        EXPECT_EQ(s.fill, r.fill);
        EXPECT_EQ(s.thickness, r.thickness);
        EXPECT_EQ(s.shadow, r.shadow);
        EXPECT_EQ(s.font_pt, r.font_pt);
        EXPECT_EQ(s.bold, r.bold);
        // Common to all twelve.
        EXPECT_FALSE(s.italic);
        EXPECT_EQ(s.heads, Heads::End);
        EXPECT_EQ(s.obfuscation, Obfuscation::Pixelize);
        EXPECT_EQ(s.pixel_size, 5u);
        EXPECT_EQ(s.blur_radius, 3u);
        EXPECT_EQ(s.highlighting, Highlighting::Text);
        EXPECT_EQ(s.highlight, (Rgba{255, 255, 0, 255}));
    }
}

TEST(Element, ToolLabelsComeFromTheCatalog) {
    // The labels are compared with English words, so the language is set first and does not depend
    // on which test ran before.
    i18n::set_current_language(0);
    EXPECT_EQ(editor::tool_label(Tool::Obfuscate), "Hide");
    EXPECT_EQ(editor::tool_label(Tool::Rect), "Rectangle");
    EXPECT_EQ(editor::tool_label_key(Tool::Crop), "editor.tool.crop");
    // The tools number twelve, from 0 to 11, so 12 is the first value past them. It must give an
    // empty key and not read beyond the table.
    EXPECT_EQ(editor::tool_label_key(static_cast<Tool>(12)), "");
}

TEST(Element, ACopyOwnsItsTexts) {
    std::vector<Element> list{make(shape::Text{"before"}, {0, 0}, {10, 10})};
    const std::vector<Element> copy = editor::clone_elements(list);
    // Changes the original after the copy was made. If the two shared their text, the copy would
    // now read \"after\".
    std::get<shape::Text>(list[0].shape).text = "after";
    EXPECT_EQ(std::get<shape::Text>(copy[0].shape).text, "before");
}

TEST(Element, CanonicalTextNoticesEveryChange) {
    Style s = editor::default_styles()[1];
    std::vector<Element> base{make(shape::Rect{}, {10.46f, 2}, {30, 40}, s),
                              make(shape::Freehand{{{1, 2}, {3, 4}}}, {1, 2}, {3, 4}, s),
                              make(shape::Bubble{"hi \"you\"", {5, 6}}, {0, 0}, {20, 20}, s)};
    const std::string text = change_key(base);
    // The first 50 characters fix the layout and the way numbers are written: whole values keep a
    // decimal, as in 2.0, and 10.46 appears without the digits a float adds when printed in full.
    EXPECT_EQ(text.substr(0, 50), "[Element { shape: Rect, a: [10.46 2.0], b: [30.0 4");
    EXPECT_NE(text.find("Freehand([[1.0 2.0], [3.0 4.0]])"), std::string::npos) << text;
    // Quotes inside a text are escaped, so typed text cannot be mistaken for the end of the field
    // and two different lists cannot look alike that way.
    EXPECT_NE(text.find("Bubble { text: \"hi \\\"you\\\"\", tail: [5.0 6.0] }"), std::string::npos) << text;
    EXPECT_NE(text.find("line: #FF_00_00_FF, fill: #00_00_00_00, thickness: 2.0, shadow: true, font_pt: 11.0"),
              std::string::npos)
        << text;
    // A copy gives the same text, so the key depends on the values and not on where they are
    // stored.
    EXPECT_EQ(change_key(editor::clone_elements(base)), text);

    // Each entry makes one small change in a different place. The shift to 10.460001 is about the
    // smallest a float can make near 10.46, so numbers must be written with enough digits to tell
    // neighbouring values apart; rounding to two decimals would hide it.
    const std::vector<std::function<void(std::vector<Element>&)>> changes = {
        [](auto& l) { l[0].style.line.a = 254; },
        [](auto& l) { l[0].style.bold = true; },
        [](auto& l) { l[0].style.pixel_size = 6; },
        [](auto& l) { l[0].style.grow_with_box = true; },
        [](auto& l) { l[0].style.highlighting = Highlighting::Magnify; },
        // Ten hundredths apart, and effect boxes round them apart (10 and 11).
        [](auto& l) { l[0].a.x = 10.54f; },
        [](auto& l) { l[0].a.x = 10.460001f; },
        [](auto& l) { std::get<shape::Freehand>(l[1].shape).points[1].y = 4.01f; },
        [](auto& l) { std::get<shape::Bubble>(l[2].shape).tail.x = 5.5f; },
        [](auto& l) { std::get<shape::Bubble>(l[2].shape).text += " "; },
        [](auto& l) { l.pop_back(); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Starts from a new copy each time, so one change cannot cover up another that the key
        // fails to notice.
        auto changed = editor::clone_elements(base);
        changes[i](changed);
        EXPECT_NE(change_key(changed), text) << "change " << i;
    }
    // An empty list still has a text of its own, so going from no elements to one is noticed as
    // well.
    EXPECT_EQ(change_key({}), "[]");
}

TEST(Element, CountersAreNumberedByTheirPlaceAmongCounters) {
    std::vector<Element> list{make(shape::Rect{}, {}, {}), make(shape::Counter{}, {}, {}),
                              make(shape::Counter{}, {}, {}), make(shape::Counter{}, {}, {})};
    // The rectangle at index 0 is passed over, so the counter at index 1 is number 1.
    EXPECT_EQ(counter_number(list, 1), 1u);
    // Removing the first counter moves the others down to indices 1 and 2, and they become numbers
    // 1 and 2. The number follows from the place in the list, so no gap is left behind.
    list.erase(list.begin() + 1);
    EXPECT_EQ(counter_number(list, 1), 1u);
    EXPECT_EQ(counter_number(list, 2), 2u);
}

}  // namespace
