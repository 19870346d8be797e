// The GTK file chooser end to end on a private Xvfb with openbox and no
// session bus: the App's Save As through the real save port, a name typed
// into the dialog and the file written by the real delivery worker, read back
// by PIL; Escape cancels; and while the tray's thread runs GTK's main loop,
// command 8's dialog runs there and opens the typed file in the editor.

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "app/app.h"
#include "deliver/deliver.h"
#include "i18n/i18n.h"
#include "output/image_codec.h"
#include "support/child_case.h"
#include "support/picture.h"
#include "support/settings_env.h"
#include "support/x_session.h"
#include "tray/tray.h"

namespace {

namespace fs = std::filesystem;
using testsupport::wait_until;
using testsupport::XSession;

// Each pixel tells where it is: (x*4, y*5, x^y, 255).
Image pattern(std::uint32_t w, std::uint32_t h) {
    return testsupport::picture(w, h, [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        p[0] = std::uint8_t(x * 4), p[1] = std::uint8_t(y * 5), p[2] = std::uint8_t(x ^ y), p[3] = 255;
    });
}

// PIL's word on a file: "W H ok" when it holds the pattern exactly.
std::string pil_check(const XSession& x, const fs::path& file) {
    return x.output({"/usr/bin/python3", "-c",
                     "import sys; from PIL import Image\n"
                     "im = Image.open(sys.argv[1]).convert('RGBA'); w, h = im.size\n"
                     "good = all(im.getpixel((x, y)) == ((x * 4) % 256, (y * 5) % 256, (x ^ y) % 256, 255)"
                     " for y in range(h) for x in range(w))\n"
                     "print(w, h, 'ok' if good else 'differs')",
                     file.string()},
                    30.0);
}

// The process as a program of that session sees it: its display, its home,
// no session bus (so the portal is not there) and no accessibility bus.
void enter_session(const XSession& x) {
    for (const auto& [k, v] : x.env())
        if (k == "DISPLAY" || k == "HOME" || k.rfind("XDG_", 0) == 0) setenv(k.c_str(), v.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (x.home() / "no-bus").string()).c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
}

// The App with the real delivery worker and the real dialog ports.
struct DialogApp {
    std::vector<gui::ViewportCommand> sent;
    std::shared_ptr<AppShared> shared = std::make_shared<AppShared>();
    std::shared_ptr<deliver::DeliverLink> link = std::make_shared<deliver::DeliverLink>();
    std::unique_ptr<App> app;

    explicit DialogApp(const fs::path& output_dir) {
        EXPECT_TRUE(deliver::start_worker(*link, app::delivery_answers(shared)));
        AppParts parts;
        parts.shared = shared;
        parts.deliver_link = link;
        parts.settings = Settings::make_default();
        parts.settings.output_dir = output_dir;
        parts.settings.copy_to_clipboard = false;
        parts.ports.send = [this](gui::ViewportCommand c) { sent.push_back(std::move(c)); };
        parts.ports.info = [] { return gui::ViewportInfo{}; };
        parts.ports.time = [] { return 1.0; };
        const AppPorts desktop = AppPorts::gui_ports();
        parts.ports.open_dialog = desktop.open_dialog;
        parts.ports.save_dialog = desktop.save_dialog;
        app = std::make_unique<App>(std::move(parts));
    }
    ~DialogApp() { app->on_exit(); }
};

// The dialog this process shows: a visible window of its own. (GTK names it
// in compound text in the C locale, which xdotool cannot match by name.)
std::optional<std::string> find_dialog(const XSession& x) {
    const std::string ids = x.search_windows({"--onlyvisible", "--pid", std::to_string(getpid())});
    std::istringstream lines(ids);
    for (std::string id; std::getline(lines, id);)
        if (auto g = x.geometry(id); g && g->width > 200) return id;
    return std::nullopt;
}

// Answers the dialog from another thread, as a user would: the keys, the
// text, the closing keys, each after the window has the focus. Keys that
// come while GTK still sets the dialog up can be lost, and the dialog then
// stays open: the answer is given again until it closes.
// Puts `text` into the focused field at once, through the clipboard: typed
// key by key into GTK's location field, the keys that come while its
// completion popup opens are lost. True once the field has taken the text.
bool paste(const XSession& x, const std::string& win, const std::string& text) {
    const fs::path file = x.home() / "paste.txt";
    write_bytes(file, text);
    // Two answers: the read-back below that shows the clipboard is ours, then the field's.
    auto owner = testsupport::start_process(
        {"xclip", "-quiet", "-loops", "2", "-selection", "clipboard", "-i", file.string()}, x.env(),
        x.home() / "xclip.out", x.home() / "xclip.err");
    if (!wait_until([&] { return x.run({"xclip", "-selection", "clipboard", "-o"}, 5).out == text; }, 10.0))
        return false;
    x.key(win, "ctrl+v");
    return owner->wait(10).has_value();
}

enum class Entry { Typed, Pasted };

std::thread answer_dialog(const XSession& x, std::vector<std::string> keys, std::string typed,
                          std::vector<std::string> after, Entry entry = Entry::Typed) {
    return std::thread([&x, keys, typed, after, entry] {
        std::optional<std::string> win;
        if (!wait_until([&] { return (win = find_dialog(x)).has_value(); }, 30.0)) return;
        for (int attempt = 0; attempt < 4; ++attempt) {
            for (const auto& k : keys) x.key(*win, k);
            if (!typed.empty() && entry == Entry::Typed) x.type(*win, typed);
            if (!typed.empty() && entry == Entry::Pasted && !paste(x, *win, typed)) continue;
            for (const auto& k : after) x.key(*win, k);
            if (wait_until([&] { return !find_dialog(x); }, 5.0)) return;
        }
    });
}

TEST(GtkDialogE2E, SaveAsWritesTheTypedNameAndEscapeCancels) {
    XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    enter_session(x);
    const fs::path shots = x.home() / "shots";
    fs::create_directories(shots);
    DialogApp d(shots);
    d.app->replace_screen_with_editor(Editor::make(share(pattern(64, 48)), "doc", LocalDateTime::now(), std::nullopt));
    const std::string title = i18n::tr("app.dialog.save_capture");

    // No extension typed: the setting's format (PNG) is added.
    auto user = answer_dialog(x, {"ctrl+a"}, "report", {"Return"});
    d.app->editors.save(SaveMode::SaveAs);
    user.join();
    EXPECT_FALSE(d.app->notice.has_value()) << *d.app->notice;
    const fs::path written = shots / "report.png";
    ASSERT_TRUE(wait_until([&] { return fs::exists(written); }, 20.0));
    EXPECT_TRUE(wait_until([&] { return pil_check(x, written) == "64 48 ok"; }, 10.0)) << pil_check(x, written);

    user = answer_dialog(x, {}, "", {"Escape"});
    d.app->editors.save(SaveMode::SaveAs);
    user.join();
    EXPECT_FALSE(d.app->notice.has_value()) << *d.app->notice;
    EXPECT_EQ(d.app->editors.shown()->saves_pending, 1u);  // only the first save was handed over
    EXPECT_TRUE(x.find_windows(title).empty());  // the dialog is gone
}

// The tray thread never ends: the case runs in a child process that leaves
// before its X server goes.
TEST(GtkDialogE2E, WhileTheTrayRunsGtkTheOpenDialogRunsOnItsThread) {
    if (!testsupport::run_case_in_child()) return;
    XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    enter_session(x);
    const fs::path picture = x.home() / "in" / "holiday.png";
    fs::create_directories(picture.parent_path());
    auto png = output::encode_image(pattern(30, 20), OutputFormat::Png);
    ASSERT_TRUE(png);
    write_bytes(picture, std::string(png->begin(), png->end()));
    DialogApp d(x.home() / "shots");
    tray::Options quick;
    quick.show_grace = std::chrono::milliseconds(60000);
    ASSERT_TRUE(tray::start(app::tray_ports(d.shared), quick));
    ASSERT_EQ(tray::runs_gtk_loop(std::chrono::seconds(20)), std::optional<bool>(true));

    // GTK's location field takes the whole path.
    auto user = answer_dialog(x, {"ctrl+l", "ctrl+a"}, picture.string(), {"Return"}, Entry::Pasted);
    d.app->run_command(Command::OpenFile);
    user.join();
    ASSERT_TRUE(d.app->open_requests.reading) << d.app->notice.value_or("");
    ASSERT_TRUE(wait_until(
        [&] {
            d.app->handle_events();
            return d.app->editors.shown() != nullptr;
        },
        20.0))
        << d.app->notice.value_or("");
    EXPECT_EQ(d.app->editors.shown()->title, "holiday");
    EXPECT_EQ(d.app->editors.shown()->image->width, 30u);
    testsupport::end_child_case();
}

}  // namespace
