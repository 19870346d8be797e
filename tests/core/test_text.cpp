// The shared text helpers, one table: every module that reads outside text
// (settings, the instance protocol, catalogs, file names, the environment)
// takes its UTF-8 check, ASCII lower case and trimming from here.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "core/text.h"

namespace {

TEST(Text, CheckLowerAndTrimTable) {
    struct Case {
        std::string in;
        bool valid;
        std::string lower;        // ascii_lower
        std::string trimmed;      // trim (Unicode white space)
        std::string ascii_trim;   // trim_ascii_space
    } cases[] = {
        {"", true, "", "", ""},
        {"  Light \t", true, "  light \t", "Light", "Light"},
        {"\xc2\xa0WAYLAND\xe3\x80\x80", true, "\xc2\xa0wayland\xe3\x80\x80", "WAYLAND", "\xc2\xa0WAYLAND\xe3\x80\x80"},
        {"\x0b\x0c\r\nx\x85", false, "\x0b\x0c\r\nx\x85", "x\x85", "x\x85"},
        {"\xc2\x85" "a\xe2\x80\xa8", true, "\xc2\x85" "a\xe2\x80\xa8", "a", "\xc2\x85" "a\xe2\x80\xa8"},
        {"\xc3\x89t\xc3\xa9", true, "\xc3\x89t\xc3\xa9", "\xc3\x89t\xc3\xa9", "\xc3\x89t\xc3\xa9"},  // only A-Z change
        {"\xc0\xa0x", false, "\xc0\xa0x", "\xc0\xa0x", "\xc0\xa0x"},                     // overlong space
        {"\xed\xa0\x80", false, "\xed\xa0\x80", "\xed\xa0\x80", "\xed\xa0\x80"},         // surrogate
        {"\xf4\x90\x80\x80", false, "\xf4\x90\x80\x80", "\xf4\x90\x80\x80", "\xf4\x90\x80\x80"},  // past U+10FFFF
        {"\xf0\x9f\x98\x80 ", true, "\xf0\x9f\x98\x80 ", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"abc\xe2\x82", false, "abc\xe2\x82", "abc\xe2\x82", "abc\xe2\x82"},              // cut short
        {" \t\n", true, " \t\n", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.in));
        EXPECT_EQ(text::valid_utf8(c.in), c.valid);
        EXPECT_EQ(text::ascii_lower(c.in), c.lower);
        EXPECT_EQ(std::string(text::trim(c.in)), c.trimmed);
        EXPECT_EQ(std::string(text::trim_ascii_space(c.in)), c.ascii_trim);
    }
    // Upper case changes a-z alone, as lower case changes A-Z alone.
    EXPECT_EQ(text::ascii_upper("key\xc3\xa9 Z9-q"), "KEY\xc3\xa9 Z9-Q");
}

// A cut at any byte of "a", "é", "€", "😀" lands on a character's first
// byte, never inside one; a stray continuation byte goes with the one before.
TEST(Text, CutsLandOnCharacterBoundaries) {
    const std::string s = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x80";
    struct Case {
        std::size_t at, before, after;
    } cases[] = {
        {0, 0, 0}, {1, 1, 1}, {2, 1, 3}, {3, 3, 3}, {4, 3, 6}, {5, 3, 6},
        {6, 6, 6}, {8, 6, 11}, {9, 6, 11}, {10, 6, 11}, {11, 11, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        EXPECT_EQ(text::boundary_at_or_before(s, c.at), c.before);
        EXPECT_EQ(text::boundary_at_or_after(s, c.at), c.after);
    }
}

}  // namespace
