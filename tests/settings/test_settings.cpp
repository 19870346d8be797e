// settings.json: exact text, repair with back-up, upgrades, safe writing.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "settings/settings.h"
#include "support/settings_env.h"

namespace fs = std::filesystem;

namespace {

class SettingsFile : public ::testing::Test {
protected:
    TempHome home;
    fs::path file() const { return home.config / "Orvanta" / "settings.json"; }
    fs::path bak() const { return home.config / "Orvanta" / "settings.json.bak"; }
    void put(const std::string& text) { write_bytes(file(), text); }
};

const char* k_expected_text = R"({
  "version": 2,
  "theme": "Dark",
  "language": "en",
  "region_hotkey": "PrintScreen",
  "window_hotkey": "Alt + PrintScreen",
  "screen_hotkey": "Ctrl + PrintScreen",
  "all_screens_hotkey": "Ctrl + Shift + PrintScreen",
  "last_region_hotkey": "Shift + PrintScreen",
  "hotkeys_enabled": true,
  "copy_to_clipboard": true,
  "open_viewer_after": true,
  "capture_mouse": true,
  "start_hidden": false,
  "capture_delay_ms": 0,
  "zoomer": true,
  "output_dir": "/home/u/Pictures/Orvanta",
  "filename_pattern": "${capturetime:d\"yyyy-MM-dd HH_mm_ss\"}-${title}",
  "format": "Png",
  "jpeg_quality": 80,
  "next_number": 1,
  "last_region": [
    -1920,
    20,
    640,
    480
  ],
  "last_saved": null,
  "ai_provider": "OpenAi",
  "ai_base_url": ")" ORVANTA_AI_DEFAULT_URL R"(",
  "ai_model": "gpt-4.1-mini",
  "ai_consent": false,
  "autostart_initialized": false,
  "update_ignored_version": null
})";

TEST_F(SettingsFile, WritesTheExactTextAndReadsItBack) {
    write_bytes(home.config / "user-dirs.dirs", "XDG_PICTURES_DIR=\"/home/u/Pictures\"\n");
    Settings s = Settings::make_default();
    s.last_region = Rect32{-1920, 20, 640, 480};
    ASSERT_TRUE(Settings::save(s));
    EXPECT_EQ(read_bytes(file()), k_expected_text);
    EXPECT_FALSE(fs::exists(file().string() + ".tmp"));
    EXPECT_EQ(Settings::load(), s);

    // Escapes and every optional filled survive the round trip.
    s.language = "fr\"\\\n\t\x01é";
    s.last_saved = "/tmp/a b.png";
    s.update_ignored_version = "1.2";
    s.ai_provider = AiProvider::OllamaLocal;
    s.format = OutputFormat::Tiff;
    s.capture_delay_ms = k_max_capture_delay_ms;
    s.ai_model = std::string("first\nsecond\0third", 18) + std::string(600, 'm');  // kept whole
    ASSERT_TRUE(Settings::save(s));
    EXPECT_NE(read_bytes(file()).find(R"("language": "fr\"\\\n\t\u0001é")"), std::string::npos);
    EXPECT_EQ(Settings::load(), s);
}

TEST_F(SettingsFile, MissingFileGivesDefaultsAndWritesNothing) {
    EXPECT_EQ(Settings::load(), Settings::make_default());
    EXPECT_FALSE(fs::exists(file().parent_path()));
}

// Each text is unusable: copied byte for byte to .bak, defaults used, the
// file itself left alone.
TEST_F(SettingsFile, UnusableFilesAreBackedUpAndDefaultsUsed) {
    const std::string cases[] = {
        "",
        "x",
        "42",
        "[1, 2]",
        "null",
        "{\"version\": 2, \"theme\": \"Da",          // truncated
        "{\"language\": \"fr\xff\"}",                 // not UTF-8
        "{\"language\": \"\xc3\"}",                   // cut UTF-8 sequence
        "{\"theme\": \"dark\"}",
        "{\"jpeg_quality\": 300}",
        "{\"jpeg_quality\": 80.5}",
        "{\"jpeg_quality\": 80.0}",
        "{\"jpeg_quality\": 8e1}",
        "{\"jpeg_quality\": -1}",
        "{\"language\": null}",
        "{\"hotkeys_enabled\": \"true\"}",
        "{\"last_region\": [1, 2, 3]}",
        "{\"last_region\": [1, 2, 3, 2147483648]}",
        "{\"last_region\": [1, 2, 3, 4.0]}",
        "{\"last_region\": {\"x\": 1}}",
        "{\"version\": 4294967296}",
        "{\"version\": -1}",
        "{\"format\": \"png\"}",
        "{\"last_saved\": 5}",
        "{\"next_number\": 1, \"next_number\": \"2\"}",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        fs::remove(bak());
        put(text);
        EXPECT_EQ(Settings::load(), Settings::make_default());
        EXPECT_EQ(read_bytes(bak()), text);
        EXPECT_EQ(read_bytes(file()), text);
    }
}

TEST_F(SettingsFile, UsableFilesAndUpgrades) {
    write_bytes(home.config / "user-dirs.dirs",
                "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    const fs::path pics = home.root / "Bilder" / "Orvanta";
    struct Case {
        std::string text;
        void (*expect)(Settings&, const fs::path& pics);
    };
    const Case cases[] = {
        {R"({"version": 2, "last_saved": null, "last_region": [-1920, 0, 800, 600]})",
         [](Settings& s, const fs::path&) { s.last_region = Rect32{-1920, 0, 800, 600}; }},
        {R"({"version": 2, "ai_provider": "ollama"})", [](Settings& s, const fs::path&) { s.ai_provider = AiProvider::OllamaLocal; }},
        {R"({"version": 2, "jpeg_quality": 10, "jpeg_quality": 90, "fullscreen_hotkey": "F1", "x": [{}]})",
         [](Settings& s, const fs::path&) { s.jpeg_quality = 90; }},
        {R"({"version": 7, "open_viewer_after": false, "capture_delay_ms": 100})",
         [](Settings& s, const fs::path&) { s.version = 7, s.open_viewer_after = false, s.capture_delay_ms = 100; }},
        {R"({"version": 1, "open_viewer_after": false, "capture_delay_ms": 100})",
         [](Settings& s, const fs::path&) { s.capture_delay_ms = 100; }},
        // No version: a predecessor file.
        {R"({"open_viewer_after": false, "capture_delay_ms": 100, "fullscreen_hotkey": "Super + F", "output_dir": ""})",
         [](Settings& s, const fs::path&) { s.all_screens_hotkey = "Super + F"; }},
        {R"({"version": 0, "fullscreen_hotkey": "Ctrl + PrintScreen", "capture_delay_ms": 250, "output_dir": "HOME//Desktop/./"})",
         [](Settings& s, const fs::path&) { s.capture_delay_ms = 250; }},
        {R"({"version": 0, "fullscreen_hotkey": "  ", "output_dir": "HOME/Desktop/../Desktop"})",
         [](Settings& s, const fs::path& p) { s.output_dir = p.parent_path().parent_path() / "Desktop/../Desktop"; }},
        {R"({"version": 2, "output_dir": ""})", [](Settings& s, const fs::path&) { s.output_dir = ""; }},
        // Delays are clamped at one hour: from 2^63 on they would turn negative and mean none.
        {R"({"version": 2, "capture_delay_ms": 3600000})", [](Settings& s, const fs::path&) { s.capture_delay_ms = 3600000; }},
        {R"({"version": 2, "capture_delay_ms": 3600001})", [](Settings& s, const fs::path&) { s.capture_delay_ms = 3600000; }},
        {R"({"version": 2, "capture_delay_ms": 9223372036854775808})",
         [](Settings& s, const fs::path&) { s.capture_delay_ms = 3600000; }},
        {R"({"version": 2, "capture_delay_ms": 18446744073709551615})",
         [](Settings& s, const fs::path&) { s.capture_delay_ms = 3600000; }},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        for (auto at = text.find("HOME"); at != std::string::npos; at = text.find("HOME"))
            text.replace(at, 4, home.root.string());
        SCOPED_TRACE(text);
        put(text);
        Settings want = Settings::make_default();
        ASSERT_EQ(want.output_dir, pics);
        c.expect(want, pics);
        EXPECT_EQ(Settings::load(), want);
        EXPECT_FALSE(fs::exists(bak()));
        EXPECT_EQ(read_bytes(file()), text);  // reading never writes
    }
    // The extra key is dropped and the alias written by its own name.
    put(R"({"version": 2, "ai_provider": "Ollama", "fullscreen_hotkey": "F1"})");
    ASSERT_TRUE(Settings::save(Settings::load()));
    std::string saved = read_bytes(file());
    EXPECT_NE(saved.find("\"ai_provider\": \"OllamaLocal\""), std::string::npos);
    EXPECT_EQ(saved.find("fullscreen_hotkey"), std::string::npos);
}

TEST_F(SettingsFile, FoldersAndPictures) {
    struct Case {
        std::string dirs;  // user-dirs.dirs, "-" for none
        std::string want;  // relative to HOME unless absolute
    };
    const Case cases[] = {
        {"-", "Pictures"},
        {"XDG_PICTURES_DIR=\"$HOME/Pics\"\n", "Pics"},
        {"# comment\n  XDG_PICTURES_DIR = \"/srv/p q\"  \n", "/srv/p q"},
        {"XDG_PICTURES_DIR=\"$HOME/a\\\"b\"", "a\"b"},
        {"XDG_PICTURES_DIR=relative\n", "Pictures"},
        {"XDG_PICTURES_DIR=\"$HOMEx/a\"\n", "Pictures"},
        {"XDG_PICTURES_DIR=\"/a\"\nXDG_PICTURES_DIR=\"/b\"\n", "/b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dirs);
        fs::remove(home.config / "user-dirs.dirs");
        if (c.dirs != "-") write_bytes(home.config / "user-dirs.dirs", c.dirs);
        fs::path want = c.want[0] == '/' ? fs::path(c.want) : home.root / c.want;
        EXPECT_EQ(Settings::pictures_dir(), want);
    }
    EXPECT_EQ(Settings::path(), home.config / "Orvanta" / "settings.json");
    setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
    EXPECT_EQ(Settings::path(), home.root / ".config" / "Orvanta" / "settings.json");
    setenv("XDG_CONFIG_HOME", "", 1);
    EXPECT_EQ(Settings::path(), home.root / ".config" / "Orvanta" / "settings.json");

    EXPECT_TRUE(settings::same_path("/a//b/./c/", "/a/b/c"));
    EXPECT_FALSE(settings::same_path("/a/b/../c", "/a/c"));
    EXPECT_FALSE(settings::same_path("a/b", "/a/b"));
}

// One AI field that does not fit (a provider of another version, a wrong
// type) takes its default alone: the rest of the file is kept, the file is
// copied aside and the user told once, even across the two loads of a start.
TEST_F(SettingsFile, ABadAiFieldTakesItsDefaultAloneAndIsToldOnce) {
    const std::string rest = R"("version": 2, "theme": "Light", "output_dir": "/srv/shots", "jpeg_quality": 42, )"
                             R"("ai_model": "m-1", "ai_base_url": "http://127.0.0.1:9/v1", "ai_consent": true)";
    Settings kept = Settings::make_default();
    kept.theme = Theme::Light;
    kept.output_dir = "/srv/shots";
    kept.jpeg_quality = 42;
    kept.ai_model = "m-1";
    kept.ai_base_url = "http://127.0.0.1:9/v1";
    kept.ai_consent = true;
    const Settings d = Settings::make_default();
    struct Case {
        std::string fields;  // after the rest, so they win over it
        std::string keys;    // as the notice names them
        void (*expect)(Settings&, const Settings& d);
    };
    const Case cases[] = {
        {R"("ai_provider": "Frobnicate")", "ai_provider", [](Settings&, const Settings&) {}},
        {R"("ai_provider": "OLLAMA")", "ai_provider", [](Settings&, const Settings&) {}},
        {R"("ai_provider": 3)", "ai_provider", [](Settings&, const Settings&) {}},
        {R"("ai_provider": null)", "ai_provider", [](Settings&, const Settings&) {}},
        {R"("ai_base_url": 5)", "ai_base_url", [](Settings& s, const Settings& d) { s.ai_base_url = d.ai_base_url; }},
        {R"("ai_base_url": null)", "ai_base_url", [](Settings& s, const Settings& d) { s.ai_base_url = d.ai_base_url; }},
        {R"("ai_model": ["gpt"])", "ai_model", [](Settings& s, const Settings& d) { s.ai_model = d.ai_model; }},
        {R"("ai_consent": "yes")", "ai_consent", [](Settings& s, const Settings&) { s.ai_consent = false; }},
        {R"("ai_consent": 1)", "ai_consent", [](Settings& s, const Settings&) { s.ai_consent = false; }},
        {R"("ai_provider": {}, "ai_model": 7)", "ai_model, ai_provider",  // in the order of the file
         [](Settings& s, const Settings& d) { s.ai_model = d.ai_model; }},
        // A key given twice counts with its last value, which fits.
        {R"("ai_provider": 3, "ai_provider": "Gemini")", "",
         [](Settings& s, const Settings&) { s.ai_provider = AiProvider::Gemini; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        fs::remove(bak());
        const std::string text = "{" + rest + ", " + c.fields + "}";
        put(text);
        Settings want = kept;
        c.expect(want, d);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Settings::load(), want);
        EXPECT_EQ(Settings::load(), want);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(read_bytes(file()), text);  // reading never writes
        if (c.keys.empty()) {
            EXPECT_EQ(err, "");
            EXPECT_FALSE(fs::exists(bak()));
            continue;
        }
        EXPECT_EQ(read_bytes(bak()), text);
        EXPECT_EQ(err, "Orvanta : " + file().string() + ": " + c.keys + " could not be used and " +
                           (c.keys.find(',') == std::string::npos ? "takes its" : "take their") +
                           " default (the file is kept as settings.json.bak).\n");
    }
    // A field outside the AI ones still makes the whole file unusable, and that is told too.
    put("{" + rest + ", \"theme\": \"dark\"}");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Settings::load(), Settings::make_default());
    EXPECT_EQ(Settings::load(), Settings::make_default());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Orvanta : " + file().string() +
                  " could not be used; the defaults apply (the file is kept as settings.json.bak).\n");
}

// A text that is not UTF-8 (a file saved under a name in another encoding)
// cannot go into the JSON text: that field keeps what the file holds, or its
// default, with one note, and every other change is still written.
TEST_F(SettingsFile, ATextThatIsNotUtf8NeverBlocksTheWrite) {
    Settings before = Settings::make_default();
    before.last_saved = "/p/earlier.png";
    before.output_dir = "/srv/shots";
    before.language = "de";
    before.update_ignored_version = "0.9";
    struct Case {
        const char* name;
        bool file_first;  // settings.json holds `before` when the save comes
        void (*spoil)(Settings&);
        void (*expect)(Settings& want, const Settings& before);
        const char* key;
    };
    const Case cases[] = {
        {"last_saved, file held one", true, [](Settings& s) { s.last_saved = "/p/caf\xe9.png"; }, [](Settings&, const Settings&) {},
         "last_saved"},
        {"last_saved, no file", false, [](Settings& s) { s.last_saved = "/p/\xc3"; },
         [](Settings& w, const Settings&) { w.last_saved.reset(); }, "last_saved"},
        {"output_dir", true, [](Settings& s) { s.output_dir = "/srv/\xff"; }, [](Settings&, const Settings&) {}, "output_dir"},
        {"output_dir, no file", false, [](Settings& s) { s.output_dir = "/srv/\xfe"; },
         [](Settings& w, const Settings&) { w.output_dir = Settings::make_default().output_dir; }, "output_dir"},
        {"language", true, [](Settings& s) { s.language = "\xfe"; }, [](Settings&, const Settings&) {}, "language"},
        {"update_ignored_version", true, [](Settings& s) { s.update_ignored_version = "1.\x80"; },
         [](Settings&, const Settings&) {}, "update_ignored_version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file());
        Settings s = before;
        if (c.file_first) ASSERT_TRUE(Settings::save(before));
        else s = Settings::make_default();
        s.jpeg_quality = 42;  // the change that must reach the file
        c.spoil(s);
        Settings want = c.file_first ? before : Settings::make_default();
        want.jpeg_quality = 42;
        c.expect(want, before);
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(Settings::save(s));
        EXPECT_TRUE(Settings::save(s));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "Orvanta : " + file().string() + " keeps its previous " + c.key + ": the new one is not valid UTF-8.\n");
        EXPECT_EQ(Settings::load(), want);
        EXPECT_FALSE(fs::exists(bak()));
        EXPECT_FALSE(fs::exists(file().string() + ".tmp"));
    }
}

TEST_F(SettingsFile, SaveFailuresWriteNothing) {
    write_bytes(home.config / "Orvanta", "a file where the folder belongs");  // ENOTDIR, also for root
    EXPECT_FALSE(Settings::save(Settings::make_default()));
    EXPECT_EQ(read_bytes(home.config / "Orvanta"), "a file where the folder belongs");
}

// A save writes where settings.json really is and as it was: a link into a
// dotfiles folder stays a link, a private file stays private, and a file
// made read-only is not replaced.
TEST_F(SettingsFile, SaveWritesInPlaceOfWhatTheFileIs) {
    Settings changed = Settings::make_default();
    changed.jpeg_quality = 42;
    const fs::path dotfiles = home.root / "dotfiles";
    fs::create_directories(dotfiles);
    fs::create_directories(file().parent_path());
    write_bytes(dotfiles / "orvanta.json", "{}");
    fs::create_symlink("../../dotfiles/orvanta.json", file());
    ASSERT_EQ(fs::canonical(file()), fs::canonical(dotfiles / "orvanta.json"));
    ASSERT_TRUE(Settings::save(changed));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file())));
    EXPECT_EQ(Settings::load().jpeg_quality, 42);
    EXPECT_NE(read_bytes(dotfiles / "orvanta.json").find("\"jpeg_quality\": 42"), std::string::npos);
    EXPECT_FALSE(fs::exists(dotfiles / "orvanta.json.tmp"));

    struct Case {
        unsigned mode;
        bool saved;
    } cases[] = {{0600, true}, {0640, true}, {0444, false}, {0400, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        fs::remove(file());
        write_bytes(file(), "{}");
        ASSERT_EQ(::chmod(file().c_str(), c.mode), 0);
        EXPECT_EQ(Settings::save(changed), c.saved);
        struct stat st {};
        ASSERT_EQ(::lstat(file().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(read_bytes(file()) == "{}", !c.saved);
        EXPECT_FALSE(fs::exists(file().string() + ".tmp"));
    }
}

// A bad file whose back-up failed must survive every save until the back-up
// can be made, also across the two loads of a start.
TEST_F(SettingsFile, SaveNeverReplacesAFileThatCouldNotBeBackedUp) {
    const std::string original = "{\"theme\": \"dark\", \"precious\": 1";
    put(original);
    fs::create_directories(bak());  // a folder: the copy fails for root too
    EXPECT_EQ(Settings::load(), Settings::make_default());
    EXPECT_EQ(Settings::load(), Settings::make_default());
    EXPECT_FALSE(Settings::save(Settings::make_default()));
    EXPECT_FALSE(Settings::save(Settings::make_default()));
    EXPECT_EQ(read_bytes(file()), original);
    EXPECT_FALSE(fs::exists(file().string() + ".tmp"));

    fs::remove(bak());  // the retried copy now succeeds, then the save goes on
    ASSERT_TRUE(Settings::save(Settings::make_default()));
    EXPECT_EQ(read_bytes(bak()), original);
    EXPECT_EQ(Settings::load(), Settings::make_default());
}

TEST_F(SettingsFile, ReadOnlyBackupWithoutPrivileges) {
    const std::string original = "\xfe\xff not UTF-8";
    put(original);
    write_bytes(bak(), "old copy");
    chmod(bak().c_str(), 0444);
    // The child drops to an unprivileged account, as root ignores the mode.
    for (const auto& p : {home.root, home.config, file().parent_path(), file(), bak()})
        ASSERT_EQ(lchown(p.c_str(), 65534, 65534) == 0 || geteuid() != 0, true);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                               setresuid(65534, 65534, 65534) != 0))
            _exit(10);
        if (geteuid() == 0) _exit(11);
        Settings a = Settings::load();
        Settings b = Settings::load();
        if (!(a == Settings::make_default()) || !(b == a)) _exit(12);
        if (Settings::save(a)) _exit(13);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_bytes(file()), original);
    EXPECT_EQ(read_bytes(bak()), "old copy");
}

// A save killed while it writes leaves the previous file as it was: only
// the rename replaces settings.json.
TEST_F(SettingsFile, SaveKilledBeforeTheRenameKeepsTheOldFile) {
    Settings old = Settings::make_default();
    old.language = "de";
    ASSERT_TRUE(Settings::save(old));
    const std::string before = read_bytes(file());
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rlimit lim{200, 200};  // the write past 200 bytes raises SIGXFSZ, which ends the child
        setrlimit(RLIMIT_FSIZE, &lim);
        signal(SIGXFSZ, SIG_DFL);
        Settings s = Settings::make_default();
        s.language = "fr";
        (void)Settings::save(s);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_EQ(read_bytes(file()), before);
    EXPECT_EQ(fs::file_size(file().string() + ".tmp"), 200u);  // the cut new text
    EXPECT_EQ(Settings::load(), old);
    ASSERT_TRUE(Settings::save(Settings::make_default()));
    EXPECT_EQ(Settings::load(), Settings::make_default());
}

}  // namespace
