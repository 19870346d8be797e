// A Text box open for typing when the editor is parked, end to end: the real
// program beside a real tray (trayer) on a private Xvfb with openbox, a
// full-screen capture fitted in its editor, two lines typed, a second start
// that parks the editor and the tray's Show the editor that brings it back.
// What the saved files hold is read by OCR (tesseract) and compared with the
// capture as it was written.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/tray_menu.h"
#include "support/x_session.h"

namespace fs = std::filesystem;
using testsupport::main_window_frames;
using testsupport::wait_until;

namespace {

const std::string kTitle = "Orvanta v" ORVANTA_VERSION " \u2014 screenshots";

// The box (left top right bottom) of the pixels in which argv[1] and argv[2]
// differ, or "None".
constexpr const char* kDifferingBox = R"(
import sys
from PIL import Image, ImageChops
a = Image.open(sys.argv[1]).convert('RGB'); b = Image.open(sys.argv[2]).convert('RGB')
box = ImageChops.difference(a, b).getbbox() if a.size == b.size else (-1, -1, -1, -1)
print(' '.join(map(str, box)) if box else 'None')
)";

class ParkedTextE2E : public ::testing::Test {
protected:
    testsupport::XSession x;
    testsupport::Process* app = nullptr;
    std::optional<std::string> win;

    bool settle(std::size_t from) { return wait_until([&] { return main_window_frames(*app) >= from + 2; }, 20.0); }
    bool xdo(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        const std::size_t from = main_window_frames(*app);
        return x.run(args, 10.0).status == 0 && settle(from);
    }
    bool key(const std::string& k) { return xdo({"key", "--window", *win, k}); }
    // The editor's window, focused, with frames run since.
    bool editor_shown() {
        if (!wait_until([&] { auto g = x.geometry(*win); return g && g->width >= 900; }, 60.0)) return false;
        const std::size_t from = main_window_frames(*app);
        return x.focus(*win) && x.run({"xdotool", "mousemove", "--sync", "--window", *win, "600", "30"}).status == 0 &&
               settle(from);
    }
    // Ctrl+S over the capture's file, once it has been written again.
    bool save(const fs::path& path) {
        const auto before = fs::last_write_time(path);
        return key("ctrl+s") && wait_until([&] { return fs::last_write_time(path) != before; }, 20.0);
    }
    // The capture of a plain screen in the editor, its file kept as written.
    fs::path file, captured;
    int cx = 0, cy = 0;  // the middle of the fitted picture, a little left
    void start() {
        ASSERT_TRUE(x.ok()) << x.error();
        ASSERT_TRUE(testsupport::paint_root(x, "import sys; from PIL import Image\n"
                                               "Image.new('RGB', (1920, 1080), (235, 235, 235)).save(sys.argv[1])"));
        ASSERT_TRUE(testsupport::start_tray(x));
        const fs::path conf = x.config_home() / "Orvanta";
        fs::create_directories(conf);
        std::ofstream(conf / "settings.json") << "{\n  \"output_dir\": \"" + (x.home() / "shots").string() +
                                                     "\",\n  \"capture_mouse\": false,\n  \"open_viewer_after\": true,\n"
                                                     "  \"copy_to_clipboard\": false\n}\n";
        app = &x.start_orvanta({"--capture", "all"}, {{"ORVANTA_TIMING", "1"}});
        win = x.wait_window(kTitle, 30.0);
        ASSERT_TRUE(win) << app->stderr_text();
        ASSERT_TRUE(testsupport::tray_icon(x)) << "tray icon never embedded";
        ASSERT_TRUE(editor_shown()) << app->stderr_text();
        std::vector<fs::path> files;
        ASSERT_TRUE(wait_until(
            [&] { return (files = testsupport::files_with_extension(x.home() / "shots", ".png")).size() == 1; }, 30.0));
        file = files.front();
        captured = x.home() / "captured.png";
        ASSERT_TRUE(testsupport::main_window_rests(*app));
        fs::copy_file(file, captured);
        const auto g = x.geometry(*win);
        ASSERT_TRUE(g);
        cx = 64 + (g->width - 64 - 240) / 2 - 150;
        cy = 82 + (g->height - 82) / 2;
    }
    // A second start parks the editor; the tray's Show the editor brings it
    // back. `while_parked` runs in between.
    void park_and_return(const std::function<bool()>& while_parked = {}) {
        auto& second = x.start_orvanta({});
        EXPECT_EQ(second.wait(60.0), 0) << second.stderr_text();
        ASSERT_TRUE(wait_until([&] { auto h = x.geometry(*win); return h && h->width == 720 && h->height == 520; }, 20.0))
            << "the editor was not parked";
        if (while_parked) {
            ASSERT_TRUE(while_parked());
        }
        ASSERT_TRUE(testsupport::choose_tray_row(x, testsupport::kTrayEditorRow));
        ASSERT_TRUE(editor_shown()) << app->stderr_text();
    }
    // The pointer to a point of the window, and the button pressed there.
    bool move(int px, int py) { return xdo({"mousemove", "--sync", "--window", *win, std::to_string(px), std::to_string(py)}); }
    bool press_at(int px, int py) { return move(px, py) && xdo({"mousedown", "1"}); }
    std::string differing_box(const fs::path& a, const fs::path& b) {
        return x.output({"/usr/bin/python3", "-c", kDifferingBox, a.string(), b.string()}, 60.0);
    }
    // What OCR reads of the pixels in which `file` differs from `capture`,
    // cut out with a margin and scaled up (the text is 11 pixels high),
    // lower-cased.
    std::string text_added(const fs::path& file, const fs::path& capture) {
        std::istringstream box(differing_box(file, capture));
        int l = 0, t = 0, r = 0, b = 0;
        if (!(box >> l >> t >> r >> b) || l < 0) return "[no difference]";
        const fs::path cut = x.home() / "cut.png";
        const std::string crop = std::to_string(r - l + 20) + "x" + std::to_string(b - t + 20) + "+" +
                                 std::to_string(std::max(l - 10, 0)) + "+" + std::to_string(std::max(t - 10, 0));
        if (x.run({"convert", file.string(), "-crop", crop, "+repage", "-resize", "400%", "-colorspace", "Gray",
                   cut.string()}, 30.0).status != 0)
            return "[convert]";
        testsupport::Env env = x.env();
        env["OMP_THREAD_LIMIT"] = "1";
        auto read = testsupport::run_command({"tesseract", cut.string(), "-", "--psm", "6"}, env, 30.0);
        std::transform(read.out.begin(), read.out.end(), read.out.begin(), [](unsigned char c) { return std::tolower(c); });
        return read.out;
    }
};

// The two lines typed before the park are in the file saved after the
// return, and the box was ended cleanly: one Ctrl+Z takes exactly the typing
// away, the saved file then being the capture as it was written.
TEST_F(ParkedTextE2E, TypedLinesSurviveTheParkAsOneUndoStep) {
    ASSERT_NO_FATAL_FAILURE(start());

    // A Text box in the middle of the fitted picture, two lines typed.
    ASSERT_TRUE(key("t"));
    ASSERT_TRUE(xdo({"mousemove", "--sync", "--window", *win, std::to_string(cx), std::to_string(cy), "click", "1"}));
    ASSERT_TRUE(xdo({"type", "--window", *win, "First line"}) && key("Return") &&
                xdo({"type", "--window", *win, "Second line"}));
    // Every letter taken in before the second start comes: on a loaded
    // machine the last ones can still wait for a frame.
    ASSERT_TRUE(testsupport::main_window_rests(*app));

    ASSERT_NO_FATAL_FAILURE(park_and_return());

    ASSERT_TRUE(save(file)) << app->stderr_text();
    const std::string read = text_added(file, captured);
    EXPECT_NE(read.find("first line"), std::string::npos) << read;
    EXPECT_NE(read.find("second line"), std::string::npos) << read;

    ASSERT_TRUE(key("ctrl+z") && save(file));
    EXPECT_EQ(differing_box(file, captured), "None") << "Ctrl+Z did not take the typing away";
}

// A park while the button is down, drawing: the drag ends there as its
// release would, and the release that comes after the return, on the home
// window, ends nothing more. Before, the first move after the return ended
// it on the first element: a Text being drawn stayed behind as an empty
// framed box in the saved file, and a Rect being drawn left the next Ctrl+Z
// taking away the Rect drawn before it instead.
TEST_F(ParkedTextE2E, AParkWhileDrawingEndsTheDragThere) {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto drag = [&](int x0, int y0, int x1, int y1) { return press_at(x0, y0) && move((x0 + x1) / 2, (y0 + y1) / 2) && move(x1, y1); };
    const auto release = [&] { return x.run({"xdotool", "mouseup", "1"}).status == 0; };
    ASSERT_TRUE(key("r") && drag(cx - 200, cy - 150, cx - 60, cy - 60) && xdo({"mouseup", "1"}));
    ASSERT_TRUE(save(file));
    const fs::path first_rect = x.home() / "first_rect.png";
    fs::copy_file(file, first_rect);

    ASSERT_TRUE(key("t") && drag(cx, cy, cx + 150, cy + 50));
    ASSERT_NO_FATAL_FAILURE(park_and_return(release));
    ASSERT_TRUE(move(cx + 300, cy + 100));  // the first move after the return
    ASSERT_TRUE(save(file));
    EXPECT_EQ(differing_box(file, first_rect), "None") << "the Text box being drawn stayed behind";

    ASSERT_TRUE(key("r") && drag(cx, cy, cx + 150, cy + 50));
    ASSERT_NO_FATAL_FAILURE(park_and_return(release));
    ASSERT_TRUE(move(cx + 300, cy + 100));
    ASSERT_TRUE(key("ctrl+z") && save(file));
    EXPECT_EQ(differing_box(file, first_rect), "None") << "Ctrl+Z took back another step than the drag's";
}

}  // namespace
