// End to end with the real program under Xvfb: the daily check at start-up
// asks a local stand-in of the update service (ORVANTA_UPDATE_BASE), and the
// update window it opens is read back by OCR (support/ocr.h) and clicked.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "support/local_http.h"
#include "support/ocr.h"
#include "support/settings_env.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::joined;
using testsupport::Look;
using testsupport::read_words;
using testsupport::Word;

const std::string kTitle = "Orvanta v" ORVANTA_VERSION " \u2014 screenshots";
const std::string kRelease =
    R"({"latestVersion":"0.5.0","updateAvailable":true,"changelog":{"version":"0.5.0","text":"Sharper covers everywhere."}})";

// Every file below `dir` with its bytes.
std::map<std::string, std::string> files_below(const fs::path& dir) {
    std::map<std::string, std::string> m;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) m[it->path().string()] = read_bytes(it->path());
    return m;
}

// A click held as a hand holds it: a press and a release that arrive
// together are not taken as a click by the program.
void press(const testsupport::XSession& x, int at_x, int at_y) {
    x.run({"xdotool", "mousemove", "--sync", std::to_string(at_x), std::to_string(at_y), "mousedown", "1", "sleep",
           "0.1", "mouseup", "1"});
}

const std::regex kUpdateWindow("installed version 0\\.4\\.0.*0\\.5\\.0");

TEST(UpdateE2E, ReleaseShowsTheWindowSkipIsRememberedAndRestartShowsNothing) {
    testsupport::XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    testsupport::LocalHttp service;
    service.server().Get("/updatecheck", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kRelease, "application/json");
    });
    service.start();
    const fs::path settings = x.config_home() / "Orvanta" / "settings.json";

    auto& app = x.start_orvanta({}, {{"ORVANTA_UPDATE_BASE", service.base() + "/"}, {"ORVANTA_TIMING", "1"}});
    const auto win = x.wait_window(kTitle, 20.0);
    ASSERT_TRUE(win) << app.stderr_text();
    ASSERT_TRUE(testsupport::wait_started(app));
    std::vector<Word> words;
    EXPECT_TRUE(testsupport::wait_until(
        [&] { return std::regex_search(joined(words = read_words(x, *win)), kUpdateWindow); }, 30.0))
        << joined(words);
    EXPECT_NE(joined(words).find("sharper covers everywhere"), std::string::npos) << joined(words);
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].line,
              "GET /updatecheck?name=Orvanta&platform=linux&architecture=x64&currentVersion=0.4.0&lang=en HTTP/1.1");

    words = read_words(x, *win, Look::Buttons);
    auto skip = std::find_if(words.begin(), words.end(), [](const Word& w) { return w.text == "skip"; });
    ASSERT_NE(skip, words.end()) << joined(words);
    auto g = x.geometry(*win);
    ASSERT_TRUE(g);
    auto skipped = [&] { return read_bytes(settings).find("\"update_ignored_version\": \"0.5.0\"") != std::string::npos; };
    // A click the window manager takes right after mapping is not ours: click until it is remembered.
    EXPECT_TRUE(testsupport::wait_until(
        [&] {
            if (!skipped()) press(x, g->x + skip->x, g->y + skip->y);
            return testsupport::wait_until(skipped, 1.0);
        },
        20.0))
        << read_bytes(settings) << app.stderr_text();
    EXPECT_TRUE(testsupport::wait_until([&] { return !std::regex_search(joined(read_words(x, *win)), kUpdateWindow); }, 20.0));
    app.kill();

    // The same answer again: the version is skipped, so no window.
    auto& again = x.start_orvanta({}, {{"ORVANTA_UPDATE_BASE", service.base()}, {"ORVANTA_TIMING", "1"}});
    const auto win2 = x.wait_window(kTitle, 20.0);
    ASSERT_TRUE(win2) << again.stderr_text();
    ASSERT_TRUE(testsupport::wait_started(again));
    ASSERT_TRUE(testsupport::wait_until([&] { return service.requests().size() == 2; }, 20.0));
    // The home window is drawn and read...
    std::string text;
    EXPECT_TRUE(testsupport::wait_until(
        [&] { return (text = joined(read_words(x, *win2))).find("capture") != std::string::npos; }, 30.0))
        << text;
    // ...and the answer, handled within a few frames, opens nothing: look for a while.
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until) {
        text = joined(read_words(x, *win2));
        ASSERT_FALSE(std::regex_search(text, kUpdateWindow)) << text;
    }
}

TEST(UpdateE2E, FailedChecksShowNothingAndChangeNoFile) {
    testsupport::XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    enum class Answer { Garbage, Status500, Silence };
    for (Answer answer : {Answer::Garbage, Answer::Status500, Answer::Silence}) {
        SCOPED_TRACE(static_cast<int>(answer));
        std::map<std::string, std::string> before;
        std::atomic<bool> answered{false};
        std::atomic<bool> done{false};
        std::atomic<bool> started{false};
        testsupport::RawListener service([&](int fd) {
            testsupport::read_request_head(fd);
            // Files as they are once the program's start has written its own
            // (it may ask before that); the answer must change none.
            testsupport::wait_until([&] { return started.load(); }, 60.0);
            before = files_below(x.config_home());
            if (answer == Answer::Garbage)
                testsupport::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\n{\"latest\"");
            if (answer == Answer::Status500)
                testsupport::write_all(fd, "HTTP/1.1 500 Oops\r\nContent-Length: " + std::to_string(kRelease.size()) +
                                               "\r\nConnection: close\r\n\r\n" + kRelease);
            if (answer == Answer::Silence) {
                // Until the program gives up on its 5 s limit.
                char c;
                while (!done && ::recv(fd, &c, 1, 0) > 0) {
                }
            }
            answered = true;
        });
        auto& app = x.start_orvanta({}, {{"ORVANTA_UPDATE_BASE", "http://127.0.0.1:" + std::to_string(service.port())},
                                         {"ORVANTA_TIMING", "1"}});
        const auto win = x.wait_window(kTitle, 20.0);
        ASSERT_TRUE(win) << app.stderr_text();
        // The instance's port file is the last the start writes.
        const bool up = testsupport::wait_started(app) &&
                        testsupport::wait_until([&] { return fs::exists(x.config_home() / "Orvanta" / "instance.port"); }, 20.0);
        started = true;
        ASSERT_TRUE(up) << app.stderr_text();
        ASSERT_TRUE(testsupport::wait_until([&] { return answered.load(); }, 20.0));
        const auto until = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < until) {
            const std::string text = joined(read_words(x, *win));
            ASSERT_FALSE(std::regex_search(text, kUpdateWindow)) << text;
        }
        EXPECT_TRUE(files_below(x.config_home()) == before) << "the settings folder changed";
        EXPECT_TRUE(app.running());
        done = true;
        app.kill();
    }
}

TEST(UpdateE2E, OverrideToAnotherHostIsNotContacted) {
    testsupport::XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    // Every request that would leave the machine reaches this proxy instead.
    std::mutex mutex;
    std::vector<std::string> seen;
    testsupport::RawListener proxy([&](int fd) {
        const std::string head = testsupport::read_request_head(fd);
        std::lock_guard lock(mutex);
        seen.push_back(head.substr(0, head.find("\r\n")));
    });
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    testsupport::RawListener elsewhere([](int) {});
    auto& app = x.start_orvanta({}, {{"ORVANTA_UPDATE_BASE", "http://192.0.2.7:" + std::to_string(elsewhere.port())},
                                     {"http_proxy", proxy_url},
                                     {"https_proxy", proxy_url},
                                     {"no_proxy", ""},
                                     {"ORVANTA_TIMING", "1"}});
    ASSERT_TRUE(x.wait_window(kTitle, 20.0)) << app.stderr_text();
    ASSERT_TRUE(testsupport::wait_started(app));
    // The program falls back to its built-in service, which the proxy holds.
    ASSERT_TRUE(testsupport::wait_until(
        [&] {
            std::lock_guard lock(mutex);
            return !seen.empty();
        },
        20.0));
    std::lock_guard lock(mutex);
    const std::string built_host = std::regex_replace(ORVANTA_UPDATE_BASE_URL, std::regex("^https?://([^/:]+).*$"), "$1");
    for (const std::string& line : seen) {
        EXPECT_EQ(line.find("192.0.2.7"), std::string::npos) << line;
        EXPECT_NE(line.find(built_host), std::string::npos) << line;
    }
    EXPECT_EQ(elsewhere.accepted(), 0);
}

}  // namespace
