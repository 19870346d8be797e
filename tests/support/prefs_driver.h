#pragma once
// Drives the real program's preferences screen in an XSession: opens it
// from the home window, clicks at points of its 960 × 680 window with a
// frame between press and release (the toolkit misses a press and release
// that fall into one frame), reads settings.json and the home status line.

#include <functional>
#include <string>
#include <vector>

#include "support/x_session.h"

namespace testsupport {

struct Rect {
    int x, y, w, h;
};

// Places on the preferences screen, in points of its window.
inline Rect shortcut_field(int row) { return {726, 79 + 54 * row, 190, 34}; }
inline constexpr Rect kFooterProblem{224, 628, 480, 40};
inline constexpr Rect kFolderField{240, 83, 572, 31};
inline constexpr Rect kTemplateField{497, 147, 431, 31};
inline constexpr int kSaveX = 905, kSaveY = 648;
inline constexpr int kBrowseX = 861, kBrowseY = 102;
inline int tab_y(int tab) { return 72 + 44 * tab; }

class PrefsDriver {
public:
    explicit PrefsDriver(XSession& x) : m_x(x) {}

    // Starts the program (ORVANTA_TIMING set, `extra` added), waits for the
    // home window and opens the preferences; false with `error()` set.
    bool start(const Env& extra = {});
    // The same up to the home window's first frame.
    bool launch(const Env& extra = {});
    bool open_prefs();
    Process& app() { return *m_app; }
    const std::string& window() const { return m_win; }

    int frames() const;  // frames run so far
    int jobs() const;    // capture jobs started so far
    bool with_frame(const std::vector<std::string>& xdotool_step);
    // The pointer to a point of the window, with the frame it makes.
    bool move_to(int px, int py);
    bool click_at(int px, int py);
    bool click_in(const Rect& r) { return click_at(r.x + r.w / 2, r.y + r.h / 2); }
    bool hold_keys(const std::string& keys);
    // `keys` pressed (again, when the window manager took a press) until `done`.
    bool keys_until(const std::string& keys, const std::function<bool()>& done);
    // Pixels of the error colour in `r` of the window now; -1 on failure.
    int red_pixels(const Rect& r);
    bool save_and_go_home();
    bool back_home();
    // A top-level key of settings.json as Python prints it; "" when unreadable.
    std::string json(const std::string& key) const;
    bool saved_as(const std::string& key, const std::string& value) const;
    std::string status_line();  // the home window's, by OCR, lower-cased
    std::string error() const;

private:
    bool fail(const std::string& why);  // false, with `error()` saying why

    XSession& m_x;
    Process* m_app = nullptr;
    std::string m_win, m_error;
};

}  // namespace testsupport
