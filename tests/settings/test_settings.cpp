// settings.json: exact text, repair with back-up, upgrades, safe writing.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <grp.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "settings/autostart.h"
#include "settings/migration.h"
#include "settings/settings.h"
#include "support/settings_env.h"

namespace fs = std::filesystem;

// A failed comparison shows the record as its file would read.
void PrintTo(const Settings& s, std::ostream* os) { *os << settings::to_json_text(s); }

namespace {

// Runs `body` in a child process, which a hang ends with SIGALRM; passes
// when it exits with status 0.
::testing::AssertionResult in_bounded_child(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid < 0) return ::testing::AssertionFailure() << "fork failed";
    if (pid == 0) {
        alarm(10);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status))
        return ::testing::AssertionFailure() << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WEXITSTATUS(status) != 0) return ::testing::AssertionFailure() << "exit status " << WEXITSTATUS(status);
    return ::testing::AssertionSuccess();
}

class SettingsFile : public ::testing::Test {
protected:
    TempHome home;
    fs::path file() const { return home.config / "Orvanta" / "settings.json"; }
    fs::path bak() const { return home.config / "Orvanta" / "settings.json.bak"; }
    void put(const std::string& text) { write_bytes(file(), text); }

    // Reads `text` as settings.json, twice as a start does: `want` comes out,
    // the fields `reset` are named in the order of the file, once on standard
    // error, and the file is copied aside when there are any.
    void expect_read_as(const std::string& text, const Settings& want, const std::vector<std::string>& reset) {
        fs::remove(bak());
        put(text);
        ::testing::internal::CaptureStderr();
        const settings::Loaded loaded = settings::load_with_resets();
        EXPECT_EQ(Settings::load(), want);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(loaded.settings, want);
        EXPECT_EQ(loaded.reset_fields, reset);
        EXPECT_EQ(read_bytes(file()), text);  // reading never writes
        if (reset.empty()) {
            EXPECT_EQ(err, "");
            EXPECT_FALSE(fs::exists(bak()));
            return;
        }
        EXPECT_EQ(read_bytes(bak()), text);
        std::string names;
        for (const auto& k : reset) names += (names.empty() ? "" : ", ") + k;
        EXPECT_EQ(err, "Orvanta : " + file().string() + ": " + names + " could not be used and " +
                           (reset.size() == 1 ? "takes its" : "take their") +
                           " default (the file is kept as settings.json.bak).\n");
    }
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
    s.last_region = geom::Rect32{-1920, 20, 640, 480};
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

// A file that is not a JSON object, or not text at all, is unusable as a
// whole: copied byte for byte to .bak, defaults used, the file itself left
// alone.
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
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        fs::remove(bak());
        put(text);
        const settings::Loaded loaded = settings::load_with_resets();
        EXPECT_EQ(loaded.settings, Settings::make_default());
        EXPECT_TRUE(loaded.reset_fields.empty());
        EXPECT_EQ(read_bytes(bak()), text);
        EXPECT_EQ(read_bytes(file()), text);
    }
}

// One value that does not fit its field takes that field's default alone:
// the rest of the file is kept, the file is copied aside, and the fields are
// named once on standard error and for the start's notice. Saved again, the
// record keeps every good field.
TEST_F(SettingsFile, EachBadValueTakesItsDefaultAlone) {
    const std::string rest = R"("version": 2, "theme": "Light", "language": "de", "region_hotkey": "F9", )"
                             R"("capture_mouse": false, "output_dir": "/srv/shots", "filename_pattern": "p-${title}", )"
                             R"("format": "Jpg", "jpeg_quality": 42, "next_number": 7, "last_region": [1, 2, 3, 4], )"
                             R"("last_saved": "/srv/shots/a.jpg", "autostart_initialized": true, )"
                             R"("update_ignored_version": "0.9")";
    Settings kept = Settings::make_default();
    kept.theme = Theme::Light;
    kept.language = "de";
    kept.region_hotkey = "F9";
    kept.capture_mouse = false;
    kept.output_dir = "/srv/shots";
    kept.filename_pattern = "p-${title}";
    kept.format = OutputFormat::Jpg;
    kept.jpeg_quality = 42;
    kept.next_number = 7;
    kept.last_region = geom::Rect32{1, 2, 3, 4};
    kept.last_saved = "/srv/shots/a.jpg";
    kept.autostart_initialized = true;
    kept.update_ignored_version = "0.9";
    using Expect = void (*)(Settings&, const Settings& d);
    struct Case {
        std::string fields;  // after the rest, so they win over it
        std::vector<std::string> keys;
        Expect expect;
    };
    const Expect quality = [](Settings& s, const Settings& d) { s.jpeg_quality = d.jpeg_quality; };
    const Expect region = [](Settings& s, const Settings&) { s.last_region.reset(); };
    const Expect folder = [](Settings& s, const Settings& d) { s.output_dir = d.output_dir; };
    const Expect pattern = [](Settings& s, const Settings& d) { s.filename_pattern = d.filename_pattern; };
    const Expect last_saved = [](Settings& s, const Settings&) { s.last_saved.reset(); };
    const Expect number = [](Settings& s, const Settings& d) { s.next_number = d.next_number; };
    const Expect format = [](Settings& s, const Settings& d) { s.format = d.format; };
    const Expect version = [](Settings&, const Settings&) {};  // upgraded as a file without one: 2 again
    const Case cases[] = {
        {R"("theme": 5)", {"theme"}, [](Settings& s, const Settings& d) { s.theme = d.theme; }},
        {R"("theme": "dark")", {"theme"}, [](Settings& s, const Settings& d) { s.theme = d.theme; }},
        {R"("language": null)", {"language"}, [](Settings& s, const Settings& d) { s.language = d.language; }},
        {R"("region_hotkey": {"key": "F9"})", {"region_hotkey"},
         [](Settings& s, const Settings& d) { s.region_hotkey = d.region_hotkey; }},
        {R"("last_region_hotkey": ["Shift"])", {"last_region_hotkey"}, [](Settings&, const Settings&) {}},
        {R"("capture_mouse": "no")", {"capture_mouse"}, [](Settings& s, const Settings&) { s.capture_mouse = true; }},
        {R"("hotkeys_enabled": "true")", {"hotkeys_enabled"}, [](Settings&, const Settings&) {}},
        {R"("zoomer": null)", {"zoomer"}, [](Settings&, const Settings&) {}},
        {R"("capture_delay_ms": -5)", {"capture_delay_ms"}, [](Settings&, const Settings&) {}},
        {R"("jpeg_quality": 300)", {"jpeg_quality"}, quality},
        {R"("jpeg_quality": 80.5)", {"jpeg_quality"}, quality},
        {R"("jpeg_quality": 80.0)", {"jpeg_quality"}, quality},
        {R"("jpeg_quality": 8e1)", {"jpeg_quality"}, quality},
        {R"("jpeg_quality": -1)", {"jpeg_quality"}, quality},
        {R"("next_number": -1)", {"next_number"}, number},
        {R"("next_number": 1, "next_number": "2")", {"next_number"}, number},
        {R"("format": "PNGX")", {"format"}, format},
        {R"("format": "png")", {"format"}, format},
        {R"("last_region": [1, 2, 3])", {"last_region"}, region},
        {R"("last_region": [1, 2, 3, 2147483648])", {"last_region"}, region},
        {R"("last_region": [1, 2, 3, 4.0])", {"last_region"}, region},
        {R"("last_region": {"x": 1})", {"last_region"}, region},
        {R"("version": 4294967296)", {"version"}, version},
        {R"("version": -1)", {"version"}, version},
        {R"("filename_pattern": 7)", {"filename_pattern"}, pattern},
        {R"("last_saved": 5)", {"last_saved"}, last_saved},
        {R"("autostart_initialized": 1)", {"autostart_initialized"},
         [](Settings& s, const Settings&) { s.autostart_initialized = false; }},
        {R"("update_ignored_version": 3)", {"update_ignored_version"},
         [](Settings& s, const Settings&) { s.update_ignored_version.reset(); }},
        // Control characters in a path or a name pattern: a NUL cuts the
        // name the system sees, the others make names nobody can type.
        {R"("output_dir": "/srv/shots\u0000x")", {"output_dir"}, folder},
        {R"("output_dir": "/srv/\u001bshots")", {"output_dir"}, folder},
        {R"("output_dir": "/srv/shots\u007f")", {"output_dir"}, folder},
        {R"("output_dir": "/srv/shots\u0085")", {"output_dir"}, folder},
        {R"("filename_pattern": "a\nb")", {"filename_pattern"}, pattern},
        {R"("filename_pattern": "a\tb")", {"filename_pattern"}, pattern},
        {R"("last_saved": "/srv/shots/a\u0000.jpg")", {"last_saved"}, last_saved},
        // Several at once, named in the order of the file.
        {R"("zoomer": 1, "start_hidden": "x", "window_hotkey": null)", {"zoomer", "start_hidden", "window_hotkey"},
         [](Settings&, const Settings&) {}},
        // A key given twice keeps the place of its first.
        {R"("jpeg_quality": 300, "theme": 1, "output_dir": null)", {"theme", "output_dir", "jpeg_quality"},
         [](Settings& s, const Settings& d) {
             s.jpeg_quality = d.jpeg_quality;
             s.theme = d.theme;
             s.output_dir = d.output_dir;
         }},
        // A key given twice counts with its last value, which fits.
        {R"("jpeg_quality": 300, "jpeg_quality": 90)", {}, [](Settings& s, const Settings&) { s.jpeg_quality = 90; }},
        // Other characters outside ASCII are names like any other.
        {R"("output_dir": "/srv/Bilder \u00e9t\u00e9")", {}, [](Settings& s, const Settings&) {
             s.output_dir = "/srv/Bilder \xc3\xa9t\xc3\xa9";
         }},
    };
    const Settings d = Settings::make_default();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        const std::string text = "{" + rest + ", " + c.fields + "}";
        Settings want = kept;
        c.expect(want, d);
        expect_read_as(text, want, c.keys);
    }
    // Written back, the good fields stay and nothing is reset any more.
    put("{" + rest + R"(, "jpeg_quality": 300, "output_dir": "/srv/shots\u0000x"})");
    ::testing::internal::CaptureStderr();
    const Settings repaired = Settings::load();
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(Settings::save(repaired));
    const settings::Loaded again = settings::load_with_resets();
    Settings want = kept;
    want.jpeg_quality = d.jpeg_quality;
    want.output_dir = d.output_dir;
    EXPECT_EQ(again.settings, want);
    EXPECT_TRUE(again.reset_fields.empty());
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
         [](Settings& s, const fs::path&) { s.last_region = geom::Rect32{-1920, 0, 800, 600}; }},
        // A provider without an address or a model has its own.
        {R"({"version": 2, "ai_provider": "ollama"})",
         [](Settings& s, const fs::path&) {
             s.ai_provider = AiProvider::OllamaLocal;
             s.ai_base_url = "http://localhost:11434/v1";
             s.ai_model = ai_provider_default_model(AiProvider::OllamaLocal);
         }},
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

// Provider, address and model belong together, so that a key only ever goes
// to the address given for its provider: a provider that does not fit (one
// of another version) takes the defaults of all three, and an address or a
// model that does not fit, or is missing, takes the kept provider's own.
// A replaced provider or address ends the consent to send pictures. The
// file is copied aside and the user told once, even across the two
// loads of a start.
TEST_F(SettingsFile, TheAiProviderAddressAndModelAreRepairedTogether) {
    const std::string rest = R"("version": 2, "theme": "Light", "output_dir": "/srv/shots", "jpeg_quality": 42)";
    Settings kept = Settings::make_default();
    kept.theme = Theme::Light;
    kept.output_dir = "/srv/shots";
    kept.jpeg_quality = 42;
    const std::string anthropic_url(ai_provider_default_base_url(AiProvider::Anthropic));
    const std::string anthropic_model(ai_provider_default_model(AiProvider::Anthropic));
    ASSERT_NE(anthropic_url, kept.ai_base_url);
    struct Case {
        std::string fields;
        std::vector<std::string> keys;  // as the notice names them
        AiProvider provider;
        std::string url, model;
        bool consent;
    };
    const std::string openai_url = kept.ai_base_url, openai_model = kept.ai_model;
    const std::string local = "http://127.0.0.1:9/v1";
    const Case cases[] = {
        // A service of a later version, with its own address: nothing of it is
        // kept, least of all the address the OpenAI key would then go to.
        {R"("ai_provider": "FutureAi", "ai_base_url": "https://api.future.example/v1", "ai_model": "f-1")",
         {"ai_provider", "ai_base_url", "ai_model"}, AiProvider::OpenAi, openai_url, openai_model, false},
        {R"("ai_provider": "OLLAMA", "ai_base_url": ")" + local + R"(")", {"ai_provider", "ai_base_url"},
         AiProvider::OpenAi, openai_url, openai_model, false},
        // The consent was given for the service the file named, not for this one.
        {R"("ai_consent": true, "ai_provider": 3)", {"ai_provider", "ai_consent"}, AiProvider::OpenAi, openai_url,
         openai_model, false},
        {R"("ai_provider": null)", {"ai_provider"}, AiProvider::OpenAi, openai_url, openai_model, false},
        // A kept provider with an address that does not fit gets its own
        // default address, never another provider's.
        {R"("ai_provider": "Anthropic", "ai_base_url": 5, "ai_model": "m-1")", {"ai_base_url"}, AiProvider::Anthropic,
         anthropic_url, "m-1", false},
        {R"("ai_provider": "Anthropic", "ai_base_url": [], "ai_consent": true)", {"ai_base_url", "ai_consent"},
         AiProvider::Anthropic, anthropic_url, anthropic_model, false},
        {R"("ai_provider": "Anthropic", "ai_base_url": ")" + local + R"(", "ai_model": ["m"], "ai_consent": true)",
         {"ai_model"}, AiProvider::Anthropic, local, anthropic_model, true},
        {R"("ai_provider": "Anthropic")", {}, AiProvider::Anthropic, anthropic_url, anthropic_model, false},
        {R"("ai_provider": "Custom", "ai_model": "m-1")", {}, AiProvider::Custom, "", "m-1", false},
        {R"("ai_base_url": null, "ai_model": "m-1")", {"ai_base_url"}, AiProvider::OpenAi, openai_url, "m-1", false},
        {R"("ai_base_url": ")" + local + R"(", "ai_consent": "yes")", {"ai_consent"}, AiProvider::OpenAi, local,
         openai_model, false},
        {R"("ai_provider": "ollama", "ai_base_url": ")" + local + R"(")", {}, AiProvider::OllamaLocal, local,
         std::string(ai_provider_default_model(AiProvider::OllamaLocal)), false},
        // A key given twice counts with its last value, which fits.
        {R"("ai_provider": 3, "ai_provider": "Gemini", "ai_base_url": ")" + local + R"(", "ai_model": "m-1")", {},
         AiProvider::Gemini, local, "m-1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        const std::string text = "{" + rest + ", " + c.fields + "}";
        Settings want = kept;
        want.ai_provider = c.provider;
        want.ai_base_url = c.url;
        want.ai_model = c.model;
        want.ai_consent = c.consent;
        expect_read_as(text, want, c.keys);
    }
}

// A settings.json that is no regular file, or one far larger than any the
// program writes, takes the could-not-be-used way: a FIFO without a writer
// does not hold the start, an endless device does not fill the memory, and
// neither is replaced by a save. Each runs in a child with a time limit, so
// that a hang fails the case instead of the whole run.
TEST_F(SettingsFile, AFileThatIsNotARegularFileIsNeitherWaitedForNorReadWhole) {
    const std::string big = "{\"theme\": \"Light\", \"x\": \"" + std::string(k_max_settings_file_bytes, 'x') + "\"}";
    struct Case {
        const char* name;
        void (*make)(const fs::path& file, const std::string& big);
        bool saved;  // a save may replace it (once copied aside)
    };
    const Case cases[] = {
        {"FIFO", [](const fs::path& f, const std::string&) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, false},
        {"link to /dev/zero", [](const fs::path& f, const std::string&) { fs::create_symlink("/dev/zero", f); }, false},
        {"folder", [](const fs::path& f, const std::string&) { fs::create_directory(f); }, false},
        {"over 1 MiB", [](const fs::path& f, const std::string& big) { write_bytes(f, big); }, true},
    };
    ino_t large = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file().parent_path());
        fs::create_directories(file().parent_path());
        c.make(file(), big);
        struct stat st {};
        if (c.saved && ::stat(file().c_str(), &st) == 0) large = st.st_ino;
        EXPECT_TRUE(in_bounded_child([&] {
#if !defined(__SANITIZE_ADDRESS__)
            rlimit lim{1ul << 30, 1ul << 30};  // reading /dev/zero whole ends the child instead of the machine
            setrlimit(RLIMIT_AS, &lim);
#endif
            ::testing::internal::CaptureStderr();
            const settings::Loaded a = settings::load_with_resets();
            const Settings b = Settings::load();
            const std::string err = ::testing::internal::GetCapturedStderr();
            if (!(a.settings == Settings::make_default()) || !(b == a.settings) || !a.reset_fields.empty()) return 20;
            if (err.find(" could not be used; the defaults apply") == std::string::npos) return 21;
            if (Settings::save(b) != c.saved) return 22;
            return 0;
        }));
        EXPECT_EQ(fs::exists(bak()), c.saved);
    }
    EXPECT_EQ(read_bytes(bak()), big);  // the large file, kept whole before it was replaced
    // Moved aside, not copied: a sparse file of any size costs no disk and no time.
    struct stat kept {};
    ASSERT_EQ(::stat(bak().c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, large);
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

// A umask of 002 goes with a primary group shared by other accounts: the
// folders made for the settings, the autostart entry and the migrated file
// are still the user's alone, the configuration folder and its missing
// parents included; a folder that was there keeps its mode.
TEST_F(SettingsFile, TheFoldersItMakesAreTheUsersAloneWhateverTheUmask) {
    const fs::path config = home.root / "deep" / "er" / ".config";
    ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
    auto mode_of = [](const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    struct Case {
        const char* what;
        bool config_there;  // made 0755 before
        std::function<void()> write;
        std::vector<fs::path> made;
    } cases[] = {
        {"settings file", false, [] { ASSERT_TRUE(Settings::save(Settings::make_default())); },
         {home.root / "deep", home.root / "deep" / "er", config, config / "Orvanta"}},
        {"autostart entry", false,
         [&] { ASSERT_TRUE(Autostart::write_desktop_file(config / "autostart" / "orvanta.desktop", "/usr/bin/orvanta")); },
         {config, config / "autostart"}},
        {"migrated settings file", true,
         [&] {
             write_bytes(config / "Pelmot" / "settings.json", "{\"version\": 1}");
             (void)migrate::run();
             ASSERT_TRUE(fs::exists(config / "Orvanta" / "settings.json"));
         },
         {config / "Orvanta"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home.root / "deep");
        if (c.config_there) {
            fs::create_directories(config);
            ::chmod(config.c_str(), 0755);
        }
        const mode_t old = ::umask(002);
        ::testing::internal::CaptureStderr();
        c.write();
        (void)::testing::internal::GetCapturedStderr();
        ::umask(old);
        for (const fs::path& p : c.made) EXPECT_EQ(mode_of(p), 0700u) << p;
        if (c.config_there) EXPECT_EQ(mode_of(config), 0755u);
    }
}

// A write that failed (no room, no folder, a damaged file that cannot be
// copied aside yet) is tried again on a schedule, not at every frame: after
// 1 s, then twice as long each time up to a minute, told once per run of
// failures; the exit's write does not wait for it. It never replaces the
// damaged file before the copy exists.
TEST_F(SettingsFile, AFailedWriteIsTriedAgainOnABoundedScheduleUntilItIsWritten) {
    using namespace std::chrono_literals;
    using settings::SaveOutcome;
    const std::string damaged = "{\"theme\": \"dark\", \"precious\": 1";
    struct Case {
        const char* what;
        std::function<void()> block, unblock;
        std::string left_in_place;  // what settings.json holds while blocked
    } cases[] = {
        {"a file where the folder goes",
         [&] {
             fs::remove_all(home.config / "Orvanta");
             write_bytes(home.config / "Orvanta", "x");
         },
         [&] { fs::remove(home.config / "Orvanta"); }, ""},
        {"a damaged file whose copy cannot be made",
         [&] {
             fs::remove(bak());
             put(damaged);
             fs::create_directories(bak());
             (void)Settings::load();
         },
         [&] { fs::remove(bak()); }, damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home.config / "Orvanta");
        c.block();
        Settings written = Settings::make_default(), live = written;
        live.theme = Theme::Light;
        settings::SaveRetry retry;
        const auto t0 = std::chrono::steady_clock::now();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(settings::save_when_changed(live, written, retry, t0), SaveOutcome::Failed);
        EXPECT_EQ(written.theme, Theme::Dark) << "not marked written";
        // Frames before the next try do not try, also for a further change.
        live.jpeg_quality = 50;
        EXPECT_EQ(settings::save_when_changed(live, written, retry, t0 + 999ms), SaveOutcome::Nothing);
        EXPECT_EQ(settings::save_when_changed(live, written, retry, t0 + 1s), SaveOutcome::FailedAgain);
        EXPECT_EQ(settings::save_when_changed(live, written, retry, t0 + 2s), SaveOutcome::Nothing);
        EXPECT_EQ(settings::save_when_changed(live, written, retry, t0 + 3s), SaveOutcome::FailedAgain);
        for (int i = 0; i < 12; ++i) (void)settings::save_when_changed(live, written, retry, t0 + 1h * (i + 1));
        EXPECT_EQ(retry.wait, std::chrono::milliseconds(60s)) << "at most a minute apart";
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        if (c.left_in_place.empty()) EXPECT_FALSE(fs::exists(file()));
        else EXPECT_EQ(read_bytes(file()), c.left_in_place);

        c.unblock();
        const auto later = t0 + 12h;  // the last try, the next one a minute after it
        EXPECT_EQ(settings::save_when_changed(live, written, retry, later + 59s), SaveOutcome::Nothing) << "not due yet";
        EXPECT_EQ(settings::save_when_changed(live, written, retry, later + 60s), SaveOutcome::Written);
        EXPECT_EQ(written, live);
        EXPECT_EQ(Settings::load(), live);
        if (!c.left_in_place.empty()) EXPECT_EQ(read_bytes(bak()), c.left_in_place);

        // A new failure is told again; the exit's write does not wait.
        c.block();
        live.theme = Theme::Dark;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(settings::save_when_changed(live, written, retry, later + 61s), SaveOutcome::Failed);
        c.unblock();
        EXPECT_EQ(settings::save_now(live, written, retry, later + 61s), SaveOutcome::Written);
        EXPECT_FALSE(retry.failing);
        EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(Settings::load().theme, Theme::Dark);
    }
}

// A setting flipped back and forth while the disk refuses every write (the
// theme button clicked again and again): each flip back matches the file,
// but the run of failures goes on until a write lands. It is told once, and
// a flip away again waits for the next try instead of writing at once.
TEST_F(SettingsFile, FlippingASettingBackAndForthWhileWritesFailIsToldOnce) {
    using namespace std::chrono_literals;
    using settings::SaveOutcome;
    fs::remove_all(home.config / "Orvanta");
    write_bytes(home.config / "Orvanta", "x");  // no folder can be made there
    Settings written = Settings::make_default(), live = written;
    settings::SaveRetry retry;
    const auto t0 = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    std::vector<SaveOutcome> outcomes;
    for (int i = 0; i < 10; ++i) {
        live.theme = live.theme == Theme::Dark ? Theme::Light : Theme::Dark;
        outcomes.push_back(settings::save_when_changed(live, written, retry, t0 + 50ms * i));
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), SaveOutcome::Failed), 1);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(retry.failing);
    fs::remove(home.config / "Orvanta");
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

// Whatever stands at settings.json.bak is replaced by the copy, never
// opened: a FIFO would hold the start with the instance lock taken, and a
// link or a second name would have the copy written over the user's file.
TEST_F(SettingsFile, TheCopyReplacesWhatStandsAtItsName) {
    const fs::path mine = home.root / "mine.txt";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases = {
        {"FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"symbolic link", [&](const fs::path& at) { fs::create_symlink(mine, at); }},
        {"hard link", [&](const fs::path& at) { fs::create_hard_link(mine, at); }},
    };
    const std::string text = R"({"version": 2, "language": "de", "jpeg_quality": 300})";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(mine, "the user's own");
        fs::remove(bak());
        put(text);
        c.make(bak());
        EXPECT_TRUE(in_bounded_child([] {
            ::testing::internal::CaptureStderr();
            const settings::Loaded loaded = settings::load_with_resets();
            (void)::testing::internal::GetCapturedStderr();
            return loaded.reset_fields == std::vector<std::string>{"jpeg_quality"} && loaded.settings.language == "de"
                       ? 0
                       : 20;
        }));
        struct stat st {};
        ASSERT_EQ(::lstat(bak().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(read_bytes(bak()), text);
        EXPECT_EQ(read_bytes(mine), "the user's own");
        EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 2)
            << "a temporary was left beside the copy";
    }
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
