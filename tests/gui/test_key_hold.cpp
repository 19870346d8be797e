// The ordered input queue: which events of a pump reach the toolkit (and the
// frame's input) at once and which wait for the next pump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/key_hold.h"

namespace {

// Each event: a key (0 for typed text), down, up or text, and a label; the
// table gives which labels reach the toolkit in each of the pumps that follow.
struct Tap {
    // Zero is used for pointer, button and close events as well as text; only Down and Up carry a
    // real key number.
    int key;
    gui::detail::KeyInput input;
    // Labels run alphabetically in arrival order, on through the events of pump 2, so the expected
    // pumps read end to end must spell the alphabet: a gap is a lost event, a swap a reordered
    // one.
    char label;
};

// Each case plays the caller's part: held events are offered again ahead of new ones, pump after
// pump, until none are left, and the labels let through are noted per pump.
TEST(KeyHold, EachPumpPassesWhatTheToolkitCanOrder) {
    using K = gui::detail::KeyInput;
    constexpr int ctrl = 224, shift = 225;  // modifiers: 224 .. 231
    struct Case {
        const char* name;
        std::vector<Tap> events;
        // For two keys, "a" passes, then the second press b waits and keeps c and d behind it;
        // pump 2 passes b alone, since c releases the key just pressed; pump 3 passes "cd".
        std::vector<std::string> pumps;  // labels passed in pump 1, 2, ...
        // With 2, pump 1 passes only the pointer move ahead of the key, pump 2 passes nothing, and
        // pump 3 passes the rest, including the pointer move that was queued behind the text.
        unsigned held_pumps = 0;         // pumps 1 .. n come after a frame that asked to hold the keys
        // Lets a key go down in one pump and be released in a later one, as with the shift that is
        // already down when b, c and d arrive.
        std::vector<Tap> next = {};      // events arriving for pump 2
        // With 1, the button b misses pump 1 and passes in pump 2; the key and second button
        // behind it move on to pump 3.
        unsigned button_held_pumps = 0;  // pumps 1 .. n come after a frame that asked to hold the button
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
        {"a modifier let go right behind a press waits for the frame after it",
         {{shift, K::Down, 'a'}},
         {"a", "b", "cd"},
         0,
         {{3, K::Down, 'b'}, {shift, K::Up, 'c'}, {3, K::Up, 'd'}}},
        {"a release of a key never pressed passes", {{1, K::Up, 'a'}}, {"a"}},
        {"repeats of a held key pass", {{1, K::Down, 'a'}, {1, K::Down, 'b'}, {1, K::Down, 'c'}}, {"abc"}},
        {"keys and text after a click wait for the frame after it",
         {{0, K::Pointer, 'a'}, {0, K::Button, 'b'}, {1, K::Down, 'c'}, {0, K::Text, 'd'}},
         {"ab", "cd"}},
        {"a quick click: its release and what follows wait, one button change a pump",
         {{0, K::Pointer, 'a'}, {0, K::Button, 'b'}, {0, K::Button, 'c'}, {1, K::Down, 'd'}, {0, K::Button, 'e'},
          {0, K::Button, 'f'}},
         {"ab", "c", "de", "f"}},
        {"pointer moves behind a press or a release wait for the next pump",
         {{0, K::Button, 'a'}, {0, K::Pointer, 'b'}, {0, K::Pointer, 'c'}, {0, K::Button, 'd'}, {0, K::Pointer, 'e'}},
         {"a", "bcd", "e"}},
        {"keys before a click go with it", {{1, K::Down, 'a'}, {0, K::Button, 'b'}, {1, K::Up, 'c'}}, {"ab", "c"}},
        {"a click behind typed text waits for the frame after it",
         {{0, K::Text, 'a'}, {0, K::Text, 'b'}, {0, K::Pointer, 'c'}, {0, K::Button, 'd'}, {1, K::Down, 'e'}},
         {"abc", "d", "e"}},
        {"a click behind a held key waits behind it",
         {{1, K::Down, 'a'}, {1, K::Up, 'b'}, {0, K::Pointer, 'c'}, {0, K::Button, 'd'}, {2, K::Down, 'e'}},
         {"a", "bcd", "e"}},
        {"typed letters, a quick Backspace and Escape keep their order",
         {{1, K::Down, 'a'}, {0, K::Text, 'b'}, {1, K::Up, 'c'}, {9, K::Down, 'd'}, {9, K::Up, 'e'},
          {2, K::Down, 'f'}, {0, K::Text, 'g'}, {2, K::Up, 'h'}, {4, K::Down, 'i'}, {4, K::Up, 'j'}},
         {"ab", "cd", "efg", "hi", "j"}},
        {"a close behind a drag waits for the frame after its release",
         {{0, K::Pointer, 'a'}, {0, K::Button, 'b'}, {0, K::Pointer, 'c'}, {0, K::Button, 'd'}, {0, K::Close, 'e'},
          {0, K::Close, 'f'}},
         {"ab", "cd", "ef"}},
        {"a close behind a key waits, and what follows it waits for the frame after it",
         {{1, K::Down, 'a'}, {0, K::Close, 'b'}, {0, K::Pointer, 'c'}, {1, K::Up, 'd'}},
         {"a", "b", "cd"}},
        {"a close alone passes", {{0, K::Close, 'a'}}, {"a"}},
        {"a field taking the focus holds keys and text, not the pointer ahead of them",
         {{0, K::Pointer, 'a'}, {1, K::Down, 'b'}, {0, K::Text, 'c'}, {0, K::Pointer, 'd'}},
         {"a", "", "bcd"}, 2},
        {"a field asking for the focus holds the next pump's button, and what is behind it",
         {{0, K::Pointer, 'a'}, {0, K::Button, 'b'}, {1, K::Down, 'c'}, {0, K::Button, 'd'}},
         {"a", "b", "cd"}, 0, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gui::detail::KeyHold<Tap> hold;
        std::vector<std::string> got;
        std::vector<Tap> incoming = c.events;
        // New events may still be due when nothing is held, so both are checked.
        while (!incoming.empty() || hold.holding()) {
            // The size of got is the number of pumps finished, so a count of 2 asks before pumps 1
            // and 2 but not before pump 3.
            if (got.size() < c.held_pumps) hold.hold_next();  // the frame before this pump asked to hold
            if (got.size() < c.button_held_pumps) hold.hold_next_button();
            std::string passed;
            std::vector<Tap> now = hold.start_pump();
            // Held events go in front, as they are older; the other way round, new input would
            // overtake them.
            now.insert(now.end(), incoming.begin(), incoming.end());
            incoming.clear();
            // True in the first pump only, because got grows at the end of the loop; the first
            // events are already copied into now.
            if (got.empty()) incoming = c.next;
            // A refused event is kept by the queue and comes back from the next start_pump.
            for (const Tap& t : now)
                if (hold.offer(t.input, t.key, t.key >= 224 && t.key <= 231, t)) passed += t.label;
            // A pump that passes nothing still adds an empty string, which keeps later pumps at
            // their index.
            got.push_back(passed);
            // Ends the test if the queue never empties; the longest case here takes five pumps.
            ASSERT_LT(got.size(), 10u);
        }
        // Compares the number of pumps too, so an event let through too early fails just as a late
        // one does.
        EXPECT_EQ(got, c.pumps);
    }
}

}  // namespace
