// The editor's AI features end to end: the real program under a private X
// server, the Custom provider at a local service on 127.0.0.1 (no key). The
// consent modal (Escape sends nothing, Send sends one request and sets the
// consent in settings.json), then a Redact answer as masks: the saved PNG
// equals the renderer's picture with the blur, and one Ctrl+Z removes it.
// Stop during an answer the service holds: the service sees the
// connection closed, and the panel stays as it was. A suggested name renames the opened file to "… (2)" beside a
// file of that name, or to the name typed on past 48 characters. An example
// question clicked before the first consent sends after it. After an answer
// of 9 MiB without breaks a menu opens at once. Extract the text, then Copy and Save… onto a full disk.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/mount.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "ai/fake_service.h"
#include "ai/tasks.h"
#include "editor/editor.h"
#include "render/png_io.h"
#include "render/secret_line.h"
#include "support/ai_picture.h"
#include "support/framed_picture.h"
#include "support/local_http.h"
#include "support/ocr.h"
#include "support/x_session.h"
#include "ui/look.h"

namespace {

namespace fs = std::filesystem;
using testsupport::wait_until;
using testsupport::XSession;

const std::string kAnswer =
    R"(Here is what I found: {"regions":[{"x":0.1,"y":0.1,"w":0.2,"h":0.05,"kind":"email"}]})";

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool same_pixels(const std::optional<Image>& a, const Image& b) {
    return a && a->width == b.width && a->height == b.height && a->pixels == b.pixels;
}

// A gold button (Send of the consent modal, Rename of the panel): the first
// gold pixel inside the window's rectangle [x0, x1) x [y0, y1), in root
// coordinates a little inside the button.
std::optional<std::pair<int, int>> find_gold(const XSession& x, const std::string& win,
                                             const std::function<std::array<int, 4>(int w, int h)>& area) {
    const fs::path shot = x.home() / "gold.png";
    if (x.run({"import", "-window", win, shot.string()}, 10.0).status != 0) return std::nullopt;
    const auto pic = render_test::read_png(shot.string());
    const auto g = x.geometry(win);
    if (!pic || !g) return std::nullopt;
    const auto [x0, x1, y0, y1] = area(int(pic->width), int(pic->height));
    for (int y = std::max(y0, 0); y < std::min(y1, int(pic->height)); ++y)
        for (int xx = std::max(x0, 0); xx < std::min(x1, int(pic->width)); ++xx) {
            const std::uint8_t* p = pic->row(std::uint32_t(y)) + std::size_t(xx) * 4;
            if (p[0] > 170 && p[1] > 130 && p[1] < 200 && p[2] < 110) return std::make_pair(g->x + xx + 10, g->y + y + 8);
        }
    return std::nullopt;
}

std::optional<std::pair<int, int>> find_send_button(const XSession& x, const std::string& win) {
    return find_gold(x, win, [](int w, int h) { return std::array<int, 4>{w / 2 - 240, w / 2 + 240, h / 2 - 200, h / 2 + 200}; });
}

// From the Rename button's top to the middle of the name field above it.
constexpr int kNameAboveRename = 38;

std::optional<std::pair<int, int>> find_rename_button(const XSession& x, const std::string& win) {
    return find_gold(x, win, [](int w, int h) { return std::array<int, 4>{w - 300, w, 100, h - 70}; });
}

// The 1000 x 500 picture and the settings with the local service.
using Fixture = testsupport::AiPicture;
Fixture prepare(const XSession& x, const aitest::FakeService& service, bool consent) {
    return testsupport::write_ai_picture(x, service.base() + "/v1", consent);
}

// The program started on the fixture's picture, then the AI menu's entry at
// `entry` chosen: its window, none when either failed.
std::optional<std::string> start_and_choose(XSession& x, const Fixture& s, int entry, testsupport::Process*& app) {
    app = &x.start_orvanta({s.pic.string()}, {{"ORVANTA_TIMING", "1"}});
    auto win = x.wait_window("Orvanta v" ORVANTA_VERSION " \u2014 screenshots", 20.0);
    if (!win || !testsupport::choose_menu_entry(x, *app, *win, testsupport::kEditorMenuX[4],
                                                testsupport::editor_menu_entry_y(entry)))
        return std::nullopt;
    return win;
}

std::string reply_of(const std::string& content) {
    return nlohmann::json{{"choices", {{{"message", {{"content", content}}}}}}}.dump();
}

// The right column's pixels (the AI panel), as text.
std::string panel_pixels(const XSession& x, const std::string& win) {
    const fs::path shot = x.home() / "panel.png";
    if (x.run({"import", "-window", win, shot.string()}, 10.0).status != 0) return {};
    const auto g = x.geometry(win);
    if (!g) return {};
    return x.output({"convert", shot.string(), "-crop", "320x" + std::to_string(g->height - 90) + "+" +
                                                             std::to_string(g->width - 320) + "+90",
                     "-depth", "8", "rgba:-"});
}

// Waits until the panel's pictures stop changing: the program rests and two
// pictures agree. The picture, empty when none settled.
std::string settled_panel(const XSession& x, const testsupport::Process& app, const std::string& win,
                          double timeout_s = 60.0) {
    std::string shown;
    const bool settled = wait_until([&] {
        if (!testsupport::main_window_rests(app)) return false;
        const std::string a = panel_pixels(x, win);
        shown = panel_pixels(x, win);
        return !a.empty() && a == shown;
    }, timeout_s);
    return settled ? shown : std::string();
}

void stop_during_a_slow_answer() {
    XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    // Holds the answer until the program closes the connection.
    testsupport::HoldingService service(reply_of("Late text"));
    const Fixture s = testsupport::write_ai_picture(x, service.base() + "/v1", true);
    auto& app = x.start_orvanta({s.pic.string()}, {{"ORVANTA_TIMING", "1"}});
    auto win = x.wait_window("Orvanta v" ORVANTA_VERSION " \u2014 screenshots", 20.0);
    ASSERT_TRUE(win) << app.stderr_text();
    const std::string before = settled_panel(x, app, *win);
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(testsupport::choose_menu_entry(x, app, *win, testsupport::kEditorMenuX[4],
                                               testsupport::editor_menu_entry_y(0)));
    ASSERT_TRUE(service.wait_for("open 0", std::chrono::seconds(60))) << app.stderr_text();
    // The service may take the request before the panel was drawn once; a
    // user clicks what is shown.
    std::string running;
    ASSERT_TRUE(wait_until([&] {
        running = panel_pixels(x, *win);
        return !running.empty() && running != before;
    }, 30.0)) << "the panel does not show";
    const auto g = x.geometry(*win);
    ASSERT_TRUE(g);
    // Stop: the square button at the panel's bottom right. The spinner no
    // longer turns, so the program comes to rest.
    ASSERT_TRUE(x.click(g->x + g->width - 18 - 19, g->y + g->height - 18 - 19));
    const std::string stopped = settled_panel(x, app, *win, 30.0);
    ASSERT_FALSE(stopped.empty()) << "the panel never rests: Stop was lost";
    ASSERT_NE(stopped, running);
    // The exchange is closed at once, not left to the 120 s limit; a hang guard.
    EXPECT_TRUE(service.wait_for("close 0", std::chrono::seconds(20))) << "the stopped exchange stays open";
    EXPECT_EQ(settled_panel(x, app, *win), stopped);
    EXPECT_EQ(service.most_open(), 1);
    app.kill();
}

// A suggested name renamed as it stands beside a file of that name, or
// typed on first (past 48 characters, where the field once changed kind
// under the caret).
struct NameCase {
    std::string answer;
    bool taken;         // "Quarterly report.png" exists beside the picture
    std::string typed;  // at the end of the field before Rename
    std::string file;   // what the picture is renamed to
    bool pasted = false;  // `typed` comes from the real clipboard with Ctrl+V
};

void suggested_name_renames(const NameCase& c) {
    XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    aitest::FakeService service;
    service.set_default(aitest::Reply(200, reply_of(c.answer)));
    const Fixture s = prepare(x, service, true);
    if (c.taken) std::ofstream(x.home() / "Quarterly report.png") << "other";
    testsupport::Process* started = nullptr;
    const auto win = start_and_choose(x, s, 5, started);
    ASSERT_TRUE(win) << (started ? started->stderr_text() : "");
    testsupport::Process& app = *started;
    std::optional<std::pair<int, int>> rename;
    ASSERT_TRUE(wait_until([&] { return (rename = find_rename_button(x, *win)).has_value(); }, 30.0))
        << app.stderr_text();
    if (!c.typed.empty()) {
        const auto g = x.geometry(*win);
        ASSERT_TRUE(g);
        // The name field spans the panel above the button.
        ASSERT_TRUE(x.click(g->x + g->width - 160, rename->second - 8 - kNameAboveRename));
        ASSERT_TRUE(testsupport::main_window_rests(app));
        ASSERT_TRUE(x.key(*win, "End"));
        if (c.pasted) {
            const fs::path held = x.home() / "held.txt";
            std::ofstream(held) << c.typed;
            // xclip stays behind as the owner until the session ends.
            x.start({"xclip", "-selection", "clipboard", "-i", held.string()});
            ASSERT_TRUE(wait_until([&] { return x.output({"xclip", "-selection", "clipboard", "-o"}) == c.typed; }, 10.0));
            ASSERT_TRUE(x.key(*win, "ctrl+v"));
        } else {
            ASSERT_TRUE(x.type(*win, c.typed));
        }
        ASSERT_TRUE(testsupport::main_window_rests(app));
        ASSERT_TRUE(wait_until([&] { return (rename = find_rename_button(x, *win)).has_value(); }, 30.0));
    }
    ASSERT_TRUE(x.click(rename->first, rename->second));
    const fs::path renamed = x.home() / c.file;
    EXPECT_TRUE(wait_until([&] { return fs::exists(renamed); }, 20.0)) << app.stderr_text() << [&] {
        std::string names = "pictures there:\n";
        for (const fs::path& p : testsupport::files_with_extension(x.home(), ".png")) names += p.filename().string() + "\n";
        return names;
    }();
    EXPECT_FALSE(fs::exists(s.pic));
    if (c.taken) {
        EXPECT_EQ(read_text(x.home() / "Quarterly report.png"), "other");
    }
    EXPECT_TRUE(same_pixels(render_test::read_png(renamed.string()), s.plain));
    app.kill();
}

// Before the first consent, right after AI › Ask a question…: a click on an
// example opens the consent dialog, which stays; its Send sends the example.
void example_sends_after_consent() {
    XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    aitest::FakeService service;
    service.set_default(aitest::Reply(200, reply_of("A gradient.")));
    const Fixture s = prepare(x, service, false);
    testsupport::Process* started = nullptr;
    const auto win = start_and_choose(x, s, 8, started);
    ASSERT_TRUE(win) << (started ? started->stderr_text() : "");
    testsupport::Process& app = *started;
    const auto g = x.geometry(*win);
    ASSERT_TRUE(g);
    std::optional<testsupport::Word> example;
    ASSERT_TRUE(wait_until([&] {
        for (const testsupport::Word& w : testsupport::read_words(x, *win))
            if (w.x > g->width - 320 && w.text.starts_with("show")) example = w;
        return example.has_value();
    }, 30.0)) << testsupport::joined(testsupport::read_words(x, *win));
    ASSERT_TRUE(testsupport::main_window_rests(app));
    ASSERT_TRUE(x.click(g->x + example->x, g->y + example->y));
    std::optional<std::pair<int, int>> send;
    ASSERT_TRUE(wait_until([&] { return (send = find_send_button(x, *win)).has_value(); }, 20.0))
        << "no consent dialog stays up";
    ASSERT_TRUE(x.click(send->first, send->second));
    ASSERT_TRUE(wait_until([&] { return service.seen().size() == 1; }, 30.0)) << app.stderr_text();
    EXPECT_NE(service.seen()[0].body.find("What does this capture show?"), std::string::npos);
    app.kill();
}

// An answer of 9 MiB without breaks (under the client's cap; a service that
// ignores the token budget may send it) leaves the editor responsive: a
// menu opens. The bound is only a hang guard (an editor laying the whole
// answer out for every frame never settled); how long a frame takes with
// that answer is measured in bench/bench_ai_editor.
void long_answer_keeps_menus_responsive() {
    XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    aitest::FakeService service;
    std::string letters(9u << 20, 'a');
    for (std::size_t i = 0; i < letters.size(); ++i) letters[i] = char('a' + i % 26);
    service.set_default(aitest::Reply(200, reply_of(letters)));
    const Fixture s = prepare(x, service, true);
    testsupport::Process* started = nullptr;
    const auto win = start_and_choose(x, s, 0, started);
    ASSERT_TRUE(win) << (started ? started->stderr_text() : "");
    testsupport::Process& app = *started;
    ASSERT_TRUE(wait_until([&] { return service.seen().size() == 1; }, 60.0)) << app.stderr_text();
    ASSERT_FALSE(settled_panel(x, app, *win).empty());
    // The File menu's first entry, before and after a click on its title.
    const int title_x = testsupport::kEditorMenuX[0];
    const auto entry = [&] {
        return x.output({"import", "-window", *win, "-crop",
                         "80x5+" + std::to_string(title_x - 12) + "+" + std::to_string(testsupport::editor_menu_entry_y(0) - 2),
                         "-depth", "8", "rgba:-"});
    };
    ASSERT_EQ(x.run({"xdotool", "mousemove", "--window", *win, std::to_string(title_x), "22"}).status, 0);
    ASSERT_TRUE(testsupport::main_window_rests(app));
    const std::string closed = entry();
    ASSERT_FALSE(closed.empty());
    ASSERT_EQ(x.run({"xdotool", "click", "1"}).status, 0);
    ASSERT_TRUE(wait_until([&] { return entry() != closed; }, 30.0)) << "the menu did not open within 30 s";
    app.kill();
}

void consent_then_masks_saved_and_undone() {
    XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    aitest::FakeService service;
    service.set_default(aitest::Reply(200, nlohmann::json{{"choices", {{{"message", {{"content", kAnswer}}}}}}}.dump()));

    // A plain 1000 x 500 picture, opened as a file.
    Fixture s;
    ASSERT_NO_FATAL_FAILURE(s = prepare(x, service, false));
    auto& app = x.start_orvanta({s.pic.string()}, {{"ORVANTA_TIMING", "1"}});
    auto win = x.wait_window("Orvanta v" ORVANTA_VERSION " \u2014 screenshots", 20.0);
    ASSERT_TRUE(win) << app.stderr_text();
    const int ai_menu = testsupport::kEditorMenuX[4];
    const int redact = testsupport::editor_menu_entry_y(7);

    // Escape is Cancel: nothing is sent, the consent stays unset.
    ASSERT_TRUE(testsupport::choose_menu_entry(x, app, *win, ai_menu, redact)) << app.stderr_text();
    std::optional<std::pair<int, int>> send;
    ASSERT_TRUE(wait_until([&] { return (send = find_send_button(x, *win)).has_value(); }, 20.0));
    ASSERT_TRUE(x.key(*win, "Escape"));
    ASSERT_TRUE(wait_until([&] { return !find_send_button(x, *win); }, 20.0));
    EXPECT_EQ(service.seen().size(), 0u);

    // Send: one request, the masks, the consent written.
    ASSERT_TRUE(testsupport::choose_menu_entry(x, app, *win, ai_menu, redact)) << app.stderr_text();
    ASSERT_TRUE(wait_until([&] { return (send = find_send_button(x, *win)).has_value(); }, 20.0));
    ASSERT_TRUE(x.click(send->first, send->second));
    ASSERT_TRUE(wait_until([&] { return service.seen().size() == 1; }, 30.0)) << app.stderr_text();
    EXPECT_TRUE(wait_until([&] { return nlohmann::json::parse(read_text(s.settings), nullptr, false)["ai_consent"] == true; }, 20.0))
        << read_text(s.settings);

    auto ed = Editor::make(share(s.plain), "pic", LocalDateTime::now(), std::nullopt);
    ASSERT_TRUE(ed->apply_redaction(kAnswer).ok);
    ASSERT_EQ(ed->elements.size(), 1u);
    EXPECT_EQ(ed->elements[0].a, (geom::PointF{98, 48}));
    EXPECT_EQ(ed->elements[0].b, (geom::PointF{302, 77}));
    const Image masked = *render::flatten(ed->render_doc(ui::text_fonts()));
    ASSERT_NE(masked.pixels, s.plain.pixels);
    // Saved over the opened file; the answer may still be on its way at the first save.
    EXPECT_TRUE(wait_until([&] {
        if (!x.key(*win, "ctrl+s")) return false;
        return wait_until([&] { return same_pixels(render_test::read_png(s.pic.string()), masked); }, 2.0);
    }, 30.0)) << app.stderr_text();
    ASSERT_TRUE(x.key(*win, "ctrl+z"));
    ASSERT_TRUE(x.key(*win, "ctrl+s"));
    EXPECT_TRUE(wait_until([&] { return same_pixels(render_test::read_png(s.pic.string()), s.plain); }, 20.0));
    EXPECT_EQ(service.seen().size(), 1u);
    app.kill();
}

// A small tmpfs at `at` (mounting needs root), unmounted on destruction.
struct SmallDisk {
    fs::path at;
    bool mounted = false;
    explicit SmallDisk(fs::path where) : at(std::move(where)) {
        fs::create_directories(at);
        mounted = mount("tmpfs", at.c_str(), "tmpfs", 0, "size=256k") == 0;
    }
    ~SmallDisk() {
        if (mounted) umount2(at.c_str(), MNT_DETACH);
    }
    // Writes a file until the disk takes no more.
    void fill() const {
        std::ofstream out(at / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (out.write(block.data(), std::streamsize(block.size())) && out.flush()) {}
    }
};

void extract_then_copy_and_save_on_a_full_disk() {
    XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    SmallDisk disk(x.home() / "small");
    if (!disk.mounted) GTEST_SKIP() << "mounting a small tmpfs needs root; the copy and save case is left out";
    aitest::FakeService service;
    const std::string answer = "Invoice 42\nTotal 17.50 \u20ac, Gr\u00fc\u00dfe";
    service.set_default(aitest::Reply(200, reply_of(answer)));
    Fixture s = prepare(x, service, true);
    // The picture lies on the small disk, so the save dialog opens there.
    const fs::path pic = disk.at / "pic.png";
    fs::copy_file(s.pic, pic);
    const fs::path earlier = disk.at / "answer.txt";
    std::ofstream(earlier) << "the earlier answer";
    auto& app = x.start_orvanta({pic.string()}, {{"ORVANTA_TIMING", "1"}});
    auto win = x.wait_window("Orvanta v" ORVANTA_VERSION " \u2014 screenshots", 20.0);
    ASSERT_TRUE(win) << app.stderr_text();
    ASSERT_TRUE(testsupport::choose_menu_entry(x, app, *win, testsupport::kEditorMenuX[4],
                                               testsupport::editor_menu_entry_y(0)));
    ASSERT_TRUE(wait_until([&] { return service.seen().size() == 1; }, 60.0)) << app.stderr_text();
    ASSERT_FALSE(settled_panel(x, app, *win).empty());
    const auto g = x.geometry(*win);
    ASSERT_TRUE(g);
    // Copy and Save… lie under the two lines of the answer, at the panel's left.
    const int copy_x = g->width - 291, save_x = g->width - 264, buttons_y = 257;
    const auto icon = [&] {
        const fs::path shot = x.home() / "icon.png";
        if (x.run({"import", "-window", *win, shot.string()}, 10.0).status != 0) return std::string();
        return x.output({"convert", shot.string(), "-crop", "16x16+" + std::to_string(copy_x - 8) + "+" +
                         std::to_string(buttons_y - 8), "-depth", "8", "rgba:-"});
    };
    ASSERT_EQ(x.run({"xdotool", "mousemove", "--window", *win, std::to_string(copy_x), std::to_string(buttons_y)}).status, 0);
    ASSERT_TRUE(testsupport::main_window_rests(app));
    const std::string copy_icon = icon();
    ASSERT_FALSE(copy_icon.empty());

    // Copy: the check mark shows, and goes by itself (no input comes) once
    // 1.5 s passed; the clipboard holds the cleaned answer.
    // A click the program lost is given again. The check mark lasts 1.5 s,
    // less than a window picture may take on a loaded machine: its end shows
    // as the frame the program runs by itself 1.5 s after the click (no
    // input comes), from its frame lines' clock.
    const std::string copied = ai::tasks::postprocess_answer(AiTask::ExtractText, answer);
    const auto now_us = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    const long long clicked_us = now_us();
    bool in_clipboard = false;
    for (int attempt = 0; attempt < 3 && !in_clipboard; ++attempt) {
        ASSERT_EQ(x.run({"xdotool", "click", "1"}).status, 0);
        in_clipboard = wait_until([&] { return x.output({"xclip", "-o", "-selection", "clipboard"}) == copied; }, 20.0);
    }
    ASSERT_TRUE(in_clipboard) << x.output({"xclip", "-o", "-selection", "clipboard"});
    const auto frame_after = [&](long long us) {
        const std::string err = app.stderr_text();
        for (std::size_t at = err.find("root_pass "); at != std::string::npos; at = err.find("root_pass ", at + 1))
            if (std::atoll(err.c_str() + at + 10) >= us) return true;
        return false;
    };
    EXPECT_TRUE(wait_until([&] { return frame_after(clicked_us + 1'500'000); }, 30.0)) << "no repaint for the check mark's end";
    ASSERT_TRUE(wait_until([&] { return icon() == copy_icon; }, 60.0)) << "the check mark stays";
    EXPECT_EQ(x.output({"xclip", "-o", "-selection", "clipboard"}), ai::tasks::postprocess_answer(AiTask::ExtractText, answer));

    // Save… onto the full disk over the earlier answer: the dialog's name is
    // typed, the replacement confirmed; the write fails, the earlier file stays.
    disk.fill();
    ASSERT_TRUE(x.click(g->x + save_x, g->y + buttons_y));
    const auto dialogs = [&] {
        std::vector<std::string> out;
        std::istringstream ids(x.search_windows({"--onlyvisible", "--pid", std::to_string(app.pid())}));
        for (std::string id; std::getline(ids, id);)
            if (const auto d = x.geometry(id); d && d->width > 200 && id != *win && x.window_title(id) != x.window_title(*win))
                out.push_back(id);
        return out;
    };
    std::vector<std::string> open;
    ASSERT_TRUE(wait_until([&] { return !(open = dialogs()).empty(); }, 60.0)) << "no save dialog";
    x.key(open.front(), "ctrl+a");
    x.type(open.front(), "answer.txt");
    x.key(open.front(), "Return");
    // GTK asks before replacing a file: Replace is its default answer.
    EXPECT_TRUE(wait_until([&] {
        open = dialogs();
        if (open.empty()) return true;
        x.key(open.back(), "Return");
        return false;
    }, 60.0));
    EXPECT_TRUE(wait_until([&] {
        return testsupport::joined(testsupport::read_words(x, *win)).find("cannot save the answer") != std::string::npos;
    }, 60.0)) << testsupport::joined(testsupport::read_words(x, *win));
    EXPECT_EQ(read_text(earlier), "the earlier answer");
    std::vector<std::string> left;
    for (const auto& f : fs::directory_iterator(disk.at)) left.push_back(f.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"answer.txt", "filler", "pic.png"}));
    app.kill();
}

// Four lines of the secret on white, 48 and 28 pixels high, twice, in a
// 600 x 400 picture framed by the one magenta pixel the screen search looks for.
struct SecretPicture {
    Image picture{600, 400};
    std::array<render::EffectRect, 4> ink;  // each line's dark pixels
    std::array<float, 4> px{48, 28, 48, 28};
};
SecretPicture secret_picture() {
    SecretPicture s;
    std::fill(s.picture.pixels.begin(), s.picture.pixels.end(), 255);
    std::vector<Element> lines;
    for (int i = 0; i < 4; ++i) {
        Style st;
        st.line = {0, 0, 0, 255};
        st.thickness = 0;
        st.font_pt = s.px[i] * 72.f / 96.f;
        lines.push_back(render_test::make(shape::Text{render_test::kSecret}, {0, 100.f * i}, {600, 100.f * i + 100}, st));
    }
    s.picture = *render_test::flatten(s.picture, lines);
    for (int i = 0; i < 4; ++i) {
        render::EffectRect r{INT32_MAX, INT32_MAX, -1, -1};
        for (int y = 100 * i; y < 100 * i + 100; ++y)
            for (int xx = 0; xx < 600; ++xx)
                if (s.picture.row(std::uint32_t(y))[xx * 4] < 128)
                    r.x0 = std::min(r.x0, xx), r.y0 = std::min(r.y0, y), r.x1 = std::max(r.x1, xx + 1), r.y1 = std::max(r.y1, y + 1);
        s.ink[std::size_t(i)] = r;
    }
    for (std::uint32_t y = 0; y < 400; ++y)
        for (std::uint32_t xx = 0; xx < 600; ++xx)
            if (y == 0 || y == 399 || xx == 0 || xx == 599) {
                std::uint8_t* p = s.picture.row(y) + xx * 4;
                p[0] = 255, p[1] = 0, p[2] = 255, p[3] = 255;
            }
    return s;
}

// The service masks the first two lines (boxes tight around the letters);
// Hide boxes as tall as the text's size, drawn with the tool as it starts,
// cover the other two. OCR reads nothing of any line in the saved file.
void masks_and_hide_boxes_leave_nothing_to_read() {
    XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    const SecretPicture sp = secret_picture();
    std::string regions;
    for (int i = 0; i < 2; ++i) {
        const render::EffectRect& r = sp.ink[std::size_t(i)];
        char box[160];
        std::snprintf(box, sizeof box, R"(%s{"x":%.5f,"y":%.5f,"w":%.5f,"h":%.5f,"kind":"card"})", i ? "," : "",
                      r.x0 / 600.0, r.y0 / 400.0, r.width() / 600.0, r.height() / 400.0);
        regions += box;
    }
    aitest::FakeService service;
    service.set_default(aitest::Reply(200, reply_of(R"({"regions":[)" + regions + "]}")));
    Fixture s = prepare(x, service, true);
    ASSERT_TRUE(render_test::write_png(s.pic.string(), sp.picture));
    const std::string plain = render_test::ocr_text(sp.picture);
    ASSERT_TRUE(render_test::shows_secret(plain)) << plain;

    auto& app = x.start_orvanta({s.pic.string()}, {{"ORVANTA_TIMING", "1"}});
    auto win = x.wait_window("Orvanta v" ORVANTA_VERSION " \u2014 screenshots", 20.0);
    ASSERT_TRUE(win) << app.stderr_text();
    ASSERT_TRUE(testsupport::choose_menu_entry(x, app, *win, testsupport::kEditorMenuX[4],
                                               testsupport::editor_menu_entry_y(7)));
    ASSERT_TRUE(wait_until([&] { return service.seen().size() == 1; }, 60.0)) << app.stderr_text();
    ASSERT_TRUE(testsupport::main_window_rests(app));

    // Where the picture is shown, once the panel took its place.
    const auto shown = testsupport::resting_framed_picture(x, x.home() / "screen.png");
    ASSERT_TRUE(shown) << "picture not found";
    const int left = shown->x, top = shown->y, width = shown->width;
    const float scale = float(width) / 600.f;
    const auto at = [&](float v, int origin) { return std::to_string(origin + int(std::lround(v * scale))); };
    ASSERT_TRUE(x.key(*win, "o"));  // the Hide tool
    for (int i = 2; i < 4; ++i) {
        const render::EffectRect& r = sp.ink[std::size_t(i)];
        const float cy = float(r.y0 + r.y1) / 2, half = sp.px[std::size_t(i)] / 2;
        const std::size_t frames = testsupport::main_window_frames(app);
        ASSERT_EQ(x.run({"xdotool", "mousemove", "--sync", at(float(r.x0 - 4), left), at(cy - half, top), "mousedown", "1",
                         "mousemove", at(float(r.x0 + r.x1) / 2, left), at(cy, top), "mousemove",
                         at(float(r.x1 + 4), left), at(cy + half, top), "mouseup", "1"})
                      .status,
                  0);
        ASSERT_TRUE(wait_until([&] { return testsupport::main_window_frames(app) >= frames + 2; }, 20.0));
    }
    // Every line covered, none left as it was; the answer may still be on
    // its way at the first save.
    const auto all_covered = [&](const Image& saved) {
        for (const render::EffectRect& r : sp.ink) {
            bool changed = false;
            for (int y = r.y0; y < r.y1 && !changed; ++y)
                changed = std::memcmp(saved.row(std::uint32_t(y)) + r.x0 * 4,
                                      sp.picture.row(std::uint32_t(y)) + r.x0 * 4, std::size_t(r.width()) * 4) != 0;
            if (!changed) return false;
        }
        return true;
    };
    std::optional<Image> saved;
    EXPECT_TRUE(wait_until([&] {
        const auto before = fs::last_write_time(s.pic);
        if (!x.key(*win, "ctrl+s")) return false;
        if (!wait_until([&] { return fs::last_write_time(s.pic) != before; }, 5.0)) return false;
        saved = render_test::read_png(s.pic.string());
        return saved && all_covered(*saved);
    }, 60.0)) << app.stderr_text();
    ASSERT_TRUE(saved);
    const std::string read = render_test::ocr_text(*saved);
    EXPECT_FALSE(render_test::shows_secret(read)) << "read: " << read;
    app.kill();
}

}  // namespace

TEST(AiE2E, MasksAndHideBoxesLeaveNothingToRead) { masks_and_hide_boxes_leave_nothing_to_read(); }

TEST(AiE2E, ExtractCopyAndSaveOntoAFullDisk) { extract_then_copy_and_save_on_a_full_disk(); }

// One after the other in one test: three programs with their X servers side
// by side starve each other's frames on a loaded machine.
TEST(AiE2E, ConsentMasksStopAndRename) {
    {
        SCOPED_TRACE("consent, then masks saved and undone");
        consent_then_masks_saved_and_undone();
    }
    {
        SCOPED_TRACE("Stop during a slow answer");
        stop_during_a_slow_answer();
    }
    {
        SCOPED_TRACE("a suggested name beside a taken name");
        suggested_name_renames({"```\n\"Quarterly report.png\"\n```", true, "", "Quarterly report (2).png"});
    }
}

// One after the other, as above.
TEST(AiE2E, PanelNameExamplesAndLongAnswer) {
    {
        SCOPED_TRACE("a suggested name typed on past 48 characters");
        const std::string typed = " abcdefghijklmnopqrstuvwxyz0123456789ZZZZ";
        suggested_name_renames({"Quarterly report", false, typed, "Quarterly report" + typed + ".png"});
    }
    {
        SCOPED_TRACE("a suggested name pasted on");
        suggested_name_renames({"Quarterly report", false, " final", "Quarterly report final.png", true});
    }
    {
        SCOPED_TRACE("an example clicked before consent");
        example_sends_after_consent();
    }
    {
        SCOPED_TRACE("an answer of 9 MiB without breaks");
        long_answer_keeps_menus_responsive();
    }
}
