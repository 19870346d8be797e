// Typing into a text field of the real program on a private X server with a
// window manager: every letter arrives, however xdotool types it. A letter
// missing from the layout is typed by giving a spare key its meaning,
// pressing it and taking the meaning back at once (the next letter gives
// the key its own), so a program that reads the press after that finds
// another letter or none. A layout's own letters (AltGr on the Polish one)
// and its dead keys keep arriving as before. The field is the Saving tab's
// file name template, typed on at the end of its default; settings.json
// tells what it held once saved.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/settings.h"
#include "support/prefs_driver.h"
#include "support/x_session.h"

namespace {

using namespace testsupport;

struct Typing {
    const char* name;
    std::vector<std::string> layout;   // given to setxkbmap before the program starts; none: the server's
    std::vector<std::string> xdotool;  // what types
    const char* text;                  // what arrives
};

void PrintTo(const Typing& t, std::ostream* os) { *os << t.name; }

constexpr const char* kPolish = "Za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144";

class TypingE2E : public ::testing::TestWithParam<Typing> {
protected:
    void SetUp() override { ASSERT_TRUE(x.ok()) << x.error(); }

    XSession x;
    PrefsDriver d{x};
};

TEST_P(TypingE2E, TemplateFieldGetsEveryLetter) {
    const Typing& c = GetParam();
    if (!c.layout.empty()) {
        std::vector<std::string> setxkbmap{"setxkbmap"};
        setxkbmap.insert(setxkbmap.end(), c.layout.begin(), c.layout.end());
        ASSERT_EQ(x.run(setxkbmap).status, 0);
    }
    ASSERT_TRUE(d.start()) << d.error();
    ASSERT_TRUE(d.click_at(105, tab_y(1))) << d.error();
    ASSERT_TRUE(d.click_in(kTemplateField)) << d.error();
    ASSERT_TRUE(d.hold_keys("End")) << d.error();
    ASSERT_TRUE(x.focus(d.window()));
    std::vector<std::string> xdotool{"xdotool"};
    xdotool.insert(xdotool.end(), c.xdotool.begin(), c.xdotool.end());
    ASSERT_EQ(x.run(xdotool, 60.0).status, 0);
    ASSERT_TRUE(d.click_at(kSaveX, kSaveY)) << d.error();
    EXPECT_TRUE(d.saved_as("filename_pattern", Settings{}.filename_pattern + c.text)) << d.json("filename_pattern");
}

// Text held on the real clipboard, pasted with Ctrl+V at the end of the
// template: the saved template ends with it.
TEST_F(TypingE2E, TemplateFieldTakesThePastedText) {
    ASSERT_TRUE(d.start()) << d.error();
    // xclip stays behind as the owner until the session ends.
    x.start({"sh", "-c", "printf _pasted | xclip -selection clipboard -quiet"});
    ASSERT_TRUE(wait_until([&] { return x.output({"xclip", "-selection", "clipboard", "-o"}) == "_pasted"; }, 10.0));
    ASSERT_TRUE(d.click_at(105, tab_y(1))) << d.error();
    ASSERT_TRUE(d.click_in(kTemplateField)) << d.error();
    ASSERT_TRUE(d.hold_keys("End")) << d.error();
    ASSERT_TRUE(d.hold_keys("ctrl+v")) << d.error();
    ASSERT_TRUE(d.click_at(kSaveX, kSaveY)) << d.error();
    EXPECT_TRUE(d.saved_as("filename_pattern", Settings{}.filename_pattern + "_pasted")) << d.json("filename_pattern");
}

INSTANTIATE_TEST_SUITE_P(Typing, TypingE2E,
                         ::testing::Values(
                             Typing{"SpareKeys5ms", {}, {"type", "--delay", "5", kPolish}, kPolish},
                             Typing{"SpareKeys30ms", {}, {"type", "--delay", "30", kPolish}, kPolish},
                             Typing{"Ascii", {}, {"type", "--delay", "5", "Plain ASCII_1-2.x"}, "Plain ASCII_1-2.x"},
                             // AltGr for the Polish letters.
                             Typing{"PolishLayout", {"pl"}, {"type", "--delay", "5", kPolish}, kPolish},
                             Typing{"DeadKeys",
                                    {"us", "-variant", "intl"},
                                    {"key", "--delay", "20", "dead_acute", "e", "dead_diaeresis", "o"},
                                    "\u00e9\u00f6"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
