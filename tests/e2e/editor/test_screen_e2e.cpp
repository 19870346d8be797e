// The editor screen end to end: the real program on a private X server,
// driven by xdotool, on an opened 600 × 400 picture framed by one pixel of a
// colour found nowhere else (so the test finds it on screen). Every tool by
// its letter with one drawing each, then Ctrl+S, compared with the
// renderer's picture of the expected elements; Close with unsaved edits and
// the save-changes dialog's buttons; Ctrl+P through a recording xdg-open.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "output/image_codec.h"
#include "render/element.h"
#include "render/render.h"
#include "support/close_question.h"
#include "support/framed_picture.h"
#include "support/tray_menu.h"
#include "support/x_session.h"
#include "ui/look.h"

namespace fs = std::filesystem;
using testsupport::element;
using testsupport::main_window_frames;
using testsupport::wait_until;

namespace {


class ScreenE2E : public ::testing::Test {
protected:
    void start(const testsupport::Env& extra = {}) {
        ASSERT_TRUE(x.ok()) << x.error();
        picture = x.home() / "shot.png";
        ASSERT_EQ(x.run({"/usr/bin/python3", "-c", testsupport::kMakeFramedPicture, picture.string()}).status, 0);
        testsupport::Env env = extra;
        env["ORVANTA_TIMING"] = "1";
        app = &x.start_orvanta({picture.string()}, env);
        win = x.wait_window("Orvanta v" ORVANTA_VERSION " \u2014 screenshots", 20.0);
        ASSERT_TRUE(win) << app->stderr_text();
        ASSERT_TRUE(wait_for_editor()) << app->stderr_text();
        find_picture();
    }
    // The editor's window, focused, with frames run since (a pointer move
    // over it gives the frames when focusing gave none).
    bool wait_for_editor() {
        if (!wait_until([&] { auto g = x.geometry(*win); return g && g->width >= 900; }, 60.0)) return false;
        const std::size_t from = main_window_frames(*app);
        return x.focus(*win) && x.run({"xdotool", "mousemove", "--sync", "--window", *win, "600", "700"}).status == 0 &&
               settle(from);
    }
    void find_picture() {
        const auto shown = testsupport::resting_framed_picture(x, x.home() / "screen.png");
        ASSERT_TRUE(shown) << "picture not found";
        px = shown->x, py = shown->y, pw = shown->width, ph = shown->height;
        ASSERT_EQ(pw, 600);  // shown at scale 1
        ASSERT_EQ(ph, 400);
    }
    // The widest run of the picture's stripe colour on the screen: the
    // stripes' width as shown.
    int stripe_width() {
        const fs::path shot = x.home() / "screen.png";
        if (!x.screenshot_root(shot)) return 0;
        std::istringstream out(x.output({"/usr/bin/python3", "-c", testsupport::kFindStripeWidth, shot.string()}, 30.0));
        int w = 0;
        return out >> w ? w : 0;
    }
    bool settle(std::size_t from) { return wait_until([&] { return main_window_frames(*app) >= from + 2; }, 20.0); }
    bool settle() { return settle(main_window_frames(*app)); }
    bool xdo(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        const std::size_t from = main_window_frames(*app);
        return x.run(args, 10.0).status == 0 && settle(from);
    }
    bool key(const std::string& k) { return xdo({"key", "--window", *win, k}); }
    // Press, the moves, release, in one go.
    bool gesture(std::vector<geom::PointF> path) {
        return xdo(testsupport::gesture_words(path, px, py));
    }
    bool click_at(geom::PointF p) { return gesture({p}); }
    // The window's picture, as a PNG file.
    fs::path window_picture(const std::string& name) {
        const fs::path out = x.home() / name;
        return x.run({"import", "-window", *win, out.string()}, 10.0).status == 0 ? out : fs::path{};
    }
    // Window size once it is `w` × `h`.
    bool window_is(int w, int h) {
        return wait_until([&] { auto g = x.geometry(*win); return g && g->width == w && g->height == h; }, 20.0);
    }
    // File ▸ Close the editor.
    bool close_editor() {
        return testsupport::choose_menu_entry(x, *app, *win, testsupport::kEditorMenuX[0],
                                              testsupport::editor_menu_entry_y(6, 1));
    }
    // The dialog's three buttons (Save, Don't save, Cancel), window points.
    // Found twice alike, so a dialog still fading in does not count.
    std::vector<std::pair<int, int>> dialog_buttons() {
        std::vector<std::pair<int, int>> b, last;
        wait_until([&] {
            b.clear();
            const fs::path shot = window_picture("dialog.png");
            if (shot.empty()) return false;
            std::istringstream out(x.output({"/usr/bin/python3", "-c", testsupport::kCloseQuestionButtons, shot.string()}, 30.0));
            for (int bx, by; out >> bx >> by;) b.emplace_back(bx, by);
            const bool same = b.size() == 3 && b == last;
            last = b;
            return same;
        }, 20.0);
        return b;
    }
    bool click_window(std::pair<int, int> at) {
        return xdo({"mousemove", "--sync", "--window", *win, std::to_string(at.first), std::to_string(at.second)}) &&
               xdo({"click", "1"});
    }
    // A click after which the program may end: no frame is waited for.
    bool last_click(std::pair<int, int> at) {
        return x.run({"xdotool", "mousemove", "--sync", "--window", *win, std::to_string(at.first),
                      std::to_string(at.second), "click", "1"})
                   .status == 0;
    }
    // With a tray, the program on the picture and one drawing by `tool_key`
    // in the picture's lower left corner, clear of the dialog.
    void start_in_tray_and_draw(const std::string& tool_key) {
        ASSERT_TRUE(testsupport::start_tray(x));
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(testsupport::tray_icon(x)) << "tray icon never embedded";
        ASSERT_TRUE(key(tool_key) && gesture({{10, 330}, {40, 360}, {70, 390}}));
    }
    // The tray's Quit, and the save-changes question it asks.
    std::vector<std::pair<int, int>> quit_from_tray() {
        if (!testsupport::choose_tray_row(x, testsupport::kTrayQuitRow)) return {};
        return dialog_buttons();
    }
    // `compare -metric AE`: the number of differing pixels.
    std::string differing_pixels(const fs::path& a, const fs::path& b) {
        return x.run({"compare", "-metric", "AE", a.string(), b.string(), "null:"}, 30.0).err;
    }
    fs::path expected_file(const std::vector<Element>& want) {
        const fs::path out = x.home() / "expected.png";
        std::ifstream in(picture, std::ios::binary);
        auto img = output::decode_image(
            std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
        if (!img) return {};
        const SharedImage flat = render::flatten({share(std::move(img.value())), want, ui::text_fonts()});
        auto png = output::encode_image(*flat, OutputFormat::Png);
        if (!png) return {};
        std::ofstream(out, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.value().data()), std::streamsize(png.value().size()));
        return out;
    }

    void draw_with_every_tool(const std::function<bool(Tool)>& choose);
    // Ctrl+S, then the file holds exactly the renderer's picture of `want`.
    void save_and_expect(const std::vector<Element>& want) {
        const fs::path expected = expected_file(want);
        ASSERT_FALSE(expected.empty());
        const auto before = fs::last_write_time(picture);
        ASSERT_TRUE(key("ctrl+s"));
        ASSERT_TRUE(wait_until([&] { return fs::last_write_time(picture) != before; }, 20.0)) << app->stderr_text();
        EXPECT_EQ(differing_pixels(expected, picture), "0");
    }

    testsupport::XSession x;
    testsupport::Process* app = nullptr;
    std::optional<std::string> win;
    fs::path picture;
    int px = 0, py = 0, pw = 0, ph = 0;
};

// One drawing with each tool, each tool chosen by `choose`, then Ctrl+S:
// the file is the renderer's picture of the expected elements.
void ScreenE2E::draw_with_every_tool(const std::function<bool(Tool)>& choose) {
    std::vector<Element> want;
    for (const auto& stroke : testsupport::shape_strokes()) {
        ASSERT_TRUE(choose(stroke.tool) && gesture(stroke.path)) << static_cast<int>(stroke.tool);
        want.push_back(stroke.drawn);
    }
    // Text and Bubble: the click opens the text box; letters, then Escape.
    ASSERT_TRUE(choose(Tool::Text) && click_at({20, 120}));
    ASSERT_TRUE(xdo({"type", "--window", *win, "Hi"}) && key("Escape"));
    want.push_back(element(shape::Text{"Hi"}, Tool::Text, {20, 120}, {180, 160}));
    ASSERT_TRUE(choose(Tool::Bubble) && click_at({220, 120}));
    ASSERT_TRUE(xdo({"type", "--window", *win, "Yo"}) && key("Escape"));
    want.push_back(element(shape::Bubble{"Yo", {200, 100}}, Tool::Bubble, {220, 120}, {400, 190}));
    for (const auto& stroke : testsupport::mark_strokes()) {
        ASSERT_TRUE(choose(stroke.tool) && gesture(stroke.path)) << static_cast<int>(stroke.tool);
        want.push_back(stroke.drawn);
    }
    // Shift+R changes nothing: a drag now still draws an Obfuscate.
    ASSERT_TRUE(key("shift+r") && gesture({{420, 220}, {470, 250}, {520, 280}}));
    want.push_back(element(shape::Obfuscate{}, Tool::Obfuscate, {420, 220}, {520, 280}));
    // Crop: a rectangle, then Escape drops it; nothing changes.
    ASSERT_TRUE(choose(Tool::Crop) && gesture({{10, 10}, {100, 100}, {200, 200}}) && key("Escape"));

    save_and_expect(want);
}

TEST_F(ScreenE2E, EveryToolByItsLetterThenCtrlS) {
    ASSERT_NO_FATAL_FAILURE(start());
    static constexpr const char* letters[kToolCount] = {"Escape", "r", "e", "l", "a", "f", "t", "s", "i", "h", "o", "c"};
    draw_with_every_tool([&](Tool t) { return key(letters[std::size_t(t)]); });
}

// The tool column's buttons: 48 points apart from the first at (32, 113).
TEST_F(ScreenE2E, EveryToolByItsButtonThenCtrlS) {
    ASSERT_NO_FATAL_FAILURE(start());
    draw_with_every_tool([&](Tool t) { return click_window({32, 113 + 48 * int(t)}); });
}

TEST_F(ScreenE2E, CloseAsksAndTheDialogsButtonsDecide) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Drawings in the picture's lower left corner, clear of the dialog, whose
    // gold Save button is found by its colour.
    const auto before = fs::last_write_time(picture);
    ASSERT_TRUE(key("e") && gesture({{10, 330}, {40, 360}, {70, 390}}));
    ASSERT_TRUE(close_editor()) << app->stderr_text();
    auto buttons = dialog_buttons();
    ASSERT_EQ(buttons.size(), 3u) << "no save-changes dialog";
    // Escape keeps it, and the keyboard does not reach the document under it.
    ASSERT_TRUE(key("Escape") && key("Delete") && key("r"));
    EXPECT_EQ(dialog_buttons(), buttons);
    const fs::path expected = expected_file({element(shape::Ellipse{}, Tool::Ellipse, {10, 330}, {70, 390})});
    ASSERT_TRUE(click_window(buttons[0]));  // Save
    ASSERT_TRUE(wait_until([&] { return fs::last_write_time(picture) != before; }, 20.0)) << app->stderr_text();
    ASSERT_TRUE(window_is(720, 520)) << "the editor stayed after its save";
    EXPECT_EQ(differing_pixels(expected, picture), "0");
}

// A Text typed into across the save-changes question: Escape under the
// question is the question's (it ignores it), not the box's behind it, and
// once the question is cancelled the letters go on into the box. Typed
// straight through beside it, the same text comes out alike in the file.
TEST_F(ScreenE2E, TypingGoesOnAfterTheCloseQuestionIsCancelled) {
    ASSERT_NO_FATAL_FAILURE(start());
    const fs::path original = x.home() / "original.png";
    fs::copy_file(picture, original);
    const auto type = [&](const std::string& letters) { return xdo({"type", "--delay", "40", letters}); };
    ASSERT_TRUE(key("t") && click_at({40, 40}) && type("abcd") && key("Escape"));
    ASSERT_TRUE(key("t") && click_at({40, 160}) && type("ab"));
    ASSERT_TRUE(testsupport::main_window_rests(*app));  // the letters taken in first
    ASSERT_TRUE(close_editor()) << app->stderr_text();
    const auto buttons = dialog_buttons();
    ASSERT_EQ(buttons.size(), 3u) << "no save-changes dialog";
    ASSERT_TRUE(key("Escape"));
    ASSERT_TRUE(click_window(buttons[2]));  // Cancel
    ASSERT_TRUE(testsupport::main_window_rests(*app));
    ASSERT_TRUE(type("cd") && key("Escape"));
    const auto before = fs::last_write_time(picture);
    ASSERT_TRUE(key("ctrl+s"));
    ASSERT_TRUE(wait_until([&] { return fs::last_write_time(picture) != before; }, 20.0)) << app->stderr_text();
    // The two boxes' pixels, and whether the first holds anything drawn.
    const std::string said = x.output({"/usr/bin/python3", "-c",
                                       "import sys; from PIL import Image, ImageChops\n"
                                       "a = Image.open(sys.argv[1]).convert('RGB'); o = Image.open(sys.argv[2]).convert('RGB')\n"
                                       "one, two = (40, 40, 240, 100), (40, 160, 240, 220)\n"
                                       "drawn = ImageChops.difference(a.crop(one), o.crop(one)).getbbox() is not None\n"
                                       "alike = ImageChops.difference(a.crop(one), a.crop(two)).getbbox() is None\n"
                                       "print('drawn' if drawn else 'blank', 'alike' if alike else 'unlike')",
                                       picture.string(), original.string()},
                                      60.0);
    EXPECT_EQ(said, "drawn alike") << "the letters after the question did not reach the box";
}

TEST_F(ScreenE2E, DontSaveGoesHomeAndLeavesTheFile) {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto before = fs::last_write_time(picture);
    ASSERT_TRUE(key("r") && gesture({{10, 330}, {40, 360}, {70, 390}}));
    ASSERT_TRUE(close_editor());
    const auto buttons = dialog_buttons();
    ASSERT_EQ(buttons.size(), 3u) << "no save-changes dialog";
    ASSERT_TRUE(click_window(buttons[1]));  // Don't save
    ASSERT_TRUE(window_is(720, 520)) << "not home";
    EXPECT_EQ(fs::last_write_time(picture), before);
}

// The tray's Quit with a changed drawing asks first: Cancel keeps the
// program and the drawing; asked again, Save writes it, then it ends.
TEST_F(ScreenE2E, TrayQuitAsksAndCancelKeepsTheDrawing) {
    ASSERT_NO_FATAL_FAILURE(start_in_tray_and_draw("e"));
    const auto before = fs::last_write_time(picture);
    auto buttons = quit_from_tray();
    ASSERT_EQ(buttons.size(), 3u) << "no save-changes question\n" << app->stderr_text();
    ASSERT_TRUE(click_window(buttons[2]));  // Cancel
    ASSERT_TRUE(testsupport::main_window_rests(*app));
    EXPECT_TRUE(app->running());
    EXPECT_EQ(fs::last_write_time(picture), before);

    buttons = quit_from_tray();
    ASSERT_EQ(buttons.size(), 3u) << "no question the second time\n" << app->stderr_text();
    const fs::path expected = expected_file({element(shape::Ellipse{}, Tool::Ellipse, {10, 330}, {70, 390})});
    ASSERT_TRUE(last_click(buttons[0]));  // Save
    const std::optional<int> status = app->wait(60.0);
    ASSERT_TRUE(status) << "still running after the save";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(differing_pixels(expected, picture), "0") << "the drawing was not saved before the end";
}

// A session bus that ends (restarted, or killed alone) while the editor
// holds a drawing: the program stays, and so does the drawing, which the
// tray's Quit still asks about. GLib's shared connection would otherwise
// end the process at once, as a termination signal does.
TEST_F(ScreenE2E, ASessionBusThatEndsLeavesTheProgramAndItsDrawing) {
    testsupport::Process* bus = nullptr;
    const auto address = testsupport::start_session_bus(x, &bus);
    ASSERT_TRUE(address) << "no session bus";
    ASSERT_TRUE(testsupport::start_tray(x));
    ASSERT_NO_FATAL_FAILURE(start({{"DBUS_SESSION_BUS_ADDRESS", *address}}));
    ASSERT_TRUE(testsupport::tray_icon(x)) << "tray icon never embedded";
    ASSERT_TRUE(key("e") && gesture({{10, 330}, {40, 360}, {70, 390}}));
    const auto before = fs::last_write_time(picture);
    bus->kill();
    const auto buttons = quit_from_tray();
    ASSERT_EQ(buttons.size(), 3u) << "no save-changes question after the bus ended; running " << app->running()
                                  << "\n" << app->stderr_text();
    ASSERT_TRUE(click_window(buttons[2]));  // Cancel
    ASSERT_TRUE(testsupport::main_window_rests(*app));
    EXPECT_TRUE(app->running());
    EXPECT_GE(x.geometry(*win).value_or(testsupport::Geometry{}).width, 900) << "the editor is gone";
    EXPECT_EQ(fs::last_write_time(picture), before);
}

// Without a tray (none on the display, a session bus without services), the
// window manager's close is the Quit: a drawing is asked about first, and
// Don't save then ends the program, the file untouched. The close follows
// the drawing's release at once, with no frame waited for: the program
// takes the drawing before the close, in the order they came.
TEST_F(ScreenE2E, WithoutATrayTheWindowManagersCloseAsksThenEnds) {
    const auto address = testsupport::start_session_bus(x);
    ASSERT_TRUE(address) << "no session bus";
    ASSERT_NO_FATAL_FAILURE(start({{"DBUS_SESSION_BUS_ADDRESS", *address}}));
    const auto before = fs::last_write_time(picture);
    ASSERT_TRUE(key("r"));
    std::vector<std::string> drag = testsupport::gesture_words({{10, 330}, {40, 360}, {70, 390}}, px, py);
    drag.insert(drag.begin(), "xdotool");
    ASSERT_EQ(x.run(drag, 10.0).status, 0);
    ASSERT_TRUE(testsupport::request_close(x.display(), *win, testsupport::CloseBy::WindowManager));
    const auto buttons = dialog_buttons();
    ASSERT_EQ(buttons.size(), 3u) << "no save-changes question; running " << app->running() << "\n"
                                  << app->stderr_text();
    ASSERT_TRUE(last_click(buttons[1]));  // Don't save
    const std::optional<int> status = app->wait(60.0);
    ASSERT_TRUE(status) << "still running after Don't save";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(fs::last_write_time(picture), before);
}

// The editor stepped aside (the tray's Show) with its changes: Quit brings
// it back with the question; Don't save ends the program, the file untouched.
TEST_F(ScreenE2E, TrayQuitAsksForAParkedEditor) {
    ASSERT_NO_FATAL_FAILURE(start_in_tray_and_draw("r"));
    const auto before = fs::last_write_time(picture);
    ASSERT_TRUE(testsupport::choose_tray_row(x, testsupport::kTrayShowRow));
    ASSERT_TRUE(window_is(720, 520)) << "the editor did not step aside";
    const auto buttons = quit_from_tray();
    ASSERT_EQ(buttons.size(), 3u) << "no save-changes question; running " << app->running() << ", window width "
                                  << x.geometry(*win).value_or(testsupport::Geometry{}).width;
    EXPECT_GE(x.geometry(*win).value_or(testsupport::Geometry{}).width, 900) << "the parked editor is not shown";
    ASSERT_TRUE(last_click(buttons[1]));  // Don't save
    const std::optional<int> status = app->wait(60.0);
    ASSERT_TRUE(status) << "still running after Don't save";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(fs::last_write_time(picture), before);
}

// The tray's Show parks the editor and its Show the editor brings it back
// as it was left: zoomed in, scrolled, a text over several lines, the Arrow
// tool chosen. The window shows the very same picture, and the tool draws.
TEST_F(ScreenE2E, AParkedEditorComesBackAsItWasLeft) {
    ASSERT_NO_FATAL_FAILURE(start_in_tray_and_draw("e"));
    ASSERT_TRUE(key("t") && click_at({300, 60}));
    ASSERT_TRUE(xdo({"type", "--window", *win, "Several words that wrap"}) && key("Escape"));
    ASSERT_TRUE(key("a") && key("ctrl+plus"));
    ASSERT_TRUE(xdo({"mousemove", "--sync", "--window", *win, "600", "500"}) && xdo({"click", "--repeat", "3", "5"}));
    // The pointer at one place, reached by a move (a move to where it is
    // gives no frame to wait for).
    const auto at_rest = [&](const std::string& name) {
        if (!xdo({"mousemove", "--sync", "--window", *win, "610", "700"}) ||
            !xdo({"mousemove", "--sync", "--window", *win, "600", "700"}) || !testsupport::main_window_rests(*app))
            return fs::path{};
        return window_picture(name);
    };
    const fs::path left = at_rest("left.png");
    ASSERT_FALSE(left.empty());
    ASSERT_TRUE(testsupport::choose_tray_row(x, testsupport::kTrayShowRow));
    ASSERT_TRUE(window_is(720, 520)) << "the editor did not step aside";
    ASSERT_TRUE(testsupport::choose_tray_row(x, testsupport::kTrayEditorRow));
    ASSERT_TRUE(wait_for_editor()) << app->stderr_text();
    const fs::path back = at_rest("back.png");
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(differing_pixels(left, back), "0") << "the editor came back otherwise";

    // Back at actual size, the tool it was left with draws an arrow.
    ASSERT_TRUE(key("ctrl+0"));
    find_picture();
    ASSERT_TRUE(gesture({{450, 300}, {500, 330}, {550, 360}}));
    std::vector<Element> want{element(shape::Ellipse{}, Tool::Ellipse, {10, 330}, {70, 390}),
                              element(shape::Text{"Several words that wrap"}, Tool::Text, {300, 60}, {460, 100}),
                              element(shape::Arrow{}, Tool::Arrow, {450, 300}, {550, 360})};
    save_and_expect(want);
}

// A fitted editor comes back fitted: parked and shown again, a smaller
// window fits the picture again (its stripes narrower), whole in view.
TEST_F(ScreenE2E, AParkedFittedEditorStaysFitted) {
    ASSERT_NO_FATAL_FAILURE(start_in_tray_and_draw("r"));
    const int actual = stripe_width();
    ASSERT_GT(actual, 0);
    ASSERT_TRUE(testsupport::choose_tray_row(x, testsupport::kTrayShowRow));
    ASSERT_TRUE(window_is(720, 520)) << "the editor did not step aside";
    ASSERT_TRUE(testsupport::choose_tray_row(x, testsupport::kTrayEditorRow));
    ASSERT_TRUE(wait_for_editor()) << app->stderr_text();
    ASSERT_EQ(x.run({"xdotool", "windowsize", "--sync", *win, "900", "600"}).status, 0);
    ASSERT_TRUE(window_is(900, 600));
    ASSERT_TRUE(testsupport::main_window_rests(*app));
    const int fitted = stripe_width();
    EXPECT_GT(fitted, 0);
    EXPECT_LT(fitted, actual) << "not fitted again";
}

// A second start asking to open a file while the editor holds changes is
// refused, and says so: no exit status 0, the drawing stays.
TEST_F(ScreenE2E, ASecondStartsFileIsRefusedBesideChanges) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(key("r") && gesture({{10, 330}, {40, 360}, {70, 390}}));
    const fs::path other = x.home() / "other.png";
    fs::copy_file(picture, other);
    const auto second = x.run({ORVANTA_BINARY, other.string()}, 30.0);
    EXPECT_EQ(second.status, 1) << second.err;
    EXPECT_NE(second.err.find("unsaved changes"), std::string::npos) << second.err;
    ASSERT_TRUE(testsupport::main_window_rests(*app));
    EXPECT_TRUE(app->running());
    EXPECT_GE(x.geometry(*win).value_or(testsupport::Geometry{}).width, 900);
}

// On a German layout "+" is a key of its own, not a shifted "=": Ctrl with
// it zooms in all the same. Zoomed in about the view's centre the picture's
// frame lies beyond the view, so the scale is read from its stripes.
TEST_F(ScreenE2E, CtrlPlusZoomsInOnAGermanLayout) {
    ASSERT_EQ(x.run({"setxkbmap", "de"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(stripe_width(), testsupport::kFramedStripeWidth);
    ASSERT_TRUE(key("ctrl+plus"));
    int width = 0;
    EXPECT_TRUE(wait_until([&] { return (width = stripe_width()) > testsupport::kFramedStripeWidth; }, 20.0))
        << "the stripes stay " << width << " wide";
    EXPECT_NEAR(width, 2 * testsupport::kFramedStripeWidth, 2) << "not one step to twice the size";
}

// Ctrl+Shift+Z redoes what Ctrl+Z undid, on a German layout where Z lies
// where Y does elsewhere: the saved file holds the drawing.
TEST_F(ScreenE2E, CtrlShiftZRedoesOnAGermanLayout) {
    ASSERT_EQ(x.run({"setxkbmap", "de"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(key("r") && gesture({{300, 200}, {350, 250}, {400, 300}}));
    const fs::path expected = expected_file({element(shape::Rect{}, Tool::Rect, {300, 200}, {400, 300})});
    ASSERT_FALSE(expected.empty());
    ASSERT_TRUE(key("ctrl+z") && key("ctrl+shift+z"));
    const auto before = fs::last_write_time(picture);
    ASSERT_TRUE(key("ctrl+s"));
    ASSERT_TRUE(wait_until([&] { return fs::last_write_time(picture) != before; }, 20.0)) << "nothing was saved";
    EXPECT_EQ(differing_pixels(expected, picture), "0");
}

// Escape closes an open menu, so the next click reaches what lies under it:
// here the press of a rectangle drawn on the picture.
TEST_F(ScreenE2E, EscapeClosesAMenuAndTheNextClickCounts) {
    ASSERT_NO_FATAL_FAILURE(start());
    const int file = testsupport::kEditorMenuX[0], entry = testsupport::editor_menu_entry_y(0);
    std::string closed;
    ASSERT_TRUE(testsupport::open_menu(x, *app, *win, file, entry, &closed)) << app->stderr_text();
    ASSERT_TRUE(key("Escape"));
    EXPECT_TRUE(testsupport::menu_closed_again(x, *app, *win, file, entry, closed)) << "the menu stays open";
    ASSERT_TRUE(key("r") && gesture({{300, 200}, {350, 250}, {400, 300}}));
    const fs::path expected = expected_file({element(shape::Rect{}, Tool::Rect, {300, 200}, {400, 300})});
    ASSERT_FALSE(expected.empty());
    const auto before = fs::last_write_time(picture);
    ASSERT_TRUE(key("ctrl+s"));
    ASSERT_TRUE(wait_until([&] { return fs::last_write_time(picture) != before; }, 20.0)) << "nothing was saved";
    EXPECT_EQ(differing_pixels(expected, picture), "0");
}

TEST_F(ScreenE2E, CtrlPHandsAValidPdfToXdgOpen) {
    const fs::path bin = x.home() / "bin", record = x.home() / "xdg-open.txt";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    ASSERT_NO_FATAL_FAILURE(start({{"PATH", bin.string() + ":" + x.env()["PATH"]}}));
    ASSERT_TRUE(key("r") && gesture({{20, 20}, {70, 50}, {120, 80}}));
    ASSERT_TRUE(key("ctrl+p"));
    std::string opened;
    ASSERT_TRUE(wait_until([&] {
        std::ifstream in(record);
        return bool(std::getline(in, opened)) && !opened.empty();
    }, 20.0)) << app->stderr_text();
    EXPECT_EQ(fs::path(opened).parent_path(), fs::path(x.env()["XDG_RUNTIME_DIR"]) / "orvanta-impression");
    const auto check = x.run({"qpdf", "--check", opened}, 30.0);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(fs::status(opened).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace

namespace {

// Written to the build folder's tests/preview-viewer-{light,dark}.png for a
// person to look at: the viewer preview in both looks.
TEST(ScreenPictures, ViewerPreviewLightAndDark) {
    for (const char* theme : {"Light", "Dark"}) {
        SCOPED_TRACE(theme);
        testsupport::XSession x;
        ASSERT_TRUE(x.ok()) << x.error();
        std::string name = theme;
        name[0] = char(name[0] - 'A' + 'a');
        const fs::path out = fs::current_path() / ("preview-viewer-" + name + ".png");
        fs::remove(out);
        auto& p = x.start_orvanta({"--screenshot", out.string()}, {{"ORVANTA_VIEW", "viewer"}, {"ORVANTA_THEME", name}});
        ASSERT_EQ(p.wait(90.0), 0) << p.stderr_text();
        // The look shows in the fill (palette colour 14) of the menu bar and
        // of the header under it.
        for (const char* at : {"1x1+600+2", "1x1+600+31"}) {
            const auto pixel = x.output({"convert", out.string(), "-crop", at, "-depth", "8", "txt:-"});
            EXPECT_NE(pixel.find(std::string(theme) == "Light" ? "#FFFFFF" : "#13151A"), std::string::npos)
                << at << ": " << pixel;
        }
    }
}

}  // namespace
