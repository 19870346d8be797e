// The canvas end to end: the real program on a private X server, driven by
// xdotool. A 600 × 400 picture framed by one pixel of a colour found nowhere
// else is opened; the test finds it on screen by that frame and the tool row
// by its twelve buttons, draws with every drawing tool, moves, resizes,
// types and saves, and compares the file with the renderer's picture of the
// elements it expects.
#include <gtest/gtest.h>

#include <X11/cursorfont.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "editor/canvas_logic.h"
#include "output/image_codec.h"
#include "render/element.h"
#include "render/render.h"
#include "support/x_cursor.h"
#include "support/framed_picture.h"
#include "support/x_session.h"
#include "ui/look.h"

namespace fs = std::filesystem;
using testsupport::element;
using testsupport::main_window_frames;
using testsupport::wait_until;

namespace {

struct Screen {
    int px = 0, py = 0, pw = 0, ph = 0;  // the picture on screen
};

class CanvasE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.ok()) << x.error();
        picture = x.home() / "shot.png";
        ASSERT_EQ(x.run({"/usr/bin/python3", "-c", testsupport::kMakeFramedPicture, picture.string()}).status, 0);
        // Keys for the accented letters, before the program reads the map:
        // xdotool would otherwise map a spare key for each letter and take it
        // back at once, and a program that reads the key after that (a slow
        // frame) finds no letter on it.
        ASSERT_EQ(x.run({"xmodmap", "-e", "keycode 93 = eacute Eacute", "-e", "keycode 97 = odiaeresis Odiaeresis"})
                      .status,
                  0);
        app = &x.start_orvanta({picture.string()}, {{"ORVANTA_TIMING", "1"}});
        win = x.wait_window("Orvanta v" ORVANTA_VERSION " \u2014 screenshots", 20.0);
        ASSERT_TRUE(win) << app->stderr_text();
        // The editor's size once its first frames ran: on a loaded machine the
        // program's start alone takes half a minute.
        ASSERT_TRUE(wait_until([&] { auto g = x.geometry(*win); return g && g->width >= 900; }, 60.0))
            << app->stderr_text();
        ASSERT_TRUE(x.focus(*win));
        settle();
        const fs::path shot = x.home() / "screen.png";
        ASSERT_TRUE(wait_until([&] {
            if (!x.screenshot_root(shot)) return false;
            std::istringstream out(x.output({"/usr/bin/python3", "-c", testsupport::kFindFramedPicture, shot.string()}, 30.0));
            s = {};
            return bool(out >> s.px >> s.py >> s.pw >> s.ph);
        }, 20.0)) << "picture not found";
        ASSERT_EQ(s.pw, 600);  // shown at scale 1
        ASSERT_EQ(s.ph, 400);
    }

    // Two frames of the program after `from` (counted before the input was sent).
    bool settle(std::size_t from) {
        return wait_until([&] { return main_window_frames(*app) >= from + 2; }, 20.0);
    }
    bool settle() { return settle(main_window_frames(*app)); }
    bool xdo(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        const std::size_t from = main_window_frames(*app);
        return x.run(args, 10.0).status == 0 && settle(from);
    }
    // Root coordinates of a picture pixel.
    std::string sx(float px) const { return std::to_string(s.px + int(px)); }
    std::string sy(float py) const { return std::to_string(s.py + int(py)); }
    // The tool's key: its letter, Escape for Select.
    bool choose(Tool t) {
        static constexpr const char* keys[kToolCount] = {"Escape", "r", "e", "l", "a", "f", "t", "s", "i", "h", "o", "c"};
        return xdo({"key", "--window", *win, keys[std::size_t(t)]});
    }
    // Press, the given moves, release: all in one go, so they may reach the
    // program within one frame.
    bool gesture(std::vector<PointF> path) {
        std::vector<std::string> a{"mousemove", "--sync", sx(path[0].x), sy(path[0].y), "mousedown", "1"};
        for (std::size_t i = 1; i < path.size(); ++i) a.insert(a.end(), {"mousemove", sx(path[i].x), sy(path[i].y)});
        a.insert(a.end(), {"mouseup", "1"});
        return xdo(a);
    }
    bool click_at(PointF p) { return gesture({p}); }
    // Opens a menu of the bar and chooses an entry, each step followed by
    // frames of the program; its effect is checked by the caller.
    bool menu(int title, int entry) {
        const std::string tx = std::to_string(testsupport::kEditorMenuX[title]);
        const std::string ex = std::to_string(testsupport::kEditorMenuX[title] + 20);
        const int ey = testsupport::editor_menu_entry_y(entry);
        return xdo({"mousemove", "--sync", "--window", *win, tx, "22"}) && xdo({"click", "1"}) &&
               xdo({"mousemove", "--sync", "--window", *win, ex, std::to_string(ey - 2)}) &&
               xdo({"mousemove", "--sync", "--window", *win, ex, std::to_string(ey)}) && xdo({"click", "1"});
    }

    testsupport::XSession x;
    testsupport::Process* app = nullptr;
    std::optional<std::string> win;
    fs::path picture;
    Screen s;
};

// `compare -metric AE` of two files: the number of differing pixels.
std::string differing_pixels(const testsupport::XSession& x, const fs::path& a, const fs::path& b) {
    const auto r = x.run({"compare", "-metric", "AE", a.string(), b.string(), "null:"}, 30.0);
    return r.err;
}

TEST_F(CanvasE2E, EveryToolMoveResizeTypeAndSave) {
    std::vector<Element> want;
    // The ten drawing tools, each from the row.
    for (const auto& stroke : testsupport::shape_strokes()) {
        ASSERT_TRUE(choose(stroke.tool) && gesture(stroke.path)) << static_cast<int>(stroke.tool);
        want.push_back(stroke.drawn);
    }
    // Text: typed, then a quick Backspace with no delay removes the extra letter.
    ASSERT_TRUE(choose(Tool::Text) && click_at({20, 120}));
    ASSERT_TRUE(xdo({"type", "--delay", "0", "H\u00e9 w\u00f6rldx"}));
    ASSERT_TRUE(xdo({"key", "--delay", "0", "BackSpace"}));
    ASSERT_TRUE(xdo({"key", "Escape"}));
    want.push_back(element(shape::Text{"H\u00e9 w\u00f6rld"}, Tool::Text, {20, 120}, {180, 160}));
    ASSERT_TRUE(choose(Tool::Bubble) && click_at({220, 120}));
    ASSERT_TRUE(xdo({"type", "--delay", "0", "Hi"}));
    ASSERT_TRUE(xdo({"key", "Escape"}));
    want.push_back(element(shape::Bubble{"Hi", {200, 100}}, Tool::Bubble, {220, 120}, {400, 190}));
    ASSERT_TRUE(choose(Tool::Counter) && click_at({450, 150}));
    want.push_back(element(shape::Counter{}, Tool::Counter, {435, 135}, {465, 165}));
    ASSERT_TRUE(choose(Tool::Highlight) && gesture({{20, 220}, {110, 250}, {200, 280}}));
    want.push_back(element(shape::Highlight{}, Tool::Highlight, {20, 220}, {200, 280}));
    ASSERT_TRUE(choose(Tool::Obfuscate) && gesture({{220, 220}, {310, 250}, {400, 280}}));
    want.push_back(element(shape::Obfuscate{}, Tool::Obfuscate, {220, 220}, {400, 280}));

    // The pointer over the canvas with the Rect tool is the crosshair.
    const auto crosshair = testsupport::font_cursor_image(x.display(), XC_tcross, s.px + 300, s.py + 350);
    ASSERT_FALSE(crosshair.empty());
    // The probe leaves the pointer at (300, 350): a move there would be no
    // move, with no event and so no frame to wait for.
    ASSERT_TRUE(choose(Tool::Rect) && xdo({"mousemove", sx(301), sy(350)}) && xdo({"mousemove", sx(300), sy(350)}));
    std::vector<std::uint32_t> shown;
    EXPECT_TRUE(wait_until([&] { return (shown = testsupport::pointer_image(x.display())) == crosshair; }, 5.0))
        << "pointer image of " << shown.size() << " words, hot spot " << std::hex << (shown.empty() ? 0 : shown.back())
        << " (crosshair " << crosshair.size() << ", " << crosshair.back() << std::dec << ")\n"
        << app->stderr_text();

    // Move the Rect by (20, 10); resize the Ellipse by its bottom-right handle.
    ASSERT_TRUE(choose(Tool::Select) && gesture({{70, 50}, {80, 55}, {90, 60}}));
    want[0].a = {40, 30}, want[0].b = {140, 90};
    ASSERT_TRUE(click_at({190, 21}) && gesture({{240, 80}, {250, 90}, {260, 100}}));
    want[1].b = {260, 100};

    const fs::path expected = x.home() / "expected.png";
    {
        auto img = output::decode_image([&] {
            std::ifstream in(picture, std::ios::binary);
            return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }());
        ASSERT_TRUE(img);
        const SharedImage flat = render::flatten({share(std::move(img.value())), want, ui::text_fonts()});
        auto png = output::encode_image(*flat, OutputFormat::Png);
        ASSERT_TRUE(png);
        std::ofstream(expected, std::ios::binary).write(reinterpret_cast<const char*>(png.value().data()),
                                                        std::streamsize(png.value().size()));
    }
    const auto saved_at = fs::last_write_time(picture);
    ASSERT_TRUE(menu(0, 0)) << app->stderr_text();  // File ▸ Save, to the file it came from
    ASSERT_TRUE(wait_until([&] { return fs::last_write_time(picture) != saved_at; }, 20.0));
    EXPECT_EQ(differing_pixels(x, expected, picture), "0");

    // Undo the resize, click to select another element, redo: the resize
    // comes back, so saving again gives the same picture.
    ASSERT_TRUE(menu(1, 0));  // Edit ▸ Undo
    ASSERT_TRUE(click_at({300, 40}));
    ASSERT_TRUE(menu(1, 1));  // Edit ▸ Redo
    const auto second = fs::last_write_time(picture);
    ASSERT_TRUE(menu(0, 0));
    ASSERT_TRUE(wait_until([&] { return fs::last_write_time(picture) != second; }, 20.0));
    EXPECT_EQ(differing_pixels(x, expected, picture), "0");
}

}  // namespace
