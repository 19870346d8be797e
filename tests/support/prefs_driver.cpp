/*
 * Steers the running program through xdotool and judges progress by what shows from outside:
 * timing lines on its stderr, the window's width, screenshots and settings.json. launch sets the
 * process and window that clicks and screenshots rely on, so it or start comes first. Pointer
 * steps go through with_frame, which waits for a newly logged frame after each input, while slower
 * outcomes are polled with a time limit. A failed click leaves its reason for error(), which adds
 * the program's stderr.
 */
#include "support/prefs_driver.h"

#include <cctype>

namespace testsupport {

namespace {

int count_lines(const std::string& text, const std::string& marker) {
    int n = 0;
    for (std::size_t at = 0; (at = text.find(marker, at)) != std::string::npos; ++at) ++n;
    return n;
}

}  // namespace

bool PrefsDriver::start(const Env& extra) { return launch(extra) && open_prefs(); }

bool PrefsDriver::launch(const Env& extra) {
    Env env{{"ORVANTA_TIMING", "1"}};
    for (const auto& [k, v] : extra) env[k] = v;
    m_app = &m_x.start_orvanta({}, env);
    auto home = m_x.wait_window("Orvanta v" ORVANTA_VERSION " \u2014 screenshots", 20.0);
    if (!home) {
        m_error = "no home window";
        return false;
    }
    m_win = *home;
    // The clicks' bounds count from the end of start-up (fonts baked).
    if (!wait_started(*m_app)) return fail("no first frame");
    return true;
}

bool PrefsDriver::open_prefs() {
    // The window manager may still be placing a new window (a click then
    // lands elsewhere and makes no frame of ours): click the home window's
    // preferences button until the window grows. A loaded machine needs
    // several rounds.
    std::string seen = "no geometry";
    const bool ok = wait_until(
        [&] {
            auto g = m_x.geometry(m_win);
            if (g) seen = "width " + std::to_string(g->width);
            if (g && g->width == 960) return true;
            // The window is 720 wide at home and 960 in the preferences. Clicking only at 720
            // keeps preferences that opened late from receiving the click. A failed click is noted
            // and the next round tries again.
            if (g && g->width == 720 && !click_at(693, 24)) seen += ", " + m_error;
            return wait_until([&] { auto h = m_x.geometry(m_win); return h && h->width == 960; }, 1.0);
        },
        60.0);
    if (!ok) m_error = "the preferences did not open (" + seen + ")";
    return ok;
}

// The marker's trailing space keeps a longer event name with the same start from being counted.
int PrefsDriver::frames() const { return m_app ? count_lines(m_app->stderr_text(), "ORVANTA_TIMING root_pass ") : 0; }
int PrefsDriver::jobs() const { return m_app ? count_lines(m_app->stderr_text(), "ORVANTA_TIMING snapshot_pushed ") : 0; }

bool PrefsDriver::with_frame(const std::vector<std::string>& step) {
    // Counted before the step runs, because its frame may already be logged when the command
    // returns: with 7 frames before, an eighth ends the wait.
    const int n = frames();
    return m_x.run(step).status == 0 && wait_until([&] { return frames() > n; }, 5.0);
}

bool PrefsDriver::move_to(int px, int py) {
    auto g = m_x.geometry(m_win);
    if (!g) return fail("no window geometry");
    const std::string x = std::to_string(g->x + px), y = std::to_string(g->y + py);
    // A move to where the pointer is already makes no frame (with --sync it
    // would wait for a motion that never comes), and a window mapped under
    // the pointer may not know it is there: step aside by a pixel first.
    const std::string at = m_x.output({"xdotool", "getmouselocation"});
    // The trailing space makes the match exact: with the window at 100,50, the target 693,24 is
    // looked for as "x:793 y:74 ", which y:740 does not match, and the step aside goes to 794,74.
    if (at.rfind("x:" + x + " y:" + y + " ", 0) == 0 &&
        !with_frame({"xdotool", "mousemove", "--sync", std::to_string(g->x + px + 1), y}))
        return fail("no frame for the step aside from " + at);
    if (!with_frame({"xdotool", "mousemove", "--sync", x, y})) return fail("no frame for the move from " + at);
    return true;
}

bool PrefsDriver::click_at(int px, int py) {
    if (!move_to(px, py)) return false;  // the pointer's own frame first
    const std::string at = std::to_string(px) + "," + std::to_string(py);
    if (!with_frame({"xdotool", "mousedown", "1"})) return fail("no frame for the press at " + at);
    if (!with_frame({"xdotool", "mouseup", "1"})) return fail("no frame for the release at " + at);
    return true;
}

bool PrefsDriver::fail(const std::string& why) {
    m_error = why;
    return false;
}

bool PrefsDriver::hold_keys(const std::string& keys) {
    return m_x.focus(m_win) && with_frame({"xdotool", "keydown", keys}) && with_frame({"xdotool", "keyup", keys});
}

bool PrefsDriver::keys_until(const std::string& keys, const std::function<bool()>& done) {
    return wait_until(
        [&] {
            // Pressed before done is looked at, so the keys go out at least once, and again after
            // each 1.5 s without success; they must be harmless to repeat.
            m_x.key(m_win, keys);
            return wait_until(done, 1.5);
        },
        15.0);
}

int PrefsDriver::red_pixels(const Rect& r) {
    const auto shot = m_x.home() / "prefs.png";
    if (m_x.run({"import", "-window", m_win, shot.string()}).status != 0) return -1;
    // The bounds are strict: 171,119,129 counts and 170,119,129 does not. The rectangle has to lie
    // inside the window, since getpixel raises an error beyond the picture's edge.
    const std::string n = m_x.output(
        {"/usr/bin/python3", "-c",
         "import sys\nfrom PIL import Image\n"
         "im = Image.open(sys.argv[1]).convert('RGB')\n"
         "x, y, w, h = map(int, sys.argv[2:6])\n"
         "print(sum(1 for i in range(x, x + w) for j in range(y, y + h)\n"
         "          if (lambda p: p[0] > 170 and p[1] < 120 and p[2] < 130)(im.getpixel((i, j)))))",
         shot.string(), std::to_string(r.x), std::to_string(r.y), std::to_string(r.w), std::to_string(r.h)});
    return n.empty() ? -1 : std::stoi(n);
}

bool PrefsDriver::back_home() {
    return wait_until([&] { auto g = m_x.geometry(m_win); return g && g->width == 720; }, 10.0);
}

bool PrefsDriver::save_and_go_home() { return click_at(kSaveX, kSaveY) && back_home(); }

std::string PrefsDriver::json(const std::string& key) const {
    return m_x.output({"/usr/bin/python3", "-c", "import json, sys\nprint(json.load(open(sys.argv[1]))[sys.argv[2]])",
                       (m_x.config_home() / "Orvanta" / "settings.json").string(), key});
}

bool PrefsDriver::saved_as(const std::string& key, const std::string& value) const {
    // Polled because the file may be written only after the click returns. The value is compared
    // in Python's spelling, so a JSON true is matched by True.
    return wait_until([&] { return json(key) == value; }, 10.0);
}

std::string PrefsDriver::status_line() {
    const auto shot = m_x.home() / "window.png", line = m_x.home() / "status.png";
    if (m_x.run({"import", "-window", m_win, shot.string()}).status != 0) return "[import]";
    if (m_x.run({"convert", shot.string(), "-gravity", "South", "-crop", "0x44+0+0", "+repage", "-resize", "300%",
                 "-colorspace", "Gray", line.string()})
            .status != 0)
        return "[convert]";
    auto env = m_x.env();
    env["OMP_THREAD_LIMIT"] = "1";  // its own threads only slow it down
    std::string text = run_command({"tesseract", line.string(), "-", "--psm", "6"}, env, 30.0).out;
    // Line breaks become spaces so that a phrase wrapped onto two lines can still be found as one
    // string.
    for (char& c : text) c = c == '\n' ? ' ' : char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string PrefsDriver::error() const { return m_error + (m_app ? "\n" + m_app->stderr_text() : std::string()); }

}  // namespace testsupport
