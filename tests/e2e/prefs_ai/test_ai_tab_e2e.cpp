// End to end with the real program on a private X server with a window
// manager and a fresh home: the AI and About tabs of the preferences driven
// by real clicks and keys (xdotool) and read back by OCR, against local
// services on 127.0.0.1 (cpp-httplib, recording every request), the update
// service's stand-in reached through its loopback override, and a real
// gnome-keyring-daemon on a private session bus whose address the program
// gets, checked with secret-tool.

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "settings/settings.h"
#include "support/child_case.h"
#include "support/keyring_bus.h"
#include "support/local_http.h"
#include "support/ocr.h"
#include "support/prefs_driver.h"
#include "support/settings_env.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport;
using Clock = std::chrono::steady_clock;

constexpr int kAiTab = 3, kAboutTab = 4;
constexpr double kCase = 280.0;  // a child case's whole time

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Seconds from `t` to the program's latest frame by its own timing line
// (system clock, microseconds); none before its first frame.
std::optional<double> last_frame_after(const Process& app, std::chrono::system_clock::time_point t) {
    const std::string text = app.stderr_text(), mark = "ORVANTA_TIMING root_pass ";
    const auto at = text.rfind(mark);
    if (at == std::string::npos) return std::nullopt;
    const std::chrono::system_clock::time_point frame{std::chrono::microseconds(std::atoll(text.c_str() + at + mark.size()))};
    return std::chrono::duration<double>(frame - t).count();
}

// settings.json of the fresh home: the light look (which OCR reads best),
// the service under test, and 0.5.0 skipped so that the start-up update
// check opens no window.
void seed_settings(const XSession& x, AiProvider provider, const std::string& address, const std::string& model) {
    Settings s = Settings::make_default();
    s.theme = Theme::Light;
    s.ai_provider = provider;
    s.ai_base_url = address;
    s.ai_model = model;
    s.update_ignored_version = "0.5.0";
    s.autostart_initialized = true;
    s.output_dir = x.home() / "Pictures" / "Orvanta";
    write_bytes(x.config_home() / "Orvanta" / "settings.json", settings::to_json_text(s));
}

std::string header(const RecordedRequest& r, std::string name) {
    const auto lower = [](std::string s) {
        for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    for (const auto& [k, v] : r.headers)
        if (lower(k) == lower(name)) return v;
    return "";
}

// The preferences of the program under test, read by OCR.
class Screen {
public:
    explicit Screen(XSession& x) : m_x(x), m_d(x) {}

    PrefsDriver& driver() { return m_d; }
    Process& app() { return m_d.app(); }
    bool open(const Env& env, int tab) { return m_d.start(env) && m_d.click_at(105, tab_y(tab)); }
    bool reopen(int tab) { return m_d.open_prefs() && m_d.click_at(105, tab_y(tab)); }

    std::vector<Word> words() { return m_last = read_words(m_x, m_d.window()); }
    std::string text() { return joined(words()); }
    const std::string& last() { return m_text = joined(m_last); }
    // Until the window shows `phrase` (lower case, as OCR reads it).
    // A failure keeps the last picture beside the test program, for a person to look at.
    bool shows(const std::string& phrase, double timeout_s = 20.0) {
        if (wait_until([&] { return text().find(phrase) != std::string::npos; }, timeout_s)) return true;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::error_code ec;
        fs::copy_file(m_x.home() / "window.png", fs::current_path() / ("ai_e2e_" + std::string(info->name()) + ".png"),
                      fs::copy_options::overwrite_existing, ec);
        return false;
    }
    int count(const std::string& phrase) {
        const std::string t = text();
        int n = 0;
        for (auto at = t.find(phrase); at != std::string::npos; at = t.find(phrase, at + 1)) ++n;
        return n;
    }
    // The first word that begins with `prefix`, waiting for it to show.
    std::optional<Word> find(const std::string& prefix, double timeout_s = 10.0) {
        std::optional<Word> got;
        wait_until(
            [&] {
                for (const Word& w : words())
                    if (w.text.rfind(prefix, 0) == 0) return (got = w).has_value();
                return false;
            },
            timeout_s);
        return got;
    }
    bool click_word(const std::string& prefix) {
        const auto w = find(prefix);
        return w && click(*w);
    }
    bool click(const Word& w) { return m_d.click_at(w.x, w.y); }
    bool type(const std::string& text) { return m_x.type(m_d.window(), text); }
    // The page to its end (the test row of Custom lies below the fold).
    bool scroll_down() {
        if (!m_d.move_to(600, 300)) return false;
        for (int i = 0; i < 6; ++i)
            if (!m_d.with_frame({"xdotool", "click", "5"})) return false;
        return true;
    }

private:
    XSession& m_x;
    PrefsDriver m_d;
    std::vector<Word> m_last;
    std::string m_text;
};

// The case in a process of its own (the bus is process-wide state), with a
// session and a private bus running the real keyring daemon, unlocked.
template <typename F>
void with_keyring(F body) {
    in_own_process(
        [&] {
            XSession x;
            ASSERT_TRUE(x.ok()) << x.error();
            KeyringBus bus;
            ASSERT_TRUE(bus.start_keyring());
            body(x, bus);
        },
        kCase);
}

// The bus and the keyring end and start again at the same address while the
// program runs: the AI tab reads the key again without a restart of the
// program, and Save stores a new key in the restarted keyring.
TEST(AiTabE2E, KeyringComesBackAfterTheBusRestarts) {
    with_keyring([](XSession& x, KeyringBus& bus) {
        ASSERT_TRUE(bus.store("orvanta", "anthropic", "sk-ant-before"));
        seed_settings(x, AiProvider::Anthropic, "https://api.example.invalid", "claude-sonnet-5-5");
        Screen s(x);
        ASSERT_TRUE(s.open({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, kAiTab)) << s.driver().error();
        ASSERT_TRUE(s.shows("saved")) << s.last();
        ASSERT_TRUE(s.click_word("home")) << s.last();
        ASSERT_TRUE(s.driver().back_home()) << s.driver().error();
        ASSERT_TRUE(bus.restart());
        ASSERT_TRUE(s.reopen(kAiTab)) << s.driver().error();
        EXPECT_TRUE(s.shows("saved")) << s.last();
        EXPECT_EQ(s.count("unavailable"), 0) << s.last();
        ASSERT_TRUE(s.click_word("saved")) << s.last();
        ASSERT_TRUE(s.type("sk-ant-after"));
        ASSERT_TRUE(s.driver().save_and_go_home()) << s.driver().error();
        EXPECT_TRUE(wait_until([&] { return bus.lookup("orvanta", "anthropic") == "sk-ant-after"; }, 10.0))
            << bus.lookup("orvanta", "anthropic").value_or("(none)");
        EXPECT_TRUE(s.app().running());
    });
}

// A chat-completions service answering "OK".
void answer_ok(LocalHttp& service) {
    service.server().Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"choices":[{"message":{"content":"  OK\n"}}]})", "application/json");
    });
    service.start();
}

// Custom at a local service with a typed key: Test sends it as a bearer
// token and shows the answer; Save puts it into the keyring and nowhere
// else; Clear takes it out of both services.
TEST(AiTabE2E, TypedKeyTestSaveAndClear) {
    with_keyring([](XSession& x, KeyringBus& bus) {
        LocalHttp service;
        answer_ok(service);
        seed_settings(x, AiProvider::Custom, service.base() + "/v1", "m");
        const std::string key = "sk-e2e-typed-4711";

        Screen s(x);
        ASSERT_TRUE(s.open({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, kAiTab)) << s.driver().error();
        ASSERT_TRUE(s.click_word("paste")) << s.last();
        ASSERT_TRUE(s.type(key));
        ASSERT_TRUE(s.scroll_down());
        ASSERT_TRUE(s.click_word("test")) << s.last();
        // The answer lands below the row, out of sight: the page brings it into view.
        EXPECT_TRUE(s.shows("connection works. the model answered: ok")) << s.last();
        const auto seen = service.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].line, "POST /v1/chat/completions HTTP/1.1");
        EXPECT_EQ(header(seen[0], "authorization"), "Bearer " + key);

        ASSERT_TRUE(s.driver().save_and_go_home()) << s.driver().error();
        EXPECT_TRUE(wait_until([&] { return bus.lookup("orvanta", "custom") == key; }, 10.0))
            << bus.lookup("orvanta", "custom").value_or("(none)");
        const auto grep = x.run({"grep", "-rlF", key, x.config_home().string()});
        EXPECT_EQ(grep.status, 1) << "the key is in " << grep.out;
        EXPECT_EQ(s.app().stderr_text().find(key), std::string::npos);

        ASSERT_TRUE(s.reopen(kAiTab)) << s.driver().error();
        EXPECT_TRUE(s.shows("saved")) << s.last();
        ASSERT_TRUE(s.click_word("clear")) << s.last();
        EXPECT_TRUE(wait_until([&] { return !bus.lookup("orvanta", "custom"); }, 10.0));
        EXPECT_FALSE(bus.lookup("pelmot", "custom"));
        EXPECT_TRUE(s.shows("paste the key here")) << s.last();
        EXPECT_EQ(s.app().stderr_text().find(key), std::string::npos);
    });
}

// A key left by the predecessor is shown as saved and from then on lives
// under the program's own service only.
TEST(AiTabE2E, PredecessorKeyShowsSavedAndMovesOver) {
    with_keyring([](XSession& x, KeyringBus& bus) {
        ASSERT_TRUE(bus.store("pelmot", "anthropic", "sk-ant-old"));
        seed_settings(x, AiProvider::Anthropic, "https://api.example.invalid", "claude-sonnet-5-5");
        Screen s(x);
        ASSERT_TRUE(s.open({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, kAiTab)) << s.driver().error();
        EXPECT_TRUE(s.shows("saved")) << s.last();
        EXPECT_EQ(s.text().find("paste the key"), std::string::npos) << s.last();
        EXPECT_EQ(bus.lookup("orvanta", "anthropic"), "sk-ant-old");
        EXPECT_FALSE(bus.lookup("pelmot", "anthropic"));
    });
}

// Load models: Anthropic's list with its headers, sorted; the local
// Ollama's second address when the first answers 404.
TEST(AiTabE2E, LoadModels) {
    with_keyring([](XSession& x, KeyringBus& bus) {
        const Env env{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
        // The names of a popup, top to bottom, from the words below the combo's face.
        const auto listed = [](const std::vector<Word>& words, int below, const std::vector<std::string>& names) {
            std::vector<std::pair<int, std::string>> rows;
            for (const Word& w : words)
                if (w.y > below && std::find(names.begin(), names.end(), w.text) != names.end())
                    rows.emplace_back(w.y, w.text);
            std::sort(rows.begin(), rows.end());
            std::vector<std::string> out;
            for (const auto& r : rows) out.push_back(r.second);
            return out;
        };

        LocalHttp anthropic;
        anthropic.server().Get("/v1/models", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"data":[{"id":"zeta-3"},{"id":"alpha-1"},{"id":"mid-2"}]})", "application/json");
        });
        anthropic.start();
        seed_settings(x, AiProvider::Anthropic, anthropic.base(), "claude-sonnet-5-5");
        {
            Screen s(x);
            ASSERT_TRUE(s.open(env, kAiTab)) << s.driver().error();
            ASSERT_TRUE(s.click_word("paste")) << s.last();
            ASSERT_TRUE(s.type("sk-ant-list"));
            ASSERT_TRUE(s.click_word("load")) << s.last();
            ASSERT_TRUE(wait_until([&] { return !anthropic.requests().empty(); }, 20.0));
            const auto seen = anthropic.requests();
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].line, "GET /v1/models HTTP/1.1");
            EXPECT_EQ(header(seen[0], "x-api-key"), "sk-ant-list");
            EXPECT_EQ(header(seen[0], "anthropic-version"), "2023-06-01");
            // The first name became the model; its face opens the list.
            const auto face = s.find("alpha-1", 20.0);
            ASSERT_TRUE(face) << s.last();
            ASSERT_TRUE(s.click(*face));
            std::vector<std::string> rows;
            EXPECT_TRUE(wait_until(
                [&] { return (rows = listed(s.words(), face->y + 10, {"alpha-1", "mid-2", "zeta-3"})).size() == 3; },
                20.0))
                << s.last();
            EXPECT_EQ(rows, (std::vector<std::string>{"alpha-1", "mid-2", "zeta-3"})) << s.last();
            s.app().kill();
        }

        LocalHttp ollama;
        ollama.server().Get("/v1/models", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("404 page not found", "text/plain");
        });
        ollama.server().Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"models":[{"name":"qwen2:7b"},{"name":"gemma3:4b"}]})", "application/json");
        });
        ollama.start();
        seed_settings(x, AiProvider::OllamaLocal, ollama.base() + "/v1", "llama3.2-vision");
        Screen s(x);
        ASSERT_TRUE(s.open(env, kAiTab)) << s.driver().error();
        ASSERT_TRUE(s.click_word("load")) << s.last();
        const auto face = s.find("gemma3:4b", 20.0);
        ASSERT_TRUE(face) << s.last();
        const auto seen = ollama.requests();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].line, "GET /v1/models HTTP/1.1");
        EXPECT_EQ(seen[1].line, "GET /api/tags HTTP/1.1");
        ASSERT_TRUE(s.click(*face));
        std::vector<std::string> rows;
        EXPECT_TRUE(wait_until(
            [&] { return (rows = listed(s.words(), face->y + 10, {"gemma3:4b", "qwen2:7b"})).size() == 2; }, 20.0))
            << s.last();
        EXPECT_EQ(rows, (std::vector<std::string>{"gemma3:4b", "qwen2:7b"})) << s.last();
    });
}

// Leaving the preferences while Test waits for its answer ends the
// exchange: the service, holding its answer, sees the connection closed
// long before the request's own limit (120 s).
TEST(AiTabE2E, LeavingWhileTheTestWaitsClosesItsConnection) {
    with_keyring([](XSession& x, KeyringBus& bus) {
        HoldingService service(R"({"choices":[{"message":{"content":"late"}}]})");
        seed_settings(x, AiProvider::Custom, service.base() + "/v1", "m");
        Screen s(x);
        ASSERT_TRUE(s.open({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, kAiTab)) << s.driver().error();
        ASSERT_TRUE(s.scroll_down());
        ASSERT_TRUE(s.click_word("test")) << s.last();
        ASSERT_TRUE(service.wait_for("open 0", std::chrono::seconds(30)));
        EXPECT_TRUE(s.shows("testing")) << s.last();
        ASSERT_TRUE(s.click_word("home")) << s.last();
        ASSERT_TRUE(s.driver().back_home()) << s.driver().error();
        // A hang guard only.
        EXPECT_TRUE(service.wait_for("close 0", std::chrono::seconds(20))) << "the left test's exchange is still open";
        EXPECT_EQ(service.events(), (std::vector<std::string>{"open 0", "close 0"}));
    });
}

// Without a session bus, so without a keyring: the error line shows, the
// tab stays usable (a typed key still tests) and Save of the other settings works.
TEST(AiTabE2E, NoKeyring) {
    XSession x;  // its programs get a bus address where nothing listens
    ASSERT_TRUE(x.ok()) << x.error();
    LocalHttp service;
    answer_ok(service);
    seed_settings(x, AiProvider::Custom, service.base() + "/v1", "model-one");
    Screen s(x);
    ASSERT_TRUE(s.open({}, kAiTab)) << s.driver().error();
    EXPECT_TRUE(s.shows("the system keyring is unavailable")) << s.last();

    // The model field below the model combo, whose face shows the same name.
    std::optional<Word> field;
    for (const Word& w : s.words())
        if (w.text == "model-one" && (!field || w.y > field->y)) field = w;
    ASSERT_TRUE(field) << s.last();
    ASSERT_TRUE(s.click(*field)) << s.driver().error();
    ASSERT_TRUE(s.driver().hold_keys("ctrl+a"));
    ASSERT_TRUE(s.type("m-new"));
    ASSERT_TRUE(s.driver().save_and_go_home()) << s.driver().error();
    EXPECT_TRUE(s.driver().saved_as("ai_model", "m-new")) << s.driver().json("ai_model");

    ASSERT_TRUE(s.reopen(kAiTab)) << s.driver().error();
    ASSERT_TRUE(s.click_word("paste")) << s.last();
    ASSERT_TRUE(s.type("sk-no-keyring"));
    ASSERT_TRUE(s.scroll_down());
    ASSERT_TRUE(s.click_word("test")) << s.last();
    ASSERT_TRUE(s.scroll_down());  // the answer below the row
    EXPECT_TRUE(s.shows("connection works. the model answered: ok")) << s.last();
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(header(service.requests()[0], "authorization"), "Bearer sk-no-keyring");
}

// The keyring holding ("orvanta", `user`) = "sk-locked", locked, its unlock
// prompter showing on `x`.
bool lock_with_key(KeyringBus& bus, const XSession& x, const std::string& user) {
    return bus.store("orvanta", user, "sk-locked") && bus.lock() && bus.prompts_on(x);
}

// A locked keyring whose unlock prompt nobody answers: the key status is
// read within the keyring's bound of 60 s, then the spinner ends (the
// screen stops asking for frames) and the error line shows.
TEST(AiTabE2E, LockedKeyringPromptIgnored) {
    with_keyring([](XSession& x, KeyringBus& bus) {
        ASSERT_TRUE(lock_with_key(bus, x, "ollama"));
        // The local Ollama on another machine: the key section shows and
        // the start-up availability check does not read the keyring.
        seed_settings(x, AiProvider::OllamaLocal, "http://192.0.2.9:11434/v1", "llava");
        Screen s(x);
        ASSERT_TRUE(s.open({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, kAiTab)) << s.driver().error();
        const auto t0 = std::chrono::system_clock::now();  // the tab's first frame started the read
        EXPECT_TRUE(x.wait_window("Unlock Login Keyring", 20.0)) << "no unlock prompt";
        // The read gives up after a minute, and until then the spinner turns:
        // the screen stops asking for frames once nothing runs any more. That
        // is waited for first, so the minute costs no reads of the window.
        const int before = s.driver().frames();
        EXPECT_TRUE(wait_until(
            [&] {
                const int n = s.driver().frames();
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
                return s.driver().frames() - n <= 2;
            },
            90.0))
            << s.driver().frames() - before << " frames";
        EXPECT_TRUE(s.shows("the system keyring is unavailable: timed out")) << s.last();
        // The spinner turned until the read ended: its last frame, by the
        // program's own clock, not by when OCR (seconds a picture on a loaded
        // machine) read the line.
        const auto read_took = last_frame_after(s.app(), t0);
        ASSERT_TRUE(read_took);
        EXPECT_LT(*read_took, 60.0 + 10.0);
        EXPECT_TRUE(wait_until([&] { return x.find_windows("Unlock Login Keyring").empty(); }, 10.0))
            << "the prompt is withdrawn";
    });
}

// Waits for the keyring's unlock prompt and presses Escape on it until it is
// gone: a press that comes before the prompt holds the keyboard reaches no one.
bool dismiss_unlock_prompt(const XSession& x) {
    const std::string title = "Unlock Login Keyring";
    if (!x.wait_window(title, 60.0)) return false;
    for (int i = 0; i < 10; ++i) {
        const auto open = x.find_windows(title);
        if (open.empty()) return true;
        x.run({"xdotool", "windowfocus", "--sync", open[0]});
        x.run({"xdotool", "key", "Escape"});
        if (wait_until([&] { return x.find_windows(title).empty(); }, 2.0)) return true;
    }
    return false;
}

// A locked keyring holding a key, the program started on it with its
// start-up prompt dismissed, then the AI tab opened again, whose read asks
// again.
void start_locked_and_reopen(XSession& x, KeyringBus& bus, Screen& s) {
    ASSERT_TRUE(lock_with_key(bus, x, "custom"));
    seed_settings(x, AiProvider::Custom, "http://192.0.2.9:11434/v1", "m");
    ASSERT_TRUE(s.driver().launch({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}})) << s.driver().error();
    ASSERT_TRUE(dismiss_unlock_prompt(x)) << "the start-up check's prompt";
    ASSERT_TRUE(s.reopen(kAiTab)) << s.driver().error();
}

// The unlock prompt dismissed: the key is not reported missing but the
// keyring's failure shows, and the key field then takes what is typed (the
// insecure warning for the typed key shows at the plain-http address).
// Custom at an outside address needs a key, so the start-up availability
// check reads the keyring too and its prompt comes first; it is dismissed
// before the preferences open, so that the tab's read brings a prompt of its
// own at a known moment (and no read is left waiting that could bring one
// while the key is typed).
TEST(AiTabE2E, DismissedUnlockPromptIsAKeyringError) {
    with_keyring([](XSession& x, KeyringBus& bus) {
        Screen s(x);
        ASSERT_NO_FATAL_FAILURE(start_locked_and_reopen(x, bus, s));
        ASSERT_TRUE(dismiss_unlock_prompt(x)) << "the tab's prompt";
        EXPECT_TRUE(s.shows("the system keyring is unavailable: the keyring is locked")) << s.last();
        EXPECT_TRUE(x.find_windows("Unlock Login Keyring").empty()) << "a prompt came back";
        EXPECT_EQ(s.count("not encrypted"), 0) << s.last();
        ASSERT_TRUE(s.click_word("paste")) << s.last();
        ASSERT_TRUE(s.type("sk-typed-after-the-prompt"));
        EXPECT_TRUE(s.shows("not encrypted")) << s.last();
    });
}

// The pointer put on the key field while the tab's unlock prompt holds the
// pointer, and clicked there once the prompt is gone without another move:
// the click reaches the field and the typed key arrives.
TEST(AiTabE2E, ClickWhereThePointerRestedDuringThePromptReachesTheKeyField) {
    with_keyring([](XSession& x, KeyringBus& bus) {
        Screen s(x);
        ASSERT_NO_FATAL_FAILURE(start_locked_and_reopen(x, bus, s));
        ASSERT_TRUE(x.wait_window("Unlock Login Keyring", 60.0)) << "the tab's prompt";
        const auto field = s.find("paste", 20.0);
        const auto g = x.geometry(s.driver().window());
        ASSERT_TRUE(field && g) << s.last();
        ASSERT_EQ(x.run({"xdotool", "mousemove", "--sync", std::to_string(g->x + field->x),
                         std::to_string(g->y + field->y)}).status, 0);
        ASSERT_TRUE(dismiss_unlock_prompt(x)) << "the tab's prompt";
        ASSERT_EQ(x.run({"xdotool", "click", "1"}).status, 0);
        ASSERT_EQ(x.run({"xdotool", "type", "--delay", "30", "sk-typed-after-the-prompt"}).status, 0);
        EXPECT_TRUE(s.shows("not encrypted")) << s.last();
    });
}

// A key to a name below localhost travels in clear text, so it must never
// pass the environment's proxy: Test reaches the service directly with the
// key, and the recording proxy sees no connection.
TEST(AiTabE2E, KeyToANameBelowLocalhostNeverReachesTheProxy) {
    XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    LocalHttp service;
    answer_ok(service);
    std::mutex mutex;
    std::vector<std::string> proxied;
    RawListener proxy([&](int fd) {
        const std::string head = read_request_head(fd);
        {
            std::lock_guard lock(mutex);
            proxied.push_back(head);
        }
        write_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    seed_settings(x, AiProvider::Custom, service.base("http", "api.localhost") + "/v1", "m");
    const std::string key = "sk-e2e-no-proxy-4711";
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    Screen s(x);
    ASSERT_TRUE(s.open({{"http_proxy", proxy_url}, {"HTTP_PROXY", proxy_url}, {"no_proxy", ""}}, kAiTab))
        << s.driver().error();
    ASSERT_TRUE(s.click_word("paste")) << s.last();
    ASSERT_TRUE(s.type(key));
    ASSERT_TRUE(s.scroll_down());
    ASSERT_TRUE(s.click_word("test")) << s.last();
    ASSERT_TRUE(s.scroll_down());
    EXPECT_TRUE(s.shows("connection works. the model answered: ok")) << s.last();
    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(header(seen[0], "authorization"), "Bearer " + key);
    std::lock_guard lock(mutex);
    EXPECT_EQ(proxy.accepted(), 0) << (proxied.empty() ? "" : proxied[0]);
}

// This machine's first address that is not loopback; none when it has none.
std::optional<std::string> outside_address() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::string> found;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if ((ntohl(a->sin_addr.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN];
        if (::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) found = text;
    }
    ::freeifaddrs(list);
    return found;
}

// A listener on every address that never accepts; the connections made to
// it wait in its queue and are counted at the end.
class AllAddresses {
public:
    AllAddresses() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t len = sizeof a;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(m_fd, 16) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ADD_FAILURE() << "cannot listen";
        m_port = ntohs(a.sin_port);
    }
    ~AllAddresses() { ::close(m_fd); }
    std::uint16_t port() const { return m_port; }
    int connections() {
        ::fcntl(m_fd, F_SETFL, O_NONBLOCK);
        int n = 0;
        for (int c; (c = ::accept(m_fd, nullptr, nullptr)) >= 0; ++n) ::close(c);
        return n;
    }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// A typed key with plain http to this machine's outside address: the
// warning shows, Test and Load models fail with the insecure text, and
// nothing connects.
TEST(AiTabE2E, InsecureAddressMakesNoConnection) {
    const auto address = outside_address();
    if (!address) GTEST_SKIP() << "this machine has no address besides loopback";
    XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    AllAddresses listener;
    seed_settings(x, AiProvider::Custom, "http://" + *address + ":" + std::to_string(listener.port()) + "/v1", "m");
    Screen s(x);
    ASSERT_TRUE(s.open({}, kAiTab)) << s.driver().error();
    ASSERT_TRUE(s.find("paste")) << s.last();
    EXPECT_EQ(s.count("not encrypted"), 0) << s.last();  // no key, no warning
    ASSERT_TRUE(s.click_word("paste")) << s.last();
    ASSERT_TRUE(s.type("sk-never-sent"));
    EXPECT_TRUE(s.shows("not encrypted")) << s.last();
    ASSERT_TRUE(s.scroll_down());
    ASSERT_TRUE(s.click_word("load")) << s.last();
    ASSERT_TRUE(s.scroll_down());  // the list's error pushed the test row down
    ASSERT_TRUE(s.click_word("test")) << s.last();
    ASSERT_TRUE(s.scroll_down());
    // The text once under Load models (the list's error) and once under the test row.
    const auto both_failed = [&] {
        std::optional<int> load, test;
        int list_error = 0, test_error = 0;
        const auto words = s.words();
        for (const Word& w : words) {
            if (w.text == "load") load = w.y;
            if (w.text == "test") test = w.y;
        }
        if (!load || !test) return false;
        for (const Word& w : words) {
            if (w.text != "encrypted") continue;
            if (w.y > *load && w.y < *test) ++list_error;
            if (w.y > *test) ++test_error;
        }
        return list_error == 1 && test_error == 1;
    };
    EXPECT_TRUE(wait_until(both_failed, 20.0)) << s.last();
    EXPECT_EQ(listener.connections(), 0);
}

// The update service's stand-in: a release, then failures of each kind.
enum class Answer { Release, Status500, Garbage, Silence };

class UpdateService {
public:
    UpdateService()
        : m_listener([this](int fd) {
              read_request_head(fd);
              const std::string release = R"({"latestVersion":" 0.5.0 ","updateAvailable":true})";
              switch (m_answer.load()) {
                  case Answer::Release:
                      write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                        std::to_string(release.size()) + "\r\nConnection: close\r\n\r\n" + release);
                      break;
                  case Answer::Status500:
                      write_all(fd, "HTTP/1.1 500 Oops\r\nContent-Length: " + std::to_string(release.size()) +
                                        "\r\nConnection: close\r\n\r\n" + release);
                      break;
                  case Answer::Garbage:
                      write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\n{\"latest\"");
                      break;
                  case Answer::Silence: {
                      // Until the program gives up.
                      char c;
                      while (!m_listener.stopping() && ::recv(fd, &c, 1, 0) > 0) {
                      }
                      break;
                  }
              }
          }) {}
    void answer(Answer a) { m_answer = a; }
    int asked() const { return m_listener.accepted(); }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_listener.port()); }

private:
    std::atomic<Answer> m_answer{Answer::Release};
    RawListener m_listener;
};

// About › Check for updates: the release, then 500, garbage and silence
// each end in "Could not check…" within 6 s of the click; a second click
// while a check runs asks nothing.
TEST(AiTabE2E, AboutCheckForUpdates) {
    XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    UpdateService service;
    seed_settings(x, AiProvider::OpenAi, "https://api.openai.com/v1", "gpt-4.1-mini");
    Screen s(x);
    ASSERT_TRUE(s.open({{"ORVANTA_UPDATE_BASE", service.base()}}, kAboutTab)) << s.driver().error();
    ASSERT_TRUE(wait_until([&] { return service.asked() == 1; }, 20.0)) << "the start-up check";
    const auto button = s.find("check");
    ASSERT_TRUE(button) << s.last();
    ASSERT_TRUE(s.click(*button));
    EXPECT_TRUE(s.shows("version 0.5.0 is available")) << s.last();
    EXPECT_EQ(service.asked(), 2);

    const fs::path shots = x.home() / "shots";
    fs::create_directories(shots);
    for (Answer a : {Answer::Status500, Answer::Garbage, Answer::Silence}) {
        SCOPED_TRACE(static_cast<int>(a));
        service.answer(a);
        const int asked = service.asked();
        ASSERT_TRUE(s.click(*button)) << s.driver().error();
        const auto t0 = Clock::now();  // the release's frame started the check
        ASSERT_TRUE(wait_until([&] { return service.asked() == asked + 1; }, 5.0));
        if (a == Answer::Silence) {
            // The button is disabled while the check runs; a press held as a hand holds it.
            ASSERT_EQ(x.run({"xdotool", "mousedown", "1", "sleep", "0.1", "mouseup", "1"}).status, 0);
        }
        // Pictures of the window for 7 s, one every quarter second at most (a
        // picture costs a tenth of a second of a core); the first that shows
        // the text is found afterwards (once shown, the text stays).
        std::vector<std::pair<double, fs::path>> taken;
        for (int k = 1; seconds_since(t0) < 7.0; ++k) {
            const fs::path p = shots / (std::to_string(taken.size()) + ".png");
            const double at = seconds_since(t0);
            if (x.run({"import", "-window", s.driver().window(), p.string()}).status == 0) taken.emplace_back(at, p);
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(250 * k));
        }
        EXPECT_EQ(service.asked(), asked + 1) << "a click while the check ran asked again";
        const auto shows_failure = [&](const fs::path& p) {
            auto env = x.env();
            env["OMP_THREAD_LIMIT"] = "1";
            const fs::path grey = p.string() + ".grey.png";
            x.run({"convert", p.string(), "-resize", "200%", "-colorspace", "Gray", grey.string()});
            std::string t = run_command({"tesseract", grey.string(), "-", "--psm", "11"}, env, 30.0).out;
            for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
            return t.find("could not check") != std::string::npos;
        };
        ASSERT_FALSE(taken.empty());
        ASSERT_TRUE(shows_failure(taken.back().second)) << "no failure text after 7 s";
        std::size_t lo = 0, hi = taken.size() - 1;  // the first showing it lies in [lo, hi]
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (shows_failure(taken[mid].second)) hi = mid;
            else lo = mid + 1;
        }
        EXPECT_LE(taken[lo].first, 6.0) << "the text showed only after " << taken[lo].first << " s";
    }
}

}  // namespace
