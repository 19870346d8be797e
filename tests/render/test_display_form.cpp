// The display form of right-to-left text: order, joining, mirroring, and
// left-to-right text untouched.

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "render/display_form.h"

namespace {

struct Case {
    const char* name;
    const char* logical;
    const char* display;
};

// Arabic letters in display order, each in the presentation form it takes.
const Case kCases[] = {
    {"plain Latin", "Capture saved: a.png (12 ms)", "Capture saved: a.png (12 ms)"},
    {"empty", "", ""},
    {"invalid UTF-8 kept", "a\xff" "b", "a\xff" "b"},
    // marhaba: meem initial, reh final, hah initial, beh medial, alef final,
    // drawn from the right.
    {"joined word", "\u0645\u0631\u062D\u0628\u0627", "\uFE8E\uFE92\uFEA3\uFEAE\uFEE3"},
    // "open Orvanta 42": the Latin word with its number stays left to right
    // and goes to the left of the Arabic word.
    {"Latin and digits in a sentence", "\u0627\u0641\u062A\u062D Orvanta 42",
     "Orvanta 42 \uFEA2\uFE98\uFED3\uFE8D"},
    // Digits after Arabic keep their own order.
    {"digits", "\u0645\u0646 123", "123 \uFEE6\uFEE3"},
    // The closing bracket comes first on the left, mirrored to read "(".
    {"brackets mirrored", "(\u0645\u0631\u062D\u0628\u0627)", "(\uFE8E\uFE92\uFEA3\uFEAE\uFEE3)"},
    // lam-alef is one ligature, not two letters.
    {"lam-alef ligature", "\u0644\u0627", "\uFEFB"},
    {"each line on its own", "\u0645\u0646\nline 2", "\uFEE6\uFEE3\nline 2"},
    // A mark (damma) stays before its letter once the run is reversed: the
    // painters draw it over the glyph that follows it.
    {"a mark before its letter", "\u062A\u064F", "\u064F\uFE95"},
};

class DisplayForm : public ::testing::TestWithParam<Case> {};

TEST_P(DisplayForm, IsTheTextAsDrawnLeftToRight) {
    EXPECT_EQ(render::display_form(GetParam().logical), GetParam().display);
}

INSTANTIATE_TEST_SUITE_P(Table, DisplayForm, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string n = info.param.name;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

TEST(DisplayForm, ALineMapsEachDisplayByteBackToItsLetter) {
    // "ab" then meem, noon: the Arabic run is reversed after the Latin one.
    const std::string logical = "ab \u0645\u0646";
    const render::DisplayLine line = render::display_line(logical);
    EXPECT_FALSE(line.right_to_left);
    ASSERT_EQ(line.logical_at.size(), line.text.size());
    EXPECT_EQ(line.text.substr(0, 3), "ab ");
    // The first Arabic glyph on screen is noon (logical byte 5), then meem (3).
    EXPECT_EQ(line.logical_at[3], 5u);
    EXPECT_EQ(line.logical_at[line.text.size() - 1], 3u);
    EXPECT_TRUE(render::display_line("\u0645\u0646 ab").right_to_left);
}

// A row that wrapping cut from an Arabic line reads right to left even
// without an Arabic letter of its own; rows of other lines keep theirs.
TEST(DisplayForm, ARowTakesTheDirectionOfItsWholeLine) {
    const std::string text = "\u0645\u0646 2026 Orvanta\nabc 12";
    const std::size_t row = text.find("2026"), nl = text.find('\n');
    EXPECT_EQ(render::display_row(text, row, nl), "Orvanta 2026");
    EXPECT_EQ(render::display_row(text, nl + 1, text.size()), "abc 12");
    EXPECT_EQ(render::display_row("2026 Orvanta", 0, 12), "2026 Orvanta");
}

// Rows asked of one DisplayRows, in order or not, are those display_row
// gives, across paragraphs of either direction and empty ones.
TEST(DisplayForm, RowsOfOneTextAreThoseOfDisplayRow) {
    const std::string text = "\u0645\u0646 2026 Orvanta\n\nabc 12 \u05E9\u05DC\nplain words here\n\u05D0";
    std::vector<std::pair<std::size_t, std::size_t>> rows;
    for (std::size_t from = 0; from <= text.size();) {
        const std::size_t nl = std::min(text.find('\n', from), text.size());
        for (std::size_t b = from; b < nl; b += 3) rows.push_back({b, std::min(b + 5, nl)});
        rows.push_back({nl, nl});
        from = nl + 1;
    }
    render::DisplayRows in_order(text), backwards(text);
    for (const auto& [b, e] : rows) EXPECT_EQ(in_order.row(b, e), render::display_row(text, b, e)) << b << " " << e;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        EXPECT_EQ(backwards.row(it->first, it->second), render::display_row(text, it->first, it->second));
    // A base given stands for the direction of the paragraphs with right-to-left text only.
    render::DisplayRows rtl(text, render::Direction::RightToLeft);
    const std::size_t abc = text.find("abc"), plain = text.find("plain");
    const std::string_view mixed = std::string_view(text).substr(abc, text.find('\n', abc) - abc);
    EXPECT_EQ(rtl.row(abc, abc + mixed.size()), render::display_line(mixed, render::Direction::RightToLeft).text);
    EXPECT_NE(rtl.row(abc, abc + mixed.size()), render::display_row(text, abc, abc + mixed.size()));
    EXPECT_EQ(rtl.row(plain, plain + 11), "plain words");
    EXPECT_EQ(render::row_direction("abc \u05E9"), render::Direction::LeftToRight);
    EXPECT_EQ(render::row_direction("12 \u05E9 abc"), render::Direction::RightToLeft);
    EXPECT_EQ(render::row_direction("abc 12"), render::Direction::Auto);
}

TEST(DisplayForm, RightToLeftIsFoundOnlyWhereItIs) {
    EXPECT_FALSE(render::has_rtl("Ünïcödé 中文 😀"));
    EXPECT_TRUE(render::has_rtl("x \u05E9"));
    EXPECT_TRUE(render::has_rtl("\u200F"));
}

}  // namespace

// The marks that steer the order (isolates, direction marks) are never
// drawn: an isolated path stays whole at the end its sentence gives it, and
// a line of marks alone still loses them.
TEST(DisplayForm, MarksSteerTheOrderAndAreDropped) {
    // "saved in" then a path, isolated: the path stays to the left, in its order.
    EXPECT_EQ(render::display_form("\u0641\u064a \u2068~/Pictures/Orvanta\u2069"), "~/Pictures/Orvanta \uFEF2\uFED3");
    EXPECT_EQ(render::display_form("\u200Fab \u2068cd\u2069"), "cd ab");
    EXPECT_EQ(render::display_form("\u2068x\u2069"), "x");
    EXPECT_TRUE(render::has_rtl("\u2068x\u2069"));
    EXPECT_EQ(render::display_row("\u0645 \u2068a b\u2069", 3, 12), "a b");
}
