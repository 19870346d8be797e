// The text form of shortcuts: parsing, parts, labels and duplicates.

#include <gtest/gtest.h>

#include <set>

#include "hotkeys/hotkeys.h"

namespace {

using hotkeys::kAlt;
using hotkeys::kControl;
using hotkeys::kShift;
using hotkeys::kSuper;

// Different spellings fold to one code: "a" and "KeyA" both give KeyA, and option reads as Alt.
// The umlauts come back as capitals, so the bytes c3 a4 (ä) become c3 84 (Ä), while ß keeps its
// own form. Modifiers are a bit set, which is why naming Ctrl twice changes nothing.
TEST(Normalize, ParsesModifiersAndKey) {
    struct Case {
        const char* text;
        std::uint8_t mods;
        const char* code;
    };
    const Case cases[] = {
        {"PrintScreen", 0, "PrintScreen"},
        {"Alt + PrintScreen", kAlt, "PrintScreen"},
        {"Ctrl + Shift + PrintScreen", kControl | kShift, "PrintScreen"},
        {"ctrl+shift+a", kControl | kShift, "KeyA"},
        {"Control + SHIFT + KeyA", kControl | kShift, "KeyA"},
        {"Ctrl++A", kControl, "KeyA"},
        {"Ctrl+Ctrl+A", kControl, "KeyA"},  // a repeated modifier is allowed
        {"option+cmd+7", kAlt | kSuper, "Digit7"},
        {"CmdOrCtrl+Meta+F35", kControl | kSuper, "F35"},
        {"Super", 0, "Super"},  // alone it is the key
        {"Esc", 0, "Escape"},
        {"shift+num5", kShift, "Numpad5"},
        {"NumPlus", 0, "NumpadAdd"},
        {"Ctrl+PauseBreak", kControl, "Pause"},
        {"Calculator", 0, "LaunchApp2"},
        {"Alt+/", kAlt, "Slash"},
        {"Ctrl+\\", kControl, "Backslash"},
        {"AltLeft", 0, "AltLeft"},
        {"Ctrl\xc2\xa0+\xe2\x80\x83" "Up", kControl, "ArrowUp"},  // no-break and em spaces are trimmed
        // A German layout's own keys, written as their caps; lower case reads too.
        {"Ctrl + \xc3\x9f", kControl, "\xc3\x9f"},
        {"Ctrl+\xc3\xa4", kControl, "\xc3\x84"},
        {"ctrl + \xc3\x96", kControl, "\xc3\x96"},
        {"Ctrl + #", kControl, "#"},
        {"Ctrl + IntlBackslash", kControl, "IntlBackslash"},
    };
    for (const Case& c : cases) {
        const auto s = hotkeys::normalize(c.text);
        // An assertion rather than an expectation, because the lines below dereference the result.
        ASSERT_TRUE(s) << c.text;
        EXPECT_EQ(s->modifiers, c.mods) << c.text;
        EXPECT_EQ(s->code, c.code) << c.text;
    }
}

// The key must come last and there can be only one, so "A+Ctrl" and "Ctrl+A+B" fail. Super counts
// as a key only when it stands alone, hence "Ctrl+Super" is refused, and Ctrl or Alt alone is no
// shortcut. F36 and Num10 lie just past the accepted names. The last two texts hold é and Ã,
// letters that are not among the accepted German ones.
TEST(Normalize, RefusesInvalidTexts) {
    for (const char* text : {"A+Ctrl", "Ctrl+A+B", "Ctrl+Shift", "Ctrl", "Ctrl+Foo", "+", "", "   ", "Ctrl+Super",
                             "Alt", "KeyAA", "F36", "Num10", "Ctrl+PrintScreen+Alt", "Ctrl+\xc3\xa9", "Ctrl+\xc3\x83"})
        EXPECT_FALSE(hotkeys::normalize(text)) << '"' << text << '"';
}

TEST(Normalize, EqualShortcutsShareTheirIdOthersDoNot) {
    // The three texts differ in case, in modifier names and in modifier order; none of that may
    // reach the id, since a key press is matched to its row by id alone.
    const auto a = hotkeys::normalize("ctrl+shift+a"), b = hotkeys::normalize("Control + SHIFT + KeyA"),
               c = hotkeys::normalize("shift+ctrl+A");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->id, b->id);
    EXPECT_EQ(a->id, c->id);
    EXPECT_EQ(hotkeys::normalize("Esc")->id, hotkeys::normalize("Escape")->id);
    // Lower and upper case ü: the id has to come from the folded capital, not from the bytes as
    // typed.
    EXPECT_EQ(hotkeys::normalize("Ctrl+\xc3\xbc")->id, hotkeys::normalize("Ctrl+\xc3\x9c")->id);

    const char* defaults[] = {"PrintScreen", "Alt + PrintScreen", "Ctrl + PrintScreen", "Ctrl + Shift + PrintScreen",
                              "Shift + PrintScreen", "Super + PrintScreen", "Ctrl + Alt + PrintScreen", "F1", "KeyP"};
    std::set<std::uint32_t> ids;
    for (const char* t : defaults) {
        const auto s = hotkeys::normalize(t);
        ASSERT_TRUE(s) << t;
        // insert reports false in second when the id is already in the set, so a collision fails
        // at the later of the two texts and names it.
        EXPECT_TRUE(ids.insert(s->id).second) << t;
    }
}

// An empty part is dropped rather than kept, which is what lets normalize accept "Ctrl++A". A text
// of separators and blanks alone gives an empty list, the same as the empty text.
TEST(Split, TrimsAndDropsEmptyParts) {
    using V = std::vector<std::string>;
    const std::pair<const char*, V> cases[] = {
        {"Ctrl + Shift + PrintScreen", V{"Ctrl", "Shift", "PrintScreen"}},
        {"Ctrl++A", V{"Ctrl", "A"}},
        {" + ", V{}},
        {"", V{}},
        {"\tAlt+ x ", V{"Alt", "x"}},
    };
    for (const auto& [text, parts] : cases) EXPECT_EQ(hotkeys::split(text), parts) << text;
}

// Labels are made from the split parts, not from a normalized shortcut, so even texts that
// normalize refuses get one. Each part is translated by itself: four names of the Super key give
// "Win" four times, with no merging. Names without a label, such as option, keep their spelling.
TEST(Labels, ShowModifiersAndPrintScreen) {
    struct Case {
        const char* text;
        const char* long_form;
        const char* short_form;
    };
    const Case cases[] = {
        {"PrintScreen", "Print Screen", "PrtSc"},
        {"Alt + PrintScreen", "Alt + Print Screen", "Alt + PrtSc"},
        {"Ctrl + Shift + PrintScreen", "Ctrl + Shift + Print Screen", "Ctrl + Shift + PrtSc"},
        {"control+SHIFT+print", "Ctrl + Shift + Print Screen", "Ctrl + Shift + PrtSc"},
        {"meta+snapshot", "Win + Print Screen", "Win + PrtSc"},
        {"cmd + command + win + super", "Win + Win + Win + Win", "Win + Win + Win + Win"},
        {"option+a", "option + a", "option + a"},  // shown as written
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const auto parts = hotkeys::split(c.text);
        EXPECT_EQ(hotkeys::display_text(parts, false), c.long_form) << c.text;
        EXPECT_EQ(hotkeys::display_text(parts, true), c.short_form) << c.text;
    }
    // A card uses the short label only next to a modifier.
    EXPECT_EQ(hotkeys::card_text("PrintScreen"), "Print Screen");
    EXPECT_EQ(hotkeys::card_text("Ctrl + PrintScreen"), "Ctrl + PrtSc");
}

// The result holds, for each row, the index of the first other row with the same shortcut, or
// nothing. In the second case rows 0, 2 and 3 are equal: row 0 cannot name itself and points at 2,
// while 2 and 3 both point at 0. Rows are compared by meaning, so "Escape" and "esc" find each
// other in the last case.
TEST(FindDuplicates, PointsAtTheLowestOtherRow) {
    using A = std::array<std::string, 5>;
    using R = std::array<std::optional<std::size_t>, 5>;
    const std::pair<A, R> cases[] = {
        {A{"PrintScreen", "Alt + PrintScreen", "Ctrl + PrintScreen", "Ctrl + Shift + PrintScreen", "Shift + PrintScreen"},
         R{}},
        {A{"ctrl+shift+a", "F1", "Control + SHIFT + KeyA", "shift+ctrl+A", "F2"}, R{2, {}, 0, 0, {}}},
        {A{"", "", "Ctrl+Foo", "Ctrl+Foo", "Esc"}, R{}},  // empty and invalid rows are nobody's duplicate
        {A{"F3", "x", "Escape", "X", "esc"}, R{std::nullopt, 3, 4, 1, 2}},
    };
    for (const auto& [texts, want] : cases) EXPECT_EQ(hotkeys::find_duplicates(texts), want) << texts[0];
}

}  // namespace
