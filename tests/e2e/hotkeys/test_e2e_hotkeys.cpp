// End to end with the real program: each of the five default shortcuts,
// grabbed by the running program, starts its own capture mode.
//
//   Print              region cover; drag + Enter saves 300×200, copied too,
//                      and the home window's status line says so
//   Alt+Print          window-pick cover; a click saves that window
//   Ctrl+Print         screen pick; with one screen it is saved at once
//   Ctrl+Shift+Print   all screens, saved at once
//   Shift+Print        the last selection again (the region), saved at once
//
// The home window's status line is drawn by the program itself; it is read
// back by OCR (tesseract) from a picture of the window.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>

#include "support/ocr.h"
#include "support/settings_env.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;

class Journey {
public:
    Journey(testsupport::XSession& x, testsupport::Process& app, fs::path out)
        : m_x(x), m_app(app), m_out(std::move(out)) {}

    // Each capture job leaves one "snapshot_pushed" trace line.
    int jobs() const {
        const std::string err = m_app.stderr_text();
        int n = 0;
        for (std::size_t at = 0; (at = err.find("ORVANTA_TIMING snapshot_pushed ", at)) != std::string::npos; ++at) ++n;
        return n;
    }

    // Presses `keys` on the desktop until a capture job starts. The window
    // manager may hold the keyboard right after mapping a window; a press it
    // takes never reaches us, so it is pressed again. A press that only
    // comes late is harmless: the worker drops requests while it is busy.
    bool press(const std::string& keys) {
        const int before = jobs();
        for (int attempt = 0; attempt < 8; ++attempt) {
            m_x.run({"xdotool", "key", keys});
            if (testsupport::wait_until([&] { return jobs() > before; }, 4.0)) return true;
        }
        return false;
    }

    // The next finished picture in the save folder (written as .part, then renamed).
    std::optional<fs::path> next_file() {
        std::optional<fs::path> found;
        testsupport::wait_until(
            [&] {
                std::error_code ec;
                for (fs::directory_iterator it(m_out, ec), end; !ec && it != end; it.increment(ec))
                    if (it->path().extension() == ".png" && !m_seen.count(it->path())) found = it->path();
                return found.has_value();
            },
            20.0);
        if (found) m_seen.insert(*found);
        return found;
    }

    std::string size_of(const std::optional<fs::path>& p) const {
        return p ? m_x.output({"identify", "-format", "%wx%h", p->string()}) : "no file";
    }

    std::optional<std::string> cover() const { return m_x.wait_window("Orvanta zone 0", 20.0); }
    bool cover_gone() const {
        return testsupport::wait_until([&] { return m_x.find_windows("Orvanta zone 0").empty(); }, 20.0);
    }

private:
    testsupport::XSession& m_x;
    testsupport::Process& m_app;
    fs::path m_out;
    std::set<fs::path> m_seen;
};

// Frame extents (left, right, top, bottom) the window manager set on `win`.
std::vector<int> frame_extents(const testsupport::XSession& x, const std::string& win) {
    const std::string line = x.output({"xprop", "-id", win, "-notype", "_NET_FRAME_EXTENTS"});
    std::vector<int> v;
    const auto eq = line.find('=');
    if (eq == std::string::npos) return v;
    std::string rest = line.substr(eq + 1);
    for (char& c : rest)
        if (c == ',') c = ' ';
    std::istringstream in(rest);
    for (int n; in >> n;) v.push_back(n);
    return v;
}

TEST(E2EHotkeys, EachDefaultShortcutStartsItsMode) {
    testsupport::XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    const fs::path out = x.home() / "shots";
    write_bytes(x.config_home() / "Orvanta" / "settings.json",
                "{\"version\": 2, \"open_viewer_after\": false, \"copy_to_clipboard\": true, \"output_dir\": \"" +
                    out.string() + "\"}");
    // Another program's window for the window pick; no buttons, so a stray
    // click on it closes nothing.
    auto& xmessage = x.start({"xmessage", "-buttons", "", "-geometry", "+900+500", "a window to pick"});
    const auto other = x.wait_window("xmessage", 20.0);
    ASSERT_TRUE(other) << "xmessage " << (xmessage.running() ? "runs" : "ended") << ": " << xmessage.stderr_text();
    auto& app = x.start_orvanta({}, {{"ORVANTA_TIMING", "1"}});
    const auto home = x.wait_window("Orvanta v" ORVANTA_VERSION " \u2014 screenshots", 20.0);
    ASSERT_TRUE(home) << app.stderr_text();
    Journey j(x, app, out);

    // The notice of a finished capture, "Capture saved: {path} ({size},
    // capture {n} ms, write {n} ms)", and the save-folder line it replaces,
    // "~/shots · also copied to the clipboard", as OCR may misread them. The
    // reader garbles the notice's start for some of the session's random
    // folder names ("- pila oe | nae 07_22_56-region.png"), so the saved
    // file's name, which the folder line never holds, counts too.
    const std::regex saved_notice(R"(capture\s*saved|saved\s*:|region\.png)");
    const std::regex folder_line("copied|clipboard|shots");
    // Before any capture the reader reads the folder line, without the notice.
    const std::string before = testsupport::read_status_until(x, *home, folder_line, 20.0);
    EXPECT_TRUE(std::regex_search(before, folder_line)) << "status line read as: " << before;
    EXPECT_FALSE(std::regex_search(before, saved_notice)) << before;

    // Region: the cover, a drag, Enter; the file and the clipboard hold the same picture.
    ASSERT_TRUE(j.press("Print")) << app.stderr_text();
    auto cover = j.cover();
    ASSERT_TRUE(cover) << app.stderr_text();
    ASSERT_TRUE(testsupport::drag_on_cover(x, app, 100, 100, 399, 299)) << app.stderr_text();
    ASSERT_TRUE(x.key(*cover, "Return"));
    const auto region = j.next_file();
    ASSERT_EQ(j.size_of(region), "300x200") << app.stderr_text();
    // The notice shows for 6 seconds after the save; a later reading finds
    // the folder line again, so waiting longer cannot pass a missing notice.
    const std::string after = testsupport::read_status_until(x, *home, saved_notice, 10.0);
    EXPECT_TRUE(std::regex_search(after, saved_notice)) << "status line read as: " << after;
    const fs::path pasted = x.home() / "pasted.png";
    EXPECT_TRUE(testsupport::wait_until(
        [&] {
            auto r = x.run({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"});
            if (r.status != 0 || r.out.rfind("\x89PNG", 0) != 0) return false;
            write_bytes(pasted, r.out);
            return true;
        },
        20.0));
    const std::string same = x.output(
        {"/usr/bin/python3", "-c",
         "import sys\nfrom PIL import Image\n"
         "a, b = (Image.open(p).convert('RGBA') for p in sys.argv[1:3])\n"
         "print('same' if a.size == b.size and a.tobytes() == b.tobytes() else 'differs %s %s' % (a.size, b.size))",
         pasted.string(), region->string()});
    EXPECT_EQ(same, "same");
    ASSERT_TRUE(j.cover_gone());

    // Shortcuts that save without a cover.
    auto at_once = [&](const char* keys, const std::string& size) {
        SCOPED_TRACE(keys);
        ASSERT_TRUE(j.press(keys)) << app.stderr_text();
        EXPECT_EQ(j.size_of(j.next_file()), size) << app.stderr_text();
        EXPECT_TRUE(x.find_windows("Orvanta zone 0").empty());
    };
    // Before the window pick: any cover selection becomes the last region.
    at_once("shift+Print", "300x200");

    // Window pick: a cover first; a click on the other window saves it, frame included.
    const auto g = x.geometry(*other);
    ASSERT_TRUE(g);
    ASSERT_TRUE(j.press("alt+Print")) << app.stderr_text();
    cover = j.cover();
    ASSERT_TRUE(cover) << app.stderr_text();
    const int cx = g->x + g->width / 2, cy = g->y + g->height / 2;
    ASSERT_TRUE(testsupport::click_on_cover(x, app, cx, cy)) << app.stderr_text();
    EXPECT_TRUE(testsupport::wait_until([&] { return x.find_windows("Orvanta zone 0").empty(); }, 20.0));
    const auto ext = frame_extents(x, *other);
    ASSERT_EQ(ext.size(), 4u);
    const auto window_file = j.next_file();
    EXPECT_EQ(j.size_of(window_file), std::to_string(g->width + ext[0] + ext[1]) + "x" +
                                          std::to_string(g->height + ext[2] + ext[3]))
        << app.stderr_text();

    // Screen pick with one screen, then all screens.
    at_once("ctrl+Print", "1920x1080");
    at_once("ctrl+shift+Print", "1920x1080");
}

}  // namespace
