// Quick key taps: which events of a pump reach the toolkit at once and which
// wait for the next pump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/key_hold.h"

namespace {

// Each event: a key (0 for typed text), down, up or text, and a label; the
// table gives which labels reach the toolkit in each of the pumps that follow.
struct Tap {
    int key;
    gui::detail::KeyInput input;
    char label;
};

TEST(KeyHold, EachPumpPassesOnePressAndNoReleaseOfIt) {
    using K = gui::detail::KeyInput;
    constexpr int ctrl = 224;  // modifiers: 224 .. 231
    struct Case {
        const char* name;
        std::vector<Tap> events;
        std::vector<std::string> pumps;  // labels passed in pump 1, 2, ...
    } cases[] = {
        {"slow tap: press and release in different pumps", {{1, K::Down, 'a'}}, {"a"}},
        {"quick tap", {{1, K::Down, 'a'}, {1, K::Up, 'b'}}, {"a", "b"}},
        {"two quick taps of one key",
         {{1, K::Down, 'a'}, {1, K::Up, 'b'}, {1, K::Down, 'c'}, {1, K::Up, 'd'}},
         {"a", "b", "c", "d"}},
        {"two keys: one press a pump, in order",
         {{1, K::Down, 'a'}, {2, K::Down, 'b'}, {2, K::Up, 'c'}, {1, K::Up, 'd'}},
         {"a", "b", "cd"}},
        {"typed text waits behind a held key",
         {{1, K::Down, 'a'}, {0, K::Text, 'b'}, {1, K::Up, 'c'}, {0, K::Text, 'd'}},
         {"ab", "cd"}},
        {"a modifier goes with the press",
         {{ctrl, K::Down, 'a'}, {3, K::Down, 'b'}, {3, K::Up, 'c'}, {ctrl, K::Up, 'd'}},
         {"ab", "cd"}},
        {"a release of a key never pressed passes", {{1, K::Up, 'a'}}, {"a"}},
        {"repeats of a held key pass", {{1, K::Down, 'a'}, {1, K::Down, 'b'}, {1, K::Down, 'c'}}, {"abc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gui::detail::KeyHold<Tap> hold;
        std::vector<std::string> got;
        std::vector<Tap> incoming = c.events;
        while (!incoming.empty() || hold.holding()) {
            std::string passed;
            std::vector<Tap> now = hold.start_pump();
            now.insert(now.end(), incoming.begin(), incoming.end());
            incoming.clear();
            for (const Tap& t : now)
                if (hold.offer(t.input, t.key, t.key >= 224 && t.key <= 231, t)) passed += t.label;
            got.push_back(passed);
            ASSERT_LT(got.size(), 10u);
        }
        EXPECT_EQ(got, c.pumps);
    }
}

}  // namespace
