#pragma once
// One ordered queue of the input a frame gets: keys, typed text and the
// pointer, handed to the toolkit and to the frame's own input together, so
// both see the same events in the same frame. The toolkit reads a key's held
// state once a frame, a text field takes its letters before its one key
// command of the frame, and a click moves the focus only during the frame:
// - each pump passes at most one key press (modifiers aside) and no release
//   of a key pressed in it, or a quick tap is never seen pressed; nor a
//   modifier change after that press;
// - each pump passes at most one pointer button change and no pointer event
//   after it: the toolkit reads the buttons and the position once a frame,
//   so a quick click's release, or a move right behind a press or release,
//   would put the click where it did not happen, or into a frame counted as
//   already settled;
// - keys and text after a pointer button in the same pump wait, so they
//   reach what the click gives the focus to;
// - a pointer button after typed text in the same pump waits: a field the
//   click takes the focus from drops the letters of that frame;
// - after `hold_next()` the next pump passes no key or text (for a field
//   that takes the focus a frame after it asks for it);
// - after `hold_next_button()` the next pump passes no pointer button: the
//   field's focus, given during that frame, would take a press from the
//   widget it fell on;
// - a close request gets a pump of its own: the application reads it before
//   the frame's input, so a drag released right before the close would be
//   taken after the close was answered;
// whatever waits, everything behind it waits too, so nothing is reordered.

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace gui::detail {

enum class KeyInput : std::uint8_t { Down, Up, Text, Button, Pointer, Close };

template <class Event>
class KeyHold {
public:
    // Starts a pump: returns the events held back by the last one, in
    // order; offer them before the pump's new events.
    std::vector<Event> start_pump() {
        m_changed.clear();
        m_pressed = false;
        m_clicked = false;
        m_typed = false;
        m_passed = false;
        m_closing = false;
        m_holding_keys = std::exchange(m_hold_next, false);
        m_holding_button = std::exchange(m_hold_next_button, false);
        return std::exchange(m_held, {});
    }

    // The next pump passes no key or typed text.
    void hold_next() { m_hold_next = true; }
    // The next pump passes no pointer button.
    void hold_next_button() { m_hold_next_button = true; }

    // An event of this pump: true when it goes on now, false when it was
    // kept for the next pump. `key` and `modifier` matter for Down and Up
    // only; Button is a pointer button, Pointer any other pointer event,
    // Close a request to close a window.
    bool offer(KeyInput input, int key, bool modifier, const Event& event) {
        if (m_held.empty() && pass(input, key, modifier)) return true;
        m_held.push_back(event);
        return false;
    }

    bool holding() const { return !m_held.empty(); }

private:
    bool pass(KeyInput input, int key, bool modifier) {
        // Closes that come together (the window's and the program's) pass together.
        if (input == KeyInput::Close) return m_closing = !m_passed;
        if (m_closing) return false;
        const bool passes = pass_input(input, key, modifier);
        m_passed = m_passed || passes;
        return passes;
    }

    bool pass_input(KeyInput input, int key, bool modifier) {
        if (input == KeyInput::Pointer) return !m_clicked;
        if (input == KeyInput::Button) return !m_typed && !m_holding_button && !std::exchange(m_clicked, true);
        if (m_holding_keys || m_clicked) return false;
        if (input == KeyInput::Text) return m_typed = true;
        // The toolkit reads the modifiers once a frame: Shift let go right
        // behind a press of Left would make that a plain Left.
        if (modifier && m_pressed) return false;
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
    bool m_clicked = false;      // a pointer button changed in this pump
    bool m_typed = false;        // typed text passed in this pump
    bool m_passed = false;       // input other than a close passed in this pump
    bool m_closing = false;      // a close request passed in this pump
    bool m_holding_keys = false; // this pump passes no key or text
    bool m_hold_next = false;
    bool m_holding_button = false;  // this pump passes no pointer button
    bool m_hold_next_button = false;
    std::vector<Event> m_held;
};

}  // namespace gui::detail
