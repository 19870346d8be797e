// The canvas end to end: the real program on a private X server, driven by
// xdotool. A 600 × 400 picture framed by one pixel of a colour found nowhere
// else is opened; the test finds it on screen by that frame and the tool row
// by its twelve buttons, draws with every drawing tool, moves, resizes,
// types and saves, and compares the file with the renderer's picture of the
// elements it expects. A full-screen picture fitted in the window gets lines
// typed at that zoom, read back from the file by OCR.
#include <gtest/gtest.h>

#include <X11/cursorfont.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "editor/canvas_logic.h"
#include "editor/panels.h"
#include "output/image_codec.h"
#include "render/element.h"
#include "render/render.h"
#include "support/x_cursor.h"
#include "support/framed_picture.h"
#include "support/ocr.h"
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
    // The look the program starts in ("Dark", "Light"); null: the default.
    virtual const char* theme() const { return nullptr; }
    // The picture opened (a PIL script writing it to argv[1]), framed by
    // the colour the test finds it by, and whether it shows at actual size.
    virtual const char* picture_script() const { return testsupport::kMakeFramedPicture; }
    virtual bool actual_size() const { return true; }

    void SetUp() override {
        ASSERT_TRUE(x.ok()) << x.error();
        if (const char* t = theme()) {
            fs::create_directories(x.config_home() / "Orvanta");
            std::ofstream(x.config_home() / "Orvanta" / "settings.json") << "{\n  \"theme\": \"" << t << "\"\n}\n";
        }
        picture = x.home() / "shot.png";
        ASSERT_EQ(x.run({"/usr/bin/python3", "-c", picture_script(), picture.string()}).status, 0);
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
        const auto shown = testsupport::resting_framed_picture(x, x.home() / "screen.png");
        ASSERT_TRUE(shown) << "picture not found";
        s.px = shown->x, s.py = shown->y, s.pw = shown->width, s.ph = shown->height;
        if (actual_size()) {
            ASSERT_EQ(s.pw, 600);  // shown at scale 1
            ASSERT_EQ(s.ph, 400);
        }
    }

    // Keys from keycode 208 on for these keysyms, before the program starts
    // and reads the map (see the accented letters above). The server's
    // modifier map holds 203 to 207 (Mode_switch, Meta, Super, Hyper): a
    // letter there is a modifier key to the server too, and held while its
    // key is down, so the next letter typed quickly came with Alt.
    bool map_keys(std::initializer_list<const char*> syms) {
        if (!x.ok()) return false;
        std::vector<std::string> map{"xmodmap"};
        int key = 208;
        for (const char* sym : syms) map.insert(map.end(), {"-e", "keycode " + std::to_string(key++) + " = " + sym});
        return x.run(map).status == 0;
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
    bool gesture(std::vector<geom::PointF> path) {
        return xdo(testsupport::gesture_words(path, s.px, s.py));
    }
    bool click_at(geom::PointF p) { return gesture({p}); }
    // Types the lines into the open text box, Enter between them.
    bool type_lines(const std::vector<std::string>& lines) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!lines[i].empty() && !xdo({"type", "--delay", "0", lines[i]})) return false;
            if (i + 1 < lines.size() && !xdo({"key", "--window", *win, "Return"})) return false;
        }
        return true;
    }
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
    // File ▸ Save, to the file it came from: true once the file changed.
    bool save() {
        const auto before = fs::last_write_time(picture);
        return menu(0, 0) && wait_until([&] { return fs::last_write_time(picture) != before; }, 20.0);
    }
    // The renderer's picture of `want` over the opened picture, as a PNG at `path`.
    void write_expected(const std::vector<Element>& want, const fs::path& path) {
        auto img = output::decode_image([&] {
            std::ifstream in(picture, std::ios::binary);
            return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }());
        ASSERT_TRUE(img);
        const SharedImage flat = render::flatten({share(std::move(img.value())), want, ui::text_fonts()});
        auto png = output::encode_image(*flat, OutputFormat::Png);
        ASSERT_TRUE(png);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.value().data()),
                                                    std::streamsize(png.value().size()));
    }

    // The screen as the window shows it once the program is at rest: typed
    // text may take several frames to arrive.
    Image grab() {
        if (!testsupport::main_window_rests(*app, 30.0)) return {};
        const fs::path shot = x.home() / "grab.png";
        if (!x.screenshot_root(shot)) return {};
        std::ifstream in(shot, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto img = output::decode_image(bytes);
        return img ? std::move(img.value()) : Image{};
    }

    // Clicks ink `index` of the properties panel's row for the current tool:
    // the row is found by its first ink, the only red of its kind on screen,
    // the others follow at 28 + 7 points.
    bool choose_ink(std::size_t index) {
        const Image screen = grab();
        const Rgba red = editor::INKS[0].colour;
        long sx = 0, sy = 0, n = 0;
        for (std::uint32_t yy = 0; yy < screen.height; ++yy)
            for (std::uint32_t xx = 0; xx < screen.width; ++xx) {
                const std::uint8_t* p = &screen.pixels[(std::size_t(yy) * screen.width + xx) * 4];
                if (p[0] == red.r && p[1] == red.g && p[2] == red.b) sx += xx, sy += yy, ++n;
            }
        if (n < 200) return false;  // a filled circle 28 points across
        return xdo({"mousemove", "--sync", std::to_string(sx / n + 35 * long(index)), std::to_string(sy / n)}) &&
               xdo({"click", "1"});
    }

    // The open text box's text, through its own Ctrl+A and Ctrl+C and the
    // real clipboard.
    std::string box_text_copied() {
        // xclip stays behind as the owner until the program takes the clipboard.
        x.start({"sh", "-c", "printf '(none)' | xclip -selection clipboard -quiet"});
        if (!wait_until([&] { return x.output({"xclip", "-selection", "clipboard", "-o"}) == "(none)"; }, 10.0))
            return "(clipboard not cleared)";
        if (!xdo({"key", "--window", *win, "ctrl+a"}) || !xdo({"key", "--window", *win, "ctrl+c"})) return "(no keys)";
        std::string got;
        wait_until([&] { return (got = x.output({"xclip", "-selection", "clipboard", "-o"})) != "(none)"; }, 10.0);
        return got;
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
    // Text: typed, then a quick Backspace with no delay removes the extra
    // letter; Home and End go to the line's ends, Shift+Left selects and
    // typing replaces the selection.
    ASSERT_TRUE(choose(Tool::Text) && click_at({20, 120}));
    ASSERT_TRUE(xdo({"type", "--delay", "0", "w\u00f6rldx"}));
    ASSERT_TRUE(xdo({"key", "--delay", "0", "BackSpace"}));
    ASSERT_TRUE(xdo({"key", "Home"}));
    ASSERT_TRUE(xdo({"type", "--delay", "0", "H\u00e9 "}));
    ASSERT_TRUE(xdo({"key", "End"}) && xdo({"key", "shift+Left"}) && xdo({"key", "shift+Left"}));
    ASSERT_TRUE(xdo({"type", "--delay", "0", "ld"}));
    ASSERT_TRUE(xdo({"key", "Escape"}));
    want.push_back(element(shape::Text{"H\u00e9 w\u00f6rld"}, Tool::Text, {20, 120}, {180, 160}));
    // Bubble: Enter opens a second line, Up goes back to the first as shown,
    // a click between the letters of the centred second line puts the caret
    // there.
    ASSERT_TRUE(choose(Tool::Bubble) && click_at({220, 120}));
    ASSERT_TRUE(xdo({"type", "--delay", "0", "i"}));
    ASSERT_TRUE(xdo({"key", "Return"}));
    ASSERT_TRUE(xdo({"type", "--delay", "0", "yu"}));
    ASSERT_TRUE(xdo({"key", "Up"}) && xdo({"key", "Home"}));
    ASSERT_TRUE(xdo({"type", "--delay", "0", "H"}));
    ASSERT_TRUE(click_at({309, 168}));
    ASSERT_TRUE(xdo({"type", "--delay", "0", "o"}));
    ASSERT_TRUE(xdo({"key", "Escape"}));
    want.push_back(element(shape::Bubble{"Hi\nyou", {200, 100}}, Tool::Bubble, {220, 120}, {400, 190}));
    for (const auto& stroke : testsupport::mark_strokes()) {
        ASSERT_TRUE(choose(stroke.tool) && gesture(stroke.path)) << static_cast<int>(stroke.tool);
        want.push_back(stroke.drawn);
    }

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
    ASSERT_NO_FATAL_FAILURE(write_expected(want, expected));
    ASSERT_TRUE(save()) << app->stderr_text();
    EXPECT_EQ(differing_pixels(x, expected, picture), "0");

    // Undo the resize, click to select another element, redo: the resize
    // comes back, so saving again gives the same picture.
    ASSERT_TRUE(menu(1, 0));  // Edit ▸ Undo
    ASSERT_TRUE(click_at({300, 40}));
    ASSERT_TRUE(menu(1, 1));  // Edit ▸ Redo
    ASSERT_TRUE(save());
    EXPECT_EQ(differing_pixels(x, expected, picture), "0");
}

// Lines typed past the box of their element at actual size ("Hello",
// Enter, "World", Enter in a Text; six lines in a Bubble): the text box
// takes them all, a click just below the box, where the lines run over it,
// is the canvas's and starts another Text there, and the file holds every
// line as the renderer draws it.
TEST_F(CanvasE2E, LinesPastTheBoxAreTypedAndSaved) {
    std::vector<Element> want;
    ASSERT_TRUE(choose(Tool::Text) && click_at({30, 40}));
    ASSERT_TRUE(type_lines({"Hello", "World", ""})) << app->stderr_text();
    want.push_back(element(shape::Text{"Hello\nWorld\n"}, Tool::Text, {30, 40}, {190, 80}));
    ASSERT_TRUE(click_at({60, 90}) && type_lines({"Below"})) << app->stderr_text();
    ASSERT_TRUE(xdo({"key", "--window", *win, "Escape"}));
    want.push_back(element(shape::Text{"Below"}, Tool::Text, {60, 90}, {220, 130}));
    ASSERT_TRUE(choose(Tool::Bubble) && click_at({300, 200}));
    ASSERT_TRUE(type_lines({"one", "two", "three", "four", "five", "six"})) << app->stderr_text();
    ASSERT_TRUE(xdo({"key", "--window", *win, "Escape"}));
    want.push_back(element(shape::Bubble{"one\ntwo\nthree\nfour\nfive\nsix", {280, 180}}, Tool::Bubble, {300, 200},
                           {480, 270}));
    const fs::path expected = x.home() / "expected.png";
    ASSERT_NO_FATAL_FAILURE(write_expected(want, expected));
    ASSERT_TRUE(save()) << app->stderr_text();
    EXPECT_EQ(differing_pixels(x, expected, picture), "0");
}

// A long text (30 lines of 100 letters, far past its box) typed into a
// Text, zoomed to both ends with its box open and closed: the toolkit's
// checks are live, and one that fails ends the program.
TEST_F(CanvasE2E, ALongTextTypedAndZoomedToBothEnds) {
    ASSERT_TRUE(choose(Tool::Text) && click_at({30, 40}));
    std::vector<std::string> lines;
    for (int i = 0; i < 30; ++i) lines.push_back(std::string(100, char('a' + i % 26)));
    ASSERT_TRUE(type_lines(lines)) << app->stderr_text();
    // With the box open the keys are its own: the header's zoom buttons.
    const auto click = [&](int wx, int times) {
        if (!xdo({"mousemove", "--sync", "--window", *win, std::to_string(wx), "55"})) return false;
        for (int i = 0; i < times; ++i)
            if (!xdo({"click", "1"})) return false;
        return true;
    };
    constexpr int kZoomOut = 857, kZoomIn = 934;
    ASSERT_TRUE(click(kZoomIn, 20)) << app->stderr_text();
    ASSERT_TRUE(click(kZoomOut, 40)) << app->stderr_text();
    const auto keys = [&](const char* key, int times) {
        for (int i = 0; i < times; ++i)
            if (!xdo({"key", "--window", *win, key})) return false;
        return true;
    };
    ASSERT_TRUE(keys("Escape", 1) && keys("ctrl+plus", 40)) << app->stderr_text();
    EXPECT_TRUE(app->running()) << app->stderr_text();
}

// Letters typed into a Text, a colour chosen in the properties panel while
// its box is open, more letters: the keys come back to the box, and the
// file holds every letter, in the chosen colour.
TEST_F(CanvasE2E, KeysTypedAfterChoosingAColourReachTheText) {
    ASSERT_TRUE(choose(Tool::Text) && click_at({30, 40}));
    ASSERT_TRUE(xdo({"type", "--delay", "0", "Hel"}));
    ASSERT_TRUE(choose_ink(2)) << "ink not found in the properties panel";
    ASSERT_TRUE(xdo({"type", "--delay", "0", "lo there"}));
    ASSERT_TRUE(xdo({"key", "--window", *win, "Escape"}));
    Element want = element(shape::Text{"Hello there"}, Tool::Text, {30, 40}, {190, 80});
    want.style.line = editor::INKS[2].colour;
    const fs::path expected = x.home() / "expected.png";
    ASSERT_NO_FATAL_FAILURE(write_expected({want}, expected));
    ASSERT_TRUE(save()) << app->stderr_text();
    EXPECT_EQ(differing_pixels(x, expected, picture), "0");
}

// Text held on the real clipboard, pasted with Ctrl+V into an open Text
// box between typed letters: the file holds the pasted text where the caret
// stood, as the renderer draws it.
// Text held on the real clipboard, pasted with Ctrl+V into an open Text
// between typed letters and into a Bubble just opened: the file holds the
// pasted text where the caret stood, as the renderer draws it.
TEST_F(CanvasE2E, ClipboardTextPastedIntoTheTextBoxes) {
    // xclip stays behind as the owner until the session ends.
    x.start({"sh", "-c", "printf pasted | xclip -selection clipboard -quiet"});
    ASSERT_TRUE(wait_until([&] { return x.output({"xclip", "-selection", "clipboard", "-o"}) == "pasted"; }, 10.0));
    ASSERT_TRUE(choose(Tool::Text) && click_at({30, 40}));
    ASSERT_TRUE(xdo({"type", "--delay", "0", "Hi "}));
    ASSERT_TRUE(xdo({"key", "--window", *win, "ctrl+v"}));
    ASSERT_TRUE(xdo({"type", "--delay", "0", "!"}));
    ASSERT_TRUE(xdo({"key", "--window", *win, "Escape"}));
    ASSERT_TRUE(choose(Tool::Bubble) && click_at({300, 200}));
    ASSERT_TRUE(xdo({"key", "--window", *win, "ctrl+v"}));
    ASSERT_TRUE(xdo({"key", "--window", *win, "Escape"}));
    const std::vector<Element> want = {
        element(shape::Text{"Hi pasted!"}, Tool::Text, {30, 40}, {190, 80}),
        element(shape::Bubble{"pasted", {280, 180}}, Tool::Bubble, {300, 200}, {480, 270})};
    const fs::path expected = x.home() / "expected.png";
    ASSERT_NO_FATAL_FAILURE(write_expected(want, expected));
    ASSERT_TRUE(save()) << app->stderr_text();
    EXPECT_EQ(differing_pixels(x, expected, picture), "0");
}

// Keys with Ctrl, the left Alt or Super typed between letters into a Text:
// none of them types (the windowing layer gives text for several), so the
// box's own Ctrl+A, Ctrl+C copies the letters alone, and the file is the
// one a box typed with the letters alone gives.
TEST_F(CanvasE2E, KeysWithCtrlAltOrSuperTypeNothingIntoTheBox) {
    ASSERT_TRUE(choose(Tool::Text) && click_at({30, 40}));
    ASSERT_TRUE(xdo({"type", "--delay", "0", "ab"}));
    for (const char* k : {"ctrl+minus", "ctrl+0", "ctrl+9", "ctrl+1", "ctrl+equal", "ctrl+comma", "ctrl+plus",
                          "ctrl+KP_Add", "alt+1", "alt+f", "super+2"})
        ASSERT_TRUE(xdo({"key", "--window", *win, k})) << k;
    ASSERT_TRUE(xdo({"type", "--delay", "0", "c"}));
    EXPECT_EQ(box_text_copied(), "abc");
    ASSERT_TRUE(xdo({"key", "--window", *win, "Escape"}));
    const fs::path expected = x.home() / "expected.png";
    ASSERT_NO_FATAL_FAILURE(write_expected({element(shape::Text{"abc"}, Tool::Text, {30, 40}, {190, 80})}, expected));
    ASSERT_TRUE(save()) << app->stderr_text();
    const fs::path with_keys = x.home() / "with_keys.png";
    fs::copy_file(picture, with_keys);
    EXPECT_EQ(differing_pixels(x, expected, with_keys), "0");

    // Edit ▸ Undo takes the Text away; the same Text typed "abc" alone.
    ASSERT_TRUE(menu(1, 0));
    ASSERT_TRUE(choose(Tool::Text) && click_at({30, 40}));
    ASSERT_TRUE(xdo({"type", "--delay", "0", "abc"}));
    ASSERT_TRUE(xdo({"key", "--window", *win, "Escape"}));
    ASSERT_TRUE(save()) << app->stderr_text();
    EXPECT_EQ(differing_pixels(x, picture, with_keys), "0");
}

// Under a German layout AltGr (the right Alt key) with Q types "@" into the box.
class GermanCanvasE2E : public CanvasE2E {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.ok()) << x.error();
        ASSERT_EQ(x.run({"setxkbmap", "de"}).status, 0);
        CanvasE2E::SetUp();
    }
};

TEST_F(GermanCanvasE2E, AltGrStillTypes) {
    ASSERT_TRUE(choose(Tool::Text) && click_at({30, 40}));
    ASSERT_TRUE(xdo({"type", "--delay", "0", "a"}));
    // The right Alt key itself (keycode 108), as a keyboard sends it.
    ASSERT_TRUE(xdo({"keydown", "108"}) && xdo({"key", "q"}) && xdo({"keyup", "108"}));
    ASSERT_TRUE(xdo({"type", "--delay", "0", "b"}));
    EXPECT_EQ(box_text_copied(), "a@b");
}

// One click on the Size field while a Text is typed into, Ctrl+A, "28",
// Enter: the keys are the field's (the size becomes 28), the text stays as
// typed, and the box takes the keys again afterwards.
TEST_F(CanvasE2E, KeysAfterOneClickOnTheSizeFieldAreTheFields) {
    ASSERT_TRUE(choose(Tool::Text) && click_at({30, 40}));
    ASSERT_TRUE(xdo({"type", "--delay", "0", "ab"}));
    // The Size field: rows right of the canvas holding one run of the field's
    // colour as wide as the field (the thickness track's bar is wider).
    const Image screen = grab();
    ASSERT_GT(screen.width, 0u);
    const Rgba fill = ui::kDarkPalette.field_fill;
    int top = -1, bottom = -1, left = 0, right = 0;
    for (int yy = s.py; yy < int(screen.height); ++yy) {
        int run = 0, run_end = 0, widest = 0;
        for (int xx = s.px + s.pw + 12; xx < int(screen.width); ++xx) {
            const std::uint8_t* p = &screen.pixels[(std::size_t(yy) * screen.width + std::size_t(xx)) * 4];
            run = p[0] == fill.r && p[1] == fill.g && p[2] == fill.b ? run + 1 : 0;
            if (run > widest) widest = run, run_end = xx;
        }
        if (widest >= 60 && widest <= 100) {
            if (top < 0) top = yy, left = run_end - widest + 1, right = run_end;
            bottom = yy;
        } else if (top >= 0 && yy > bottom + 4) {
            break;  // the field's rows end (the capture information below is framed alike)
        }
    }
    ASSERT_GE(top, 0) << "no Size field found";
    ASSERT_TRUE(xdo({"mousemove", "--sync", std::to_string((left + right) / 2), std::to_string((top + bottom) / 2)}) &&
                xdo({"click", "1"}));
    ASSERT_TRUE(xdo({"key", "--window", *win, "ctrl+a"}));
    ASSERT_TRUE(xdo({"type", "--delay", "0", "28"}));
    ASSERT_TRUE(xdo({"key", "--window", *win, "Return"}));
    EXPECT_EQ(box_text_copied(), "ab");
    ASSERT_TRUE(xdo({"key", "--window", *win, "Escape"}));
    Element want = element(shape::Text{"ab"}, Tool::Text, {30, 40}, {190, 80});
    want.style.font_pt = 28;
    const fs::path expected = x.home() / "expected.png";
    ASSERT_NO_FATAL_FAILURE(write_expected({want}, expected));
    ASSERT_TRUE(save()) << app->stderr_text();
    EXPECT_EQ(differing_pixels(x, expected, picture), "0");
}

// A full-screen capture, 1920 × 1080, fitted in the editor's window.
class FittedCanvasE2E : public CanvasE2E {
protected:
    const char* picture_script() const override {
        return R"(
import sys
from PIL import Image, ImageDraw
im = Image.new('RGBA', (1920, 1080), (255, 255, 255, 255))
ImageDraw.Draw(im).rectangle([0, 0, 1919, 1079], outline=(255, 0, 255, 255), width=8)
im.save(sys.argv[1])
)";
    }
    bool actual_size() const override { return false; }
};

// One click with the Text tool at the fitted zoom, five lines typed with
// Enter, saved: the file reads back as those lines, in their order.
TEST_F(FittedCanvasE2E, TextTypedAtTheFittedZoomIsSaved) {
    const float k = float(s.pw) / 1920;
    ASSERT_LT(k, 0.6f) << s.pw;  // fitted, well below actual size
    const geom::PointF at{400, 300};  // picture pixels
    ASSERT_TRUE(choose(Tool::Text));
    ASSERT_TRUE(xdo(testsupport::gesture_words({{at.x * k, at.y * k}}, s.px, s.py)));
    // Empty lines between the words put the box's top and bottom edges
    // between them, clear of the letters the reader reads.
    ASSERT_TRUE(type_lines({"Orange", "", "Violet", "", "Silver"})) << app->stderr_text();
    ASSERT_TRUE(xdo({"key", "--window", *win, "Escape"}));
    ASSERT_TRUE(save()) << app->stderr_text();

    // The text stands centred on its 160 × 40 box, its lines over the edges.
    // The reader gets the part around the box, as its saturation dark on
    // light: the red letters without their grey shadow.
    const fs::path part = x.home() / "part.png";
    const std::string crop = "180x120+" + std::to_string(int(at.x) - 12) + "+" + std::to_string(int(at.y) - 41);
    ASSERT_EQ(x.run({"convert", picture.string(), "-crop", crop, "+repage", "-colorspace", "HSL", "-channel", "G",
                     "-separate", "+channel", "-negate", part.string()})
                  .status,
              0);
    const std::vector<testsupport::Word> words = testsupport::read_picture_words(part, x.home(), x.env());
    std::vector<int> rows;
    for (const char* w : {"orange", "violet", "silver"}) {
        const auto it = std::find_if(words.begin(), words.end(), [&](const testsupport::Word& r) { return r.text == w; });
        ASSERT_NE(it, words.end()) << w << " not read in: " << testsupport::joined(words);
        rows.push_back(it->y);
    }
    EXPECT_LT(rows[0], rows[1]);
    EXPECT_LT(rows[1], rows[2]);
}

// The text box while typing, in both looks: what is typed shows as it will
// stand once typing ends (the letters in their colour, at their size and
// place, over the picture), with a caret as the only difference.
class CanvasTextBox : public CanvasE2E, public ::testing::WithParamInterface<const char*> {
protected:
    const char* theme() const override { return GetParam(); }
};

struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // inclusive
    void add(int x, int y) { x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y); }
    bool empty() const { return x1 < x0; }
};

std::ostream& operator<<(std::ostream& o, const Box& b) {
    return o << "(" << b.x0 << ", " << b.y0 << ") .. (" << b.x1 << ", " << b.y1 << ")";
}

const std::uint8_t* at(const Image& img, int x, int y) {
    return &img.pixels[(std::size_t(y) * img.width + std::size_t(x)) * 4];
}

int distance(const std::uint8_t* p, const std::array<std::uint8_t, 3>& c) {
    return std::abs(int(p[0]) - int(c[0])) + std::abs(int(p[1]) - int(c[1])) + std::abs(int(p[2]) - int(c[2]));
}

TEST_P(CanvasTextBox, TypedTextShowsAsItWillStand) {
    using Rgb = std::array<std::uint8_t, 3>;
    const std::vector<Rgb> stripes{{40, 120, 200}, {60, 160, 90}}, bubble_fill{{255, 255, 255}};
    constexpr std::size_t kBlack = 4, kWhite = 5;  // in the row of inks
    struct Case {
        Tool tool;
        std::optional<std::size_t> ink;  // none: the tool's own (a Bubble's blue on white)
        geom::PointF click;
        geom::PointF size;
        std::vector<std::string> keys;  // xdotool type and key arguments, "Return" a key
        bool over_picture;              // unfilled: the picture shows around the letters
    } cases[] = {
        {Tool::Text, kBlack, {30, 130}, {160, 40}, {"Hello there"}, true},
        {Tool::Text, kWhite, {30, 220}, {160, 40}, {"Hello there"}, true},
        {Tool::Bubble, std::nullopt, {300, 250}, {180, 70}, {"Hi", "Return", "there"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.tool)) + " at " + std::to_string(int(c.click.x)));
        ASSERT_TRUE(choose(c.tool));
        if (c.ink) {
            ASSERT_TRUE(choose_ink(*c.ink)) << "ink not found in the properties panel";
        }
        ASSERT_TRUE(click_at(c.click));
        for (const std::string& k : c.keys)
            ASSERT_TRUE(k == "Return" ? xdo({"key", "--window", *win, k}) : xdo({"type", "--delay", "0", k}));
        const Image open = grab();
        ASSERT_TRUE(xdo({"key", "--window", *win, "Escape"}));
        const Image done = grab();
        ASSERT_GT(open.width, 0u);
        ASSERT_EQ(open.width, done.width);
        const Rgb ink = [&] {
            const Rgba i = c.ink ? editor::INKS[*c.ink].colour : style_of(editor::default_styles(), c.tool).line;
            return Rgb{i.r, i.g, i.b};
        }();
        const std::vector<Rgb>& ground = c.over_picture ? stripes : bubble_fill;
        // A letter's pixel: nearer its ink than what lies around the letters.
        auto letter = [&](const std::uint8_t* p) {
            const int d = distance(p, ink);
            return std::all_of(ground.begin(), ground.end(), [&](const Rgb& g) { return 2 * d < distance(p, g); });
        };

        // The element's box on screen (scale 1), and inside it, clear of its
        // outline, its shadow and the selection's handles, where the letters go.
        const int bx0 = s.px + int(c.click.x), by0 = s.py + int(c.click.y);
        const int bx1 = bx0 + int(c.size.x), by1 = by0 + int(c.size.y);
        Box changed;
        for (int y = by0 - 8; y <= by1 + 8; ++y)
            for (int xx = bx0 - 8; xx <= bx1 + 8; ++xx)
                if (distance(at(open, xx, y), Rgb{at(done, xx, y)[0], at(done, xx, y)[1], at(done, xx, y)[2]}) != 0)
                    changed.add(xx, y);
        // The caret, a thin upright bar, is all that differs.
        ASSERT_FALSE(changed.empty()) << "no caret";
        EXPECT_LE(changed.x1 - changed.x0, 6) << changed;
        EXPECT_LE(changed.y1 - changed.y0, int(c.size.y)) << changed;
        Box glyphs_open, glyphs_done;
        int letters = 0, picture = 0, inner = 0;
        for (int y = by0 + 6; y <= by1 - 6; ++y)
            for (int xx = bx0 + 8; xx <= bx1 - 8; ++xx) {
                ++inner;
                const std::uint8_t *a = at(open, xx, y), *b = at(done, xx, y);
                picture += distance(a, stripes[0]) == 0 || distance(a, stripes[1]) == 0;
                if (xx >= changed.x0 && xx <= changed.x1) continue;  // the caret's columns
                if (letter(a)) ++letters, glyphs_open.add(xx, y);
                if (letter(b)) glyphs_done.add(xx, y);
            }
        // Readable while typed: letters that stand out in their colour, over
        // the picture.
        EXPECT_GT(letters, 40) << "letters in the open box";
        if (c.over_picture) {
            EXPECT_GT(picture, inner / 3) << "of " << inner << " pixels show the picture";
        }
        // The letters at the place and size they keep.
        ASSERT_FALSE(glyphs_done.empty());
        EXPECT_NEAR(glyphs_open.x0, glyphs_done.x0, 4) << glyphs_open << " vs " << glyphs_done;
        EXPECT_NEAR(glyphs_open.x1, glyphs_done.x1, 4) << glyphs_open << " vs " << glyphs_done;
        EXPECT_NEAR(glyphs_open.y0, glyphs_done.y0, 4) << glyphs_open << " vs " << glyphs_done;
        EXPECT_NEAR(glyphs_open.y1, glyphs_done.y1, 4) << glyphs_open << " vs " << glyphs_done;
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, CanvasTextBox, ::testing::Values("Dark", "Light"));

// Text in Chinese, Japanese and Korean, which the text font lacks: the canvas
// draws it from the system's fallback faces, and the saved file shows the
// same letters in the same lines (with empty boxes for glyphs, narrower, the
// file broke the lines elsewhere). Characters no face has (an emoji without
// an emoji font, an unassigned letter) are the text font's missing glyph in
// both: drawn as the replacement character, wider, the screen broke its lines elsewhere.
class CanvasScripts : public CanvasE2E {
protected:
    void SetUp() override {
        // Keys for the characters before the program reads the map, as for the
        // accented letters.
        ASSERT_TRUE(map_keys({"U622A", "U56FE", "U30C6", "U30B9", "U30C8", "UD55C", "UAD6D", "UC5B4", "U1F44D", "U0378"}))
            << x.error();
        CanvasE2E::SetUp();
    }
};

TEST_F(CanvasScripts, SavedAsShown) {
    // A Text's box at a click is 160 x 40; each wraps into two lines of its 11 points.
    const geom::PointF size{160, 40};
    std::string missing = "ok ";
    for (int i = 0; i < 14; ++i) missing += "\U0001F44D";
    missing += "\u0378\u0378 end";
    const struct Case {
        geom::PointF origin;
        std::string typed;
    } cases[] = {
        {{20, 200}, "\u622a\u56fe \u30c6\u30b9\u30c8 \ud55c\uad6d\uc5b4 \u622a\u56fe \u30c6\u30b9\u30c8"},
        {{300, 200}, missing},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(choose(Tool::Text) && click_at(c.origin));
        ASSERT_TRUE(xdo({"type", "--delay", "0", c.typed}));
        ASSERT_TRUE(xdo({"key", "--window", *win, "Escape"}));
    }
    const Image shown = grab();
    ASSERT_GT(shown.width, 0u);
    const auto saved_at = fs::last_write_time(picture);
    ASSERT_TRUE(menu(0, 0)) << app->stderr_text();  // File ▸ Save
    ASSERT_TRUE(wait_until([&] { return fs::last_write_time(picture) != saved_at; }, 20.0));
    auto saved = output::decode_image([&] {
        std::ifstream in(picture, std::ios::binary);
        return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }());
    ASSERT_TRUE(saved);

    // The letters (red, the Text's ink, nearer red than the stripes) inside
    // the box, clear of its outline, on screen and in the file; each line's
    // extent. A line ends at two rows without ink: the missing glyph's thin
    // strokes, drawn scaled from a larger size on screen, leave faint rows.
    using Rgb = std::array<std::uint8_t, 3>;
    const std::vector<Rgb> stripes{{40, 120, 200}, {60, 160, 90}};
    const Rgb red{255, 0, 0};
    auto lines_of = [&](const Image& img, geom::PointF origin, int ox, int oy) {
        std::vector<Box> lines;
        int blank_rows = 2;
        for (int y = int(origin.y) + 4; y < int(origin.y + size.y) - 4; ++y) {
            Box row;
            for (int xx = int(origin.x) + 4; xx < int(origin.x + size.x) - 4; ++xx) {
                const std::uint8_t* p = at(img, ox + xx, oy + y);
                const int d = distance(p, red);
                if (std::all_of(stripes.begin(), stripes.end(), [&](const Rgb& g) { return d < distance(p, g); }))
                    row.add(xx, y);
            }
            if (row.empty()) {
                ++blank_rows;
                continue;
            }
            if (blank_rows >= 2) lines.emplace_back();
            blank_rows = 0;
            lines.back().add(row.x0, y), lines.back().add(row.x1, y);
        }
        return lines;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("the text at " + std::to_string(int(c.origin.x)));
        const std::vector<Box> on_screen = lines_of(shown, c.origin, s.px, s.py),
                               in_file = lines_of(saved.value(), c.origin, 0, 0);
        ASSERT_EQ(in_file.size(), 2u);
        ASSERT_EQ(on_screen.size(), in_file.size());
        for (std::size_t i = 0; i < on_screen.size(); ++i) {
            SCOPED_TRACE("line " + std::to_string(i));
            EXPECT_NEAR(in_file[i].x0, on_screen[i].x0, 3) << in_file[i] << " vs " << on_screen[i];
            EXPECT_NEAR(in_file[i].x1, on_screen[i].x1, 3) << in_file[i] << " vs " << on_screen[i];
            EXPECT_NEAR(in_file[i].y0, on_screen[i].y0, 3) << in_file[i] << " vs " << on_screen[i];
            EXPECT_NEAR(in_file[i].y1, on_screen[i].y1, 3) << in_file[i] << " vs " << on_screen[i];
        }
    }
}

// Where two pictures of one size differ, grown by `grow` pixels: x0, y0, x1, y1.
std::array<int, 4> differing_region(const Image& a, const Image& b, int grow) {
    std::array<int, 4> r{int(a.width), int(a.height), 0, 0};
    for (int y = 0; y < int(a.height); ++y)
        for (int xx = 0; xx < int(a.width); ++xx) {
            const std::uint8_t *p = at(a, xx, y), *q = at(b, xx, y);
            if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) < 60) continue;
            r = {std::min(r[0], xx - grow), std::min(r[1], y - grow), std::max(r[2], xx + grow + 1),
                 std::max(r[3], y + grow + 1)};
        }
    return r;
}

// How far `got` is from `want` over region `r` of `want` (0 … 1 a pixel,
// summed), `want` standing at (ox, oy) of `got`, at the best of the shifts
// of up to 3 pixels each way.
double least_difference(const Image& got, const Image& want, const std::array<int, 4>& r, int ox, int oy) {
    double best = 1e18;
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
            double sum = 0;
            for (int y = std::max(r[1], 0); y < std::min(r[3], int(want.height)); ++y)
                for (int xx = std::max(r[0], 0); xx < std::min(r[2], int(want.width)); ++xx) {
                    const int gx = std::clamp(ox + xx + dx, 0, int(got.width) - 1);
                    const int gy = std::clamp(oy + y + dy, 0, int(got.height) - 1);
                    const std::uint8_t *p = at(got, gx, gy), *q = at(want, xx, y);
                    sum += (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2])) / 765.0;
                }
            best = std::min(best, sum);
        }
    return best;
}

std::optional<Image> read_image(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    auto img = output::decode_image(
        std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    if (!img) return std::nullopt;
    return std::move(img.value());
}

// A full-screen capture fitted in the editor, with a key for the emoji
// before the program reads the map.
class FittedEmojiE2E : public FittedCanvasE2E {
protected:
    void SetUp() override {
        ASSERT_TRUE(map_keys({"U1F600"})) << x.error();
        FittedCanvasE2E::SetUp();
    }
};

// "x😀x" typed into a Text and "Pasted 😀 smile" pasted from the real
// clipboard into a Bubble, at the fitted zoom of a full-screen capture:
// the saved file and the picture copied onto the clipboard draw each text
// as the renderer draws it with the emoji, not with "�" in its place.
TEST_F(FittedEmojiE2E, EmojiTypedAndPastedAreSavedAndCopied) {
    const float k = float(s.pw) / 1920;
    ASSERT_LT(k, 0.6f) << s.pw;
    const std::string pasted = "Pasted \U0001F600 smile";
    x.start({"sh", "-c", "printf '%s' '" + pasted + "' | xclip -selection clipboard -quiet"});
    ASSERT_TRUE(wait_until([&] { return x.output({"xclip", "-selection", "clipboard", "-o"}) == pasted; }, 10.0));
    const geom::PointF text_at{400, 300}, bubble_at{900, 600};  // picture pixels
    ASSERT_TRUE(choose(Tool::Text));
    ASSERT_TRUE(xdo(testsupport::gesture_words({{text_at.x * k, text_at.y * k}}, s.px, s.py)));
    ASSERT_TRUE(xdo({"type", "--delay", "0", "x\U0001F600x"})) << app->stderr_text();
    ASSERT_TRUE(xdo({"key", "--window", *win, "Escape"}));
    ASSERT_TRUE(choose(Tool::Bubble));
    ASSERT_TRUE(xdo(testsupport::gesture_words({{bubble_at.x * k, bubble_at.y * k}}, s.px, s.py)));
    ASSERT_TRUE(xdo({"key", "--window", *win, "ctrl+v"}));
    ASSERT_TRUE(xdo({"key", "--window", *win, "Escape"}));

    // Each text drawn by the renderer on white, with the emoji and with the
    // replacement, at quarter-pixel steps of where the click put it: the
    // file must match the one with the emoji far better (at a tenth of the
    // difference for the Text, a quarter for the Bubble's long edges).
    struct Expected {
        const char* name;
        geom::PointF at;
        std::string emoji, replaced;  // the text as typed, and with U+FFFD for the emoji
        std::vector<Image> with_emoji = {}, with_replacement = {};
        std::array<int, 4> region = {};  // where the two differ
    } cases[] = {
        {"text", text_at, "x\U0001F600x", "x\uFFFDx"},
        {"bubble", bubble_at, pasted, "Pasted \uFFFD smile"},
    };
    constexpr int kMargin = 40;
    const auto drawn = [&](const Expected& c, const std::string& text, float fx, float fy) {
        const geom::PointF a{kMargin + fx, kMargin + fy};
        const Element e = std::string_view(c.name) == "text"
                              ? element(shape::Text{text}, Tool::Text, a, {a.x + 160, a.y + 40})
                              : element(shape::Bubble{text, {a.x - 20, a.y - 20}}, Tool::Bubble, a, {a.x + 180, a.y + 70});
        Image white(2 * kMargin + 200, 2 * kMargin + 80);
        std::fill(white.pixels.begin(), white.pixels.end(), 255);
        const std::vector<Element> list{e};
        return Image(*render::flatten({share(std::move(white)), list, ui::text_fonts()}));
    };
    for (Expected& c : cases)
        for (float fy : {0.0f, 0.25f, 0.5f, 0.75f})
            for (float fx : {0.0f, 0.25f, 0.5f, 0.75f}) {
                c.with_emoji.push_back(drawn(c, c.emoji, fx, fy));
                c.with_replacement.push_back(drawn(c, c.replaced, fx, fy));
                if (c.with_emoji.size() == 1) c.region = differing_region(c.with_emoji[0], c.with_replacement[0], 4);
            }
    for (const Expected& c : cases) ASSERT_LT(c.region[0], c.region[2]) << c.name << ": the references do not differ";
    const auto check = [&](const Image& got, const char* where) {
        for (const Expected& c : cases) {
            const int ox = int(c.at.x) - kMargin, oy = int(c.at.y) - kMargin;
            double emoji = 1e18, replaced = 1e18;
            for (const Image& w : c.with_emoji) emoji = std::min(emoji, least_difference(got, w, c.region, ox, oy));
            for (const Image& w : c.with_replacement)
                replaced = std::min(replaced, least_difference(got, w, c.region, ox, oy));
            EXPECT_LT(emoji, replaced / 2) << where << ", " << c.name << ": " << emoji << " from the text with the emoji, "
                                           << replaced << " from the one with the replacement";
        }
    };
    ASSERT_TRUE(save()) << app->stderr_text();
    const auto saved = read_image(picture);
    ASSERT_TRUE(saved);
    check(*saved, "the file");

    ASSERT_TRUE(xdo({"key", "--window", *win, "ctrl+shift+c"}));
    ASSERT_TRUE(wait_until(
        [&] {
            return x.output({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"}).find("image/png") !=
                   std::string::npos;
        },
        20.0))
        << app->stderr_text();
    const fs::path copied = x.home() / "copied.png";
    ASSERT_EQ(x.run({"sh", "-c", "xclip -selection clipboard -t image/png -o > '" + copied.string() + "'"}, 30.0).status,
              0);
    const auto on_clipboard = read_image(copied);
    ASSERT_TRUE(on_clipboard);
    ASSERT_EQ(on_clipboard->width, 1920u);
    check(*on_clipboard, "the clipboard");
}

// Keys for the Arabic letters before the program reads the map.
class CanvasArabic : public CanvasE2E {
protected:
    void SetUp() override {
        ASSERT_TRUE(map_keys({"U0645", "U0631", "U062D", "U0628", "U0627", "U0644", "U0639"})) << x.error();
        CanvasE2E::SetUp();
    }
};

// "مرحبا بالعالم" typed into a Text and saved: the file holds it as the
// renderer draws it, and an Arabic reader reads it back from the file.
TEST_F(CanvasArabic, AnnotationSavedReadsBack) {
    const std::string words[] = {"\u0645\u0631\u062d\u0628\u0627", "\u0628\u0627\u0644\u0639\u0627\u0644\u0645"};
    const std::string text = words[0] + " " + words[1];
    ASSERT_TRUE(choose(Tool::Text) && gesture({{40, 60}, {200, 80}, {400, 110}}));
    ASSERT_TRUE(xdo({"type", "--delay", "0", text})) << app->stderr_text();
    ASSERT_TRUE(xdo({"key", "--window", *win, "Escape"}));
    const fs::path expected = x.home() / "expected.png";
    ASSERT_NO_FATAL_FAILURE(write_expected({element(shape::Text{text}, Tool::Text, {40, 60}, {400, 110})}, expected));
    ASSERT_TRUE(save()) << app->stderr_text();
    EXPECT_EQ(differing_pixels(x, expected, picture), "0");

    // The letters, red on the darker stripes, by their red dark on light.
    const fs::path part = x.home() / "part.png";
    ASSERT_EQ(x.run({"convert", picture.string(), "-crop", "380x70+30+50", "+repage", "-channel", "R", "-separate",
                     "+channel", "-negate", "-resize", "200%", part.string()})
                  .status,
              0);
    const auto r = x.run({"env", "OMP_THREAD_LIMIT=1", "tesseract", part.string(), "-", "-l", "ara", "--psm", "7"}, 60.0);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& w : words) EXPECT_NE(r.out.find(w), std::string::npos) << "read: " << r.out;
}

}  // namespace
