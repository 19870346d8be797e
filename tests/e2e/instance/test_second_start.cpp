// Second starts of the real program against a running instance under Xvfb:
// show, capture and open are handed over, the second process ends at once,
// and only one main window ever exists. Connections that end on the
// server's early exits never use up its places.

#include <gtest/gtest.h>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "instance/instance.h"
#include "support/loopback.h"
#include "support/settings_env.h"
#include "support/x_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::wait_until;

namespace {

const std::string k_title = "Orvanta v0.4.0 \u2014 screenshots";

class SecondStartE2E : public ::testing::Test {
protected:
    testsupport::XSession x;
    fs::path port_file = x.config_home() / "Orvanta" / "instance.port";
    testsupport::Process* first = nullptr;
    std::string window;

    void start_first(bool with_tray) {
        ASSERT_TRUE(x.ok()) << x.error();
        if (with_tray) {
            x.start({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
            ASSERT_TRUE(wait_until([&] { return !x.search_windows({"--classname", "^panel$"}).empty(); }, 10.0));
        }
        first = &x.start_orvanta({}, {{"ORVANTA_TIMING", "1"}});
        ASSERT_TRUE(testsupport::wait_started(*first)) << first->stderr_text();
        auto w = x.wait_window(k_title, 20.0);
        ASSERT_TRUE(w) << first->stderr_text();
        window = *w;
        ASSERT_TRUE(wait_until([&] { return InstanceClient::read_port_file(port_file).has_value(); }, 20.0));
    }
    // The tray's panel grows once it embeds an icon.
    bool tray_icon_embedded() {
        auto panel = x.search_windows({"--classname", "^panel$"});
        auto g = x.geometry(panel.substr(0, panel.find('\n')));
        return g && g->width > 10;
    }
    // Runs a second start in `cwd`. It ends with status 0 only once the
    // running instance answered "ok".
    testsupport::CommandResult second(const std::vector<std::string>& args, const fs::path& cwd) {
        std::string cmd = "cd '" + cwd.string() + "' && exec '" ORVANTA_BINARY "'";
        for (const auto& a : args) cmd += " '" + a + "'";
        return x.run({"sh", "-c", cmd}, 10.0);
    }
    // A loaded machine may take seconds to hide the window or end the program.
    template <typename F>
    bool close_until(F done) {
        return testsupport::request_close(x.display(), window) && wait_until(done, 20.0);
    }
    std::size_t main_windows() { return x.find_windows(k_title, false).size(); }
    bool window_visible() { return !x.find_windows(k_title, true).empty(); }
};

TEST_F(SecondStartE2E, ShowCaptureAndOpenAreHandedToTheRunningInstance) {
    start_first(true);
    ASSERT_TRUE(wait_until([&] { return tray_icon_embedded(); }, 20.0)) << "tray icon never embedded";

    // With the icon up, closing hides the window instead of ending.
    ASSERT_TRUE(close_until([&] { return !window_visible(); })) << first->stderr_text();
    EXPECT_TRUE(first->running());

    auto show = second({}, x.home());
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_EQ(show.err, "");
    EXPECT_TRUE(wait_until([&] { return window_visible(); }, 10.0)) << "show did not reach the running instance";
    EXPECT_EQ(main_windows(), 1u);

    // A relative file is made absolute and opened by the running instance:
    // its window grows to the editor's size.
    ASSERT_EQ(x.run({"/usr/bin/python3", "-c",
                     "from PIL import Image; Image.new('RGB',(320,200),(255,0,255)).save('" +
                         (x.home() / "picture.png").string() + "')"})
                  .status,
              0);
    auto before = x.geometry(window);
    ASSERT_TRUE(before);
    EXPECT_LT(before->width, 900);
    auto open = second({"picture.png"}, x.home());
    EXPECT_EQ(open.status, 0) << open.err;
    EXPECT_EQ(open.err, "");
    EXPECT_TRUE(wait_until([&] { auto g = x.geometry(window); return g && g->width >= 900; }, 10.0))
        << "the picture was not opened in the running instance";
    EXPECT_EQ(main_windows(), 1u);

    // A capture request makes the running instance capture and save.
    fs::path captures = x.home() / "Pictures" / "Orvanta";
    auto count = [&] {
        std::error_code ec;
        std::size_t n = 0;
        for (auto it = fs::directory_iterator(captures, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
        return n;
    };
    EXPECT_EQ(count(), 0u);
    auto cap = second({"--capture", "all"}, x.home());
    EXPECT_EQ(cap.status, 0) << cap.err;
    EXPECT_EQ(cap.err, "");
    EXPECT_TRUE(wait_until([&] { return count() == 1; }, 15.0)) << "no capture saved by the running instance";
    EXPECT_EQ(main_windows(), 1u);
    EXPECT_TRUE(first->running());
}

// Without a tray, closing the window ends the program.
TEST_F(SecondStartE2E, WithoutATrayClosingTheWindowEndsTheProgram) {
    start_first(false);
    std::optional<int> status;
    ASSERT_TRUE(close_until([&] { return (status = first->wait(0.0)).has_value(); }))
        << "still running with no tray to bring it back";
    EXPECT_EQ(*status, 0);
    EXPECT_FALSE(fs::exists(port_file));
}

TEST_F(SecondStartE2E, EarlyExitsOfBadClientsNeverUseUpThePlaces) {
    start_first(false);
    auto info = InstanceClient::read_port_file(port_file);
    ASSERT_TRUE(info);
    auto [port, token] = *info;
    auto connect_raw = [port = port] {
        int fd = testsupport::connect_loopback(port, 8);
        EXPECT_GE(fd, 0);
        return fd;
    };
    // What the server sends before it closes; "<hang>" when it does neither.
    auto drain = [](int fd) {
        std::string out;
        char buf[64];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0) {
                out = "<hang>";
                break;
            }
            if (n == 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return out;
    };

    // Eight silent clients at once, each closed after the read time-out.
    std::vector<int> silent;
    for (int i = 0; i < 8; ++i) silent.push_back(connect_raw());
    for (int fd : silent) EXPECT_EQ(drain(fd), "");

    std::string wrong = token;
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    struct Case {
        const char* name;
        std::string line;
    } cases[] = {
        {"invalid UTF-8", token + " show \xff\xfe\n"},
        {"no blank", token + "show\n"},
        {"wrong token", wrong + " show\n"},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < 8; ++i) {
            int fd = connect_raw();
            ::send(fd, c.line.data(), c.line.size(), MSG_NOSIGNAL);
            EXPECT_EQ(drain(fd), "") << c.name;
        }
    }

    // Every place was given back: a real second start is handed over.
    auto r = second({}, x.home());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(main_windows(), 1u);
}

// Another local account holding connections open on the port, silent,
// never shuts out the user's own second starts.
TEST_F(SecondStartE2E, HeldConnectionsNeverShutOutSecondStarts) {
    start_first(false);
    auto info = InstanceClient::read_port_file(port_file);
    ASSERT_TRUE(info);
    std::vector<int> held;
    for (int i = 0; i < 8; ++i) held.push_back(testsupport::connect_loopback(info->first, 8));
    for (int fd : held) ASSERT_GE(fd, 0);
    for (int i = 0; i < 10; ++i) {
        auto r = second({}, x.home());
        EXPECT_EQ(r.status, 0) << i << ": " << r.err;
        EXPECT_EQ(r.err, "") << i;
    }
    EXPECT_EQ(main_windows(), 1u);
    for (int fd : held) ::close(fd);
}

// The lock, not the port, decides who the instance is: with an instance
// that does not answer, and with an argument that cannot travel on one
// line, a later start refuses with a reason and exit status 1 instead of
// becoming a second instance that takes over instance.port.
TEST_F(SecondStartE2E, AStartThatCannotHandOverNeverBecomesASecondInstance) {
    start_first(false);
    const std::string port_text = x.output({"cat", port_file.string()});

    // Stopped, the instance still holds its lock and its port, and answers nothing.
    ASSERT_EQ(::kill(first->pid(), SIGSTOP), 0);
    auto silent = second({}, x.home());
    ASSERT_EQ(::kill(first->pid(), SIGCONT), 0);
    EXPECT_EQ(silent.status, 1) << silent.err;
    EXPECT_NE(silent.err.find("did not take the request"), std::string::npos) << silent.err;
    EXPECT_EQ(main_windows(), 1u);

    struct Case {
        const char* name;
        std::string arg;
    } cases[] = {{"line feed in the path", "a\nb.png"}, {"not UTF-8", "caf\xe9.png"}, {"empty argument", ""}};
    for (const auto& c : cases) {
        auto r = second({c.arg}, x.home());
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find("cannot be handed to the running instance"), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(main_windows(), 1u) << c.name;
    }

    // The first instance still owns the file and answers once places are free.
    EXPECT_EQ(x.output({"cat", port_file.string()}), port_text);
    auto later = second({}, x.home());
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_EQ(main_windows(), 1u);
    EXPECT_TRUE(first->running());
}

}  // namespace
