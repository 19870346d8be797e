#pragma once
// Quick key taps for the toolkit. Its backend sets a key's held state
// straight from each event, and the toolkit reads that state once a frame
// (and a text field takes one key command a frame): a key pressed and
// released within one pump of events was never seen pressed, so after a
// slow frame Backspace, Enter or an arrow typed into a text field was lost.
// Each pump now passes at most one key press (modifiers aside) and no
// release of a key pressed in it; what would break that waits for the next
// pump, and everything after it too, so keys and typed text keep their order.

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace gui::detail {

enum class KeyInput : std::uint8_t { Down, Up, Text };

template <class Event>
class KeyHold {
public:
    // Starts a pump: returns the events held back by the last one, in
    // order; offer them before the pump's new events.
    std::vector<Event> start_pump() {
        m_changed.clear();
        m_pressed = false;
        return std::exchange(m_held, {});
    }

    // An event of this pump: true when it goes to the toolkit now, false
    // when it was kept for the next pump. `key` and `modifier` do not
    // matter for Text.
    bool offer(KeyInput input, int key, bool modifier, const Event& event) {
        if (m_held.empty() && pass(input, key, modifier)) return true;
        m_held.push_back(event);
        return false;
    }

    bool holding() const { return !m_held.empty(); }

private:
    bool pass(KeyInput input, int key, bool modifier) {
        if (input == KeyInput::Text) return true;
        const bool down = input == KeyInput::Down;
        const auto at = std::find(m_down.begin(), m_down.end(), key);
        if (down == (at != m_down.end())) return true;  // a repeat, or a release of a key never seen down
        const bool changed = std::find(m_changed.begin(), m_changed.end(), key) != m_changed.end();
        if (changed || (down && !modifier && m_pressed)) return false;
        m_changed.push_back(key);
        if (down) {
            m_down.push_back(key);
            if (!modifier) m_pressed = true;
        } else {
            m_down.erase(at);
        }
        return true;
    }

    std::vector<int> m_down;     // keys the toolkit was told are down
    std::vector<int> m_changed;  // keys whose state changed in this pump
    bool m_pressed = false;      // a key other than a modifier went down in this pump
    std::vector<Event> m_held;
};

}  // namespace gui::detail
