// End to end with the real program on a fresh home: the predecessor's
// settings file and autostart entry as they are at the end of the first
// start (migration, settings load, first-run save and autostart).

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <optional>

#include "core/os_error.h"
#include "settings/autostart.h"
#include "settings/settings.h"
#include "support/settings_env.h"
#include "support/process.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* k_old_pictures = "P\xc3\xa9lmot";  // NFC
constexpr const char* k_title = "Orvanta v" ORVANTA_VERSION " \u2014 screenshots";
constexpr const char* k_entry_on = "[Desktop Entry]\nType=Application\nName=Pelmot\nExec=pelmot\n";
constexpr const char* k_entry_off = "[Desktop Entry]\nType=Application\nName=Pelmot\nExec=pelmot\nHidden=true\n";

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (auto p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
    return s;
}

// The five lines the program writes for the binary under test.
std::string entry_for_binary() {
    char real[PATH_MAX];
    if (!::realpath(ORVANTA_BINARY, real)) return "realpath failed";
    auto exec = Autostart::quote_exec(real);
    if (!exec) return "cannot quote";
    return "[Desktop Entry]\nType=Application\nName=Orvanta\nExec=" + *exec + "\nX-GNOME-Autostart-enabled=true\n";
}

// settings.json as the first-run save writes it: the defaults changed by
// `edit`, marked initialised.
std::string first_run_save(const std::function<void(Settings&)>& edit) {
    Settings s = Settings::make_default();
    edit(s);
    s.autostart_initialized = true;
    return settings::to_json_text(s);
}

struct Case {
    const char* name;
    // The predecessor's settings.json; "{pictures}" stands for the pictures folder.
    std::string old_settings;
    std::optional<std::string> old_entry;
    // What settings.json must hold at the end, given the pictures folder.
    std::function<std::string(const fs::path& pictures)> expected;
    bool backup;      // settings.json.bak holds the predecessor's bytes
    bool autostart;   // orvanta.desktop present
    std::string err;  // standard error, exactly; "{settings}" stands for settings.json
};

TEST(MigrationE2E, FirstStartTakesOverThePredecessor) {
    const Case cases[] = {
        {"output_dir rewritten, switched-on entry taken over",
         "{\"theme\": \"Light\", \"output_dir\": \"{pictures}/" + std::string(k_old_pictures) +
             "/\", \"fullscreen_hotkey\": \"Ctrl + Shift + F\",\n \"capture_delay_ms\": 100, \"zz_unknown\": 1}",
         k_entry_on,
         [](const fs::path& pictures) {
             return first_run_save([&](Settings& s) {
                 s.theme = Theme::Light;
                 s.output_dir = pictures / "Orvanta";
                 s.all_screens_hotkey = "Ctrl + Shift + F";  // version-0 upgrade
                 s.capture_delay_ms = 0;
             });
         },
         false, true, ""},
        {"not JSON, switched-off entry dropped", "theme = light\n", k_entry_off,
         [](const fs::path& pictures) {
             return first_run_save([&](Settings& s) { s.output_dir = pictures / "Orvanta"; });
         },
         true, false,
         "Orvanta : {settings} could not be used; the defaults apply (the file is kept as settings.json.bak).\n"},
        // Already set up by the predecessor: no first-run save, so the file
        // keeps the migration's own text and the entry is the migration's.
        {"initialised predecessor keeps the rewritten text",
         "{\"version\": 2, \"theme\": \"Dark\", \"output_dir\": \"{pictures}//" + std::string(k_old_pictures) +
             "/.\", \"autostart_initialized\": true}",
         k_entry_on,
         [](const fs::path& pictures) {
             return "{\n  \"autostart_initialized\": true,\n  \"output_dir\": \"" + (pictures / "Orvanta").string() +
                    "\",\n  \"theme\": \"Dark\",\n  \"version\": 2\n}";
         },
         false, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::XSession x;
        ASSERT_TRUE(x.ok()) << x.error();
        const fs::path pictures = x.home() / "Pictures";
        const fs::path cfg = x.config_home();
        const std::string old_bytes = replace_all(c.old_settings, "{pictures}", pictures.string());
        write_bytes(cfg / "Pelmot" / "settings.json", old_bytes);
        if (c.old_entry) write_bytes(cfg / "autostart" / "pelmot.desktop", *c.old_entry);
        const fs::path settings_file = cfg / "Orvanta" / "settings.json";

        auto& app = x.start_orvanta({});
        EXPECT_TRUE(x.wait_window(k_title, 20.0)) << app.stderr_text();
        EXPECT_TRUE(testsupport::wait_until([&] { return fs::exists(settings_file); }, 10.0));
        app.kill();

        EXPECT_EQ(read_bytes(settings_file), c.expected(pictures));
        // An independent reader agrees on the two values this start is about.
        const auto py = x.run({"/usr/bin/python3", "-c",
                               "import json,sys; d=json.load(open(sys.argv[1],encoding='utf-8'));"
                               "print(d['output_dir']); print(d['autostart_initialized'])",
                               settings_file.string()});
        EXPECT_EQ(py.out, (pictures / "Orvanta").string() + "\nTrue\n") << py.err;

        if (c.backup) EXPECT_EQ(read_bytes(cfg / "Orvanta" / "settings.json.bak"), old_bytes);
        else EXPECT_FALSE(fs::exists(cfg / "Orvanta" / "settings.json.bak"));
        EXPECT_EQ(read_bytes(cfg / "Pelmot" / "settings.json"), old_bytes);  // left in place
        EXPECT_FALSE(fs::exists(cfg / "Orvanta" / "settings.json.tmp"));

        const fs::path entry = cfg / "autostart" / "orvanta.desktop";
        if (c.autostart) EXPECT_EQ(read_bytes(entry), entry_for_binary());
        else EXPECT_FALSE(fs::exists(entry));
        EXPECT_FALSE(fs::exists(cfg / "autostart" / "pelmot.desktop"));
        EXPECT_EQ(app.stderr_text(), replace_all(c.err, "{settings}", settings_file.string()));
    }
}

// Both steps fail, each with its one line, and the program still opens its
// window: the settings folder's name is taken by a file, and the binary runs
// from a path with a line feed, which no Exec line can name. Without its
// settings folder the instance cannot keep its files either, and says so.
TEST(MigrationE2E, FailuresPrintTheirLinesAndTheStartGoesOn) {
    testsupport::XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    const fs::path cfg = x.config_home();
    write_bytes(cfg / "Orvanta", "not a folder");
    write_bytes(cfg / "Pelmot" / "settings.json", "{}");
    write_bytes(cfg / "autostart" / "pelmot.desktop", k_entry_on);
    const fs::path bin = x.home() / "odd\nfolder" / "orvanta";
    fs::create_directories(bin.parent_path());
    std::error_code ec;
    fs::create_hard_link(ORVANTA_BINARY, bin, ec);
    if (ec) fs::copy_file(ORVANTA_BINARY, bin, ec);
    ASSERT_FALSE(ec) << ec.message();

    auto& app = x.start({bin.string()});
    EXPECT_TRUE(x.wait_window(k_title, 20.0)) << app.stderr_text();
    // The window can be mapped before the instance server, started last,
    // has said why it cannot run.
    EXPECT_TRUE(testsupport::wait_until(
        [&] { return app.stderr_text().find("instance unique") != std::string::npos; }, 20.0))
        << app.stderr_text();
    app.kill();

    EXPECT_EQ(app.stderr_text(),
              "Orvanta : verrou d'instance inutilisable (" + (cfg / "Orvanta").string() + ": " +
                  core::system_error_text(ENOTDIR) + ").\n"
              "Orvanta : r\xc3\xa9glages de P\xc3\xa9lmot non repris (Not a directory)\n"
              "Orvanta : d\xc3\xa9marrage avec la session non repris (line break in the path)\n"
              "Orvanta : settings.json could not be written; it is tried again later.\n"
              "Orvanta : instance unique indisponible (folder " + (cfg / "Orvanta").string() + ": Not a directory).\n"
              // The exit's last try cannot write it either.
              "Orvanta : r\xc3\xa9glages non \xc3\xa9" "crits dans settings.json ; la modification est perdue.\n");
    EXPECT_EQ(read_bytes(cfg / "Orvanta"), "not a folder");
    EXPECT_EQ(read_bytes(cfg / "autostart" / "pelmot.desktop"), k_entry_on);  // kept for the next start
    EXPECT_FALSE(fs::exists(cfg / "autostart" / "orvanta.desktop"));
}

}  // namespace
