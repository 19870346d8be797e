// Second starts of the real program against a running instance under Xvfb:
// show, capture and open are handed over, the second process ends at once,
// and only one main window ever exists. Connections that end on the
// server's early exits never use up its places.

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "instance/instance.h"
#include "support/local_http.h"
#include "support/loopback.h"
#include "support/ocr.h"
#include "support/settings_env.h"
#include "support/x_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::wait_until;

namespace {

const std::string k_title = "Orvanta v0.4.0 \u2014 screenshots";
const std::string k_refused = "Orvanta : fichiers d'instance refus\u00e9s, rien n'est transmis et le programme s'arr\u00eate : ";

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
    // The message window a refused start shows (its title is the product's
    // name alone), from the window manager's list: xdotool's search does not
    // read the title it sets.
    std::optional<std::string> message_window(double timeout_s) {
        std::optional<std::string> found;
        wait_until([&] {
            std::istringstream list(x.output({"xprop", "-root", "-notype", "_NET_CLIENT_LIST"}));
            for (std::string id; list >> id;) {
                if (id.rfind("0x", 0) != 0) continue;
                id = id.substr(0, id.find(','));
                if (x.window_title(id) == "Orvanta") found = std::to_string(std::stoul(id, nullptr, 16));
            }
            return found.has_value();
        }, timeout_s);
        return found;
    }
    std::size_t capture_count() {
        const fs::path captures = x.home() / "Pictures" / "Orvanta";
        std::error_code ec;
        std::size_t n = 0;
        for (auto it = fs::directory_iterator(captures, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
        return n;
    }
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

// Instance files another account holds or may write are never believed:
// with such a lock held and a port file naming a listener of that account,
// every kind of start ends with status 1 and the line, and the listener
// never sees a connection.
TEST_F(SecondStartE2E, InstanceFilesOfAnotherUserAreNeverTrusted) {
    ASSERT_TRUE(x.ok()) << x.error();
    if (::geteuid() != 0) GTEST_SKIP() << "making files another user's needs root";
    testsupport::RawListener listener([](int fd) {
        (void)testsupport::read_request_head(fd, 1000);
        (void)testsupport::write_all(fd, "ok\n");
    });
    const fs::path shared = x.home() / "shared";
    const auto give_away = [](const fs::path& p) { ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0); };
    enum class Folder { Theirs, OpenToAll, Mine, MineInAFolderOpenToAll };
    struct Case {
        const char* name;
        Folder folder;
        bool their_lock;  // else only the port file is theirs
        std::vector<std::string> args;
        const char* named;  // what the line names
    } cases[] = {
        {"their folder", Folder::Theirs, true, {"--capture", "all"}, "Orvanta"},
        {"a folder open to all", Folder::OpenToAll, true, {"picture.png"}, "Orvanta"},
        {"their lock in my folder", Folder::Mine, true, {}, "instance.lock"},
        {"their port file beside my lock", Folder::Mine, false, {"--capture", "all"}, "instance.port"},
        // Anyone could rename the folder aside and have the next start make a fresh one.
        {"my folder in a folder open to all", Folder::MineInAFolderOpenToAll, false, {}, "shared"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(shared);
        fs::create_directories(shared / "Orvanta");
        ::chmod(shared.c_str(), c.folder == Folder::MineInAFolderOpenToAll ? 0777 : 01777);
        const fs::path folder = shared / "Orvanta", lock_file = folder / "instance.lock";
        ::chmod(folder.c_str(), c.folder == Folder::OpenToAll ? 0777 : 0700);
        write_bytes(lock_file, "");
        ::chmod(lock_file.c_str(), 0600);
        write_bytes(folder / "instance.port", std::to_string(listener.port()) + "\n" + std::string(32, 'a') + "\n");
        ::chmod((folder / "instance.port").c_str(), 0600);
        give_away(folder / "instance.port");
        if (c.their_lock) give_away(lock_file);
        if (c.folder == Folder::Theirs) give_away(folder);
        // Held, as their running program would hold it.
        const int held = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        // Without a display, the line alone: the message window has a test of its own.
        std::string cmd = "cd '" + x.home().string() + "' && XDG_CONFIG_HOME='" + shared.string() + "' exec env -u DISPLAY '" ORVANTA_BINARY "'";
        for (const auto& a : c.args) cmd += " '" + a + "'";
        const auto r = x.run({"sh", "-c", cmd}, 10.0);
        ::close(held);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err.rfind(k_refused, 0), 0u) << r.err;
        const fs::path named = std::string(c.named) == "Orvanta" ? folder : std::string(c.named) == "shared" ? shared : folder / c.named;
        EXPECT_NE(r.err.find(named.string() + " "), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(listener.accepted(), 0);
    }
    EXPECT_EQ(main_windows(), 0u);
}

// A folder at instance.lock: the start that finds nobody at instance.port
// goes on as the instance and says why, on standard error and its home
// window; a later start hands its capture over to it, and one window shows.
TEST_F(SecondStartE2E, AFolderAtTheLockIsSaidAndTheNextStartIsHandedOver) {
    fs::create_directories(x.config_home() / "Orvanta" / "instance.lock");
    start_first(false);
    const std::string said = "Orvanta : verrou d'instance inutilisable (" + (x.config_home() / "Orvanta" / "instance.lock").string() + ": ";
    EXPECT_NE(first->stderr_text().find(said), std::string::npos) << first->stderr_text();
    const std::string status = testsupport::read_status_until(x, window, std::regex("lock cannot be used"), 20.0);
    EXPECT_TRUE(std::regex_search(status, std::regex("lock cannot be used"))) << status;

    const fs::path captures = x.home() / "Pictures" / "Orvanta";
    auto count = [&] {
        std::error_code ec;
        std::size_t n = 0;
        for (auto it = fs::directory_iterator(captures, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
        return n;
    };
    const std::string port_text = x.output({"cat", port_file.string()});
    auto cap = second({"--capture", "all"}, x.home());
    EXPECT_EQ(cap.status, 0) << cap.err;
    EXPECT_EQ(cap.err.rfind(said, 0), 0u) << cap.err;
    // No second instance wrote its own port over the first one's.
    EXPECT_EQ(x.output({"cat", port_file.string()}), port_text);
    EXPECT_EQ(std::count(cap.err.begin(), cap.err.end(), '\n'), 1) << cap.err;
    EXPECT_TRUE(wait_until([&] { return count() == 1; }, 15.0)) << "no capture saved by the running instance";
    // A file that cannot travel on the line is refused while an instance answers, not opened beside it.
    auto odd = second({"a\nb.png"}, x.home());
    EXPECT_EQ(odd.status, 1) << odd.err;
    EXPECT_NE(odd.err.find("cannot be handed to the running instance"), std::string::npos) << odd.err;
    EXPECT_EQ(main_windows(), 1u);
    EXPECT_TRUE(first->running());
}

// With the lock unusable, the port file an instance killed outright left
// behind names a port that any local user may take once it is free: a start
// must not hand that user its token and request, nor end with success on
// their "ok". Nor when the user's own instance holds the lock and the port
// file is stale: the listener is another user's, so it is refused at once.
TEST_F(SecondStartE2E, AnUnusableLockNeverSendsAStalePortFileToAnotherUsersListener) {
    ASSERT_TRUE(x.ok()) << x.error();
    if (::geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root";
    auto& theirs = x.start({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                            "import socket\n"
                            "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(8)\n"
                            "print(s.getsockname()[1], flush=True)\n"
                            "while True:\n"
                            "    c, _ = s.accept(); print('GOT', c.recv(4096), flush=True); c.sendall(b'ok\\n'); c.close()\n"});
    std::string port;
    ASSERT_TRUE(wait_until([&] { return (port = theirs.stdout_text()).find('\n') != std::string::npos; }, 10.0))
        << theirs.stderr_text();
    port.resize(port.find('\n'));
    const fs::path folder = x.config_home() / "Orvanta";
    enum class Lock { Unusable, HeldByTheUsersInstance };
    for (const Lock lock : {Lock::Unusable, Lock::HeldByTheUsersInstance}) {
        SCOPED_TRACE(lock == Lock::Unusable ? "unusable lock" : "lock held");
        fs::remove_all(folder);
        int held = -1;
        if (lock == Lock::Unusable) {
            fs::create_directories(folder / "instance.lock");
        } else {
            write_bytes(folder / "instance.lock", "");
            ASSERT_EQ(::chmod((folder / "instance.lock").c_str(), 0600), 0);
            held = ::open((folder / "instance.lock").c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        }
        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
        write_bytes(port_file, port + "\n" + std::string(32, 'a') + "\n");
        ASSERT_EQ(::chmod(port_file.c_str(), 0600), 0);
        std::string cmd = "cd '" + x.home().string() + "' && exec env -u DISPLAY '" ORVANTA_BINARY "' --capture all";
        const auto r = x.run({"sh", "-c", cmd}, 6.0);
        if (held >= 0) ::close(held);
        EXPECT_FALSE(r.status == 0 && !r.timed_out) << "the start took another user's answer as the instance's: " << r.err;
        if (lock == Lock::HeldByTheUsersInstance) {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(r.err.rfind(k_refused + port_file.string() + " nomme le port " + port, 0), 0u)
                << r.err;
        }
        EXPECT_EQ(theirs.stdout_text().find("GOT"), std::string::npos) << theirs.stdout_text();
    }
}

// Starts at the same moment with a folder at instance.lock: the folder's
// own lock lets one of them be the instance, and the others hand it their
// request and end; one window shows.
TEST_F(SecondStartE2E, StartsAtOnceWithAnUnusableLockMakeOneInstance) {
    ASSERT_TRUE(x.ok()) << x.error();
    fs::create_directories(x.config_home() / "Orvanta" / "instance.lock");
    std::vector<testsupport::Process*> starts;
    for (int i = 0; i < 3; ++i) starts.push_back(&x.start_orvanta({}));
    // A start that waited longer than its patience for the instance to come
    // up (a loaded machine) ends saying so, never as a second instance.
    std::vector<testsupport::Process*> ended;
    EXPECT_TRUE(wait_until([&] {
        ended.clear();
        for (auto* p : starts)
            if (p->wait(0.0)) ended.push_back(p);
        return ended.size() == 2;
    }, 20.0)) << main_windows() << " windows";
    for (auto* p : ended) {
        const int status = p->wait(0.0).value_or(-1);
        EXPECT_TRUE(status == 0 || (status == 1 && p->stderr_text().find("did not take the request") != std::string::npos))
            << status << ": " << p->stderr_text();
    }
    EXPECT_TRUE(x.wait_window(k_title, 20.0));
    EXPECT_EQ(main_windows(), 1u);
}

// Neither a second start nor the exit waits on a FIFO at instance.port:
// the start ends saying the file could not be read, the program still ends
// when its window closes, and the FIFO, not its own, stays.
TEST_F(SecondStartE2E, AFifoAtThePortFileHoldsNeitherAStartNorTheExit) {
    start_first(false);
    fs::remove(port_file);
    ASSERT_EQ(::mkfifo(port_file.c_str(), 0600), 0);
    auto r = second({}, x.home());
    EXPECT_FALSE(r.timed_out) << "the start waits on the FIFO";
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("instance.port could not be read"), std::string::npos) << r.err;
    std::optional<int> ended;
    EXPECT_TRUE(close_until([&] { return (ended = first->wait(0.0)).has_value(); })) << "the exit waits on the FIFO";
    EXPECT_EQ(ended.value_or(-1), 0);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(port_file)));
}

// instance.port cannot be written (here a folder stands at its name): the
// window says later starts cannot reach it, and such a start says the port
// file could not be read, not that the instance is starting or ending.
TEST_F(SecondStartE2E, APortFileThatCannotBeWrittenIsSaidInTheWindowAndByTheNextStart) {
    ASSERT_TRUE(x.ok()) << x.error();
    fs::create_directories(port_file);
    first = &x.start_orvanta({});
    auto w = x.wait_window(k_title, 20.0);
    ASSERT_TRUE(w) << first->stderr_text();
    window = *w;
    EXPECT_TRUE(wait_until([&] { return first->stderr_text().find("instance unique indisponible (cannot write") != std::string::npos; }, 20.0))
        << first->stderr_text();
    const std::string status = testsupport::read_status_until(x, window, std::regex("cannot reach this window"), 20.0);
    EXPECT_TRUE(std::regex_search(status, std::regex("cannot reach this window"))) << status;
    auto r = second({}, x.home());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("did not take the request (instance.port could not be read"), std::string::npos) << r.err;
    EXPECT_EQ(main_windows(), 1u);
}

// Another account listening on [::] at the instance's very port, refusing
// IPv4, never receives a connection to 127.0.0.1: a capture is handed over
// all the same. Once the instance is gone and that account listens on
// 127.0.0.1 at the port, the start refuses and their listener gets nothing.
TEST_F(SecondStartE2E, AnotherUsersListenerThatCannotTakeTheConnectionNeverBlocksACapture) {
    if (::geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root";
    start_first(false);
    const auto info = InstanceClient::read_port_file(port_file);
    ASSERT_TRUE(info);
    const std::string port = std::to_string(info->first);
    // Prints READY once listening, and GOT for every connection it takes.
    const auto listen_as_another = [&](const std::string& family, const std::string& address) -> testsupport::Process& {
        return x.start({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                        "import socket\n"
                        "s = socket.socket(socket." + family + ")\n"
                        "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                        "if s.family == socket.AF_INET6: s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)\n"
                        "s.bind(('" + address + "', " + port + ")); s.listen(8); print('READY', flush=True)\n"
                        "while True:\n"
                        "    c, _ = s.accept(); print('GOT', c.recv(4096), flush=True); c.close()\n"});
    };
    auto& v6only = listen_as_another("AF_INET6", "::");
    ASSERT_TRUE(wait_until([&] { return v6only.stdout_text().find("READY") != std::string::npos; }, 10.0))
        << v6only.stderr_text();
    const auto cap = second({"--capture", "screen"}, x.home());
    EXPECT_EQ(cap.status, 0) << cap.err;
    EXPECT_EQ(cap.err, "");
    EXPECT_TRUE(wait_until([&] { return capture_count() == 1; }, 15.0)) << "no capture saved by the running instance";
    EXPECT_EQ(main_windows(), 1u);

    // Killed, the instance leaves its port file; the lock is held as by an
    // instance still finishing its saves, so the start hands over or refuses.
    ASSERT_EQ(::kill(first->pid(), SIGKILL), 0);
    ASSERT_TRUE(first->wait(10.0));
    ASSERT_TRUE(fs::exists(port_file));
    const int held = ::open((port_file.parent_path() / "instance.lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    auto& v4 = listen_as_another("AF_INET", "127.0.0.1");
    ASSERT_TRUE(wait_until([&] { return v4.stdout_text().find("READY") != std::string::npos; }, 10.0)) << v4.stderr_text();
    const auto refused = x.run({"sh", "-c", "cd '" + x.home().string() + "' && exec env -u DISPLAY '" ORVANTA_BINARY "' --capture screen"}, 10.0);
    ::close(held);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_EQ(refused.err.rfind(k_refused + port_file.string() + " nomme le port " + port, 0), 0u) << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    std::this_thread::sleep_for(200ms);  // what reached the listener would be printed by now
    EXPECT_EQ(v4.stdout_text(), "READY\n");
    EXPECT_EQ(v6only.stdout_text(), "READY\n");
    EXPECT_EQ(capture_count(), 1u);
}

// Started from a menu, a refused start has no terminal to say why: the same
// text shows in a message window, naming the folder and the command that
// mends it, and the program ends with status 1 once the user dismissed it.
// Without a display the line alone comes, at once.
TEST_F(SecondStartE2E, ARefusedStartSaysWhyInAWindowUntilDismissed) {
    ASSERT_TRUE(x.ok()) << x.error();
    const fs::path folder = x.config_home() / "Orvanta";
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    const std::string line = k_refused + folder.string() + " est modifiable par tous les utilisateurs. Pour y rem\u00e9dier : chmod 700 " +
                             folder.string() + "\n";

    auto& start = x.start_orvanta({});
    const auto box = message_window(20.0);
    ASSERT_TRUE(box) << start.stderr_text();
    EXPECT_EQ(start.stderr_text(), line);
    const std::string words = testsupport::joined(testsupport::read_words(x, *box));
    for (const char* said : {"refus", "modifiable", "chmod 700", "orvanta"})
        EXPECT_NE(words.find(said), std::string::npos) << said << " in: " << words;
    // It waits for the user.
    EXPECT_FALSE(start.wait(1.0)) << start.stderr_text();
    // Its one button takes Return, as the user would press it.
    ASSERT_TRUE(x.key(*box, "Return"));
    const auto status = start.wait(10.0);
    EXPECT_EQ(status.value_or(-1), 1) << start.stderr_text();
    EXPECT_EQ(main_windows(), 0u);

    const auto bare = x.run({"env", "-u", "DISPLAY", ORVANTA_BINARY}, 10.0);
    EXPECT_FALSE(bare.timed_out);
    EXPECT_EQ(bare.status, 1);
    EXPECT_EQ(bare.err, line);
}

// A start once run with sudo and the user's HOME leaves the Orvanta folder
// root's, and the user cannot even open it: the start goes on as before, and
// its home window says whose the folder is and the command that gives it back.
TEST_F(SecondStartE2E, AFolderOfAnotherUserIsSaidWithTheCommandThatGivesItBack) {
    ASSERT_TRUE(x.ok()) << x.error();
    if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root";
    char tmpl[] = "/tmp/orvanta-other-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    const fs::path home = tmpl;
    struct Remove {
        fs::path p;
        ~Remove() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } remove{home};
    const fs::path folder = home / ".config" / "Orvanta";
    fs::create_directories(folder);
    fs::create_directories(home / "run");
    for (const fs::path& p : {home, home / ".config", home / "run"}) ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    ::chmod(home.c_str(), 0755);
    ::chmod((home / "run").c_str(), 0700);
    ::chmod(folder.c_str(), 0700);  // root's, as sudo made it
    auto& app = x.start({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env", "HOME=" + home.string(),
                         "XDG_CONFIG_HOME=" + (home / ".config").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
                         "XDG_DATA_HOME=" + (home / "data").string(), "XDG_RUNTIME_DIR=" + (home / "run").string(),
                         ORVANTA_BINARY});
    const auto w = x.wait_window(k_title, 30.0);
    ASSERT_TRUE(w) << app.stderr_text();
    const std::regex said(R"(belongs to root, uid 0[\s\S]*sudo chown -r nobody)");
    const std::string status = testsupport::read_status_until(x, *w, said, 20.0);
    EXPECT_TRUE(std::regex_search(status, said)) << status << "\n" << app.stderr_text();
    EXPECT_TRUE(app.running());
}

// However long the path it names, the message window fits the screen, its
// button within reach; a folder several hundred bytes deep is legal.
TEST_F(SecondStartE2E, ARefusedStartsWindowFitsTheScreenWhateverThePathsLength) {
    ASSERT_TRUE(x.ok()) << x.error();
    fs::path config = x.home() / "deep";
    for (int i = 0; i < 12; ++i) config /= std::string(200, 'x') + std::to_string(i);
    const fs::path folder = config / "Orvanta";
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    auto& start = x.start_orvanta({}, {{"XDG_CONFIG_HOME", config.string()}});
    const auto box = message_window(20.0);
    ASSERT_TRUE(box) << start.stderr_text();
    const auto g = x.geometry(*box);
    ASSERT_TRUE(g);
    EXPECT_LE(g->y + g->height, 1080) << "the window is " << g->height << " high";
    EXPECT_LE(g->x + g->width, 1920) << "the window is " << g->width << " wide";
    ASSERT_TRUE(x.key(*box, "Return"));
    EXPECT_EQ(start.wait(10.0).value_or(-1), 1) << start.stderr_text();
}

// Ended by a signal while its message window shows, the start takes the
// window along: nothing of it stays on the screen, or alive, waiting for a
// click nobody owes it; and it ends as a dismissed refusal does. Nothing
// but the start itself holds its output meanwhile, which `out=$(orvanta)`
// would wait on.
TEST_F(SecondStartE2E, ARefusedStartEndedByASignalLeavesNoWindowBehind) {
    ASSERT_TRUE(x.ok()) << x.error();
    const fs::path folder = x.config_home() / "Orvanta";
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        auto& start = x.start_orvanta({});
        ASSERT_TRUE(message_window(20.0)) << start.stderr_text();
        const std::string own = "/proc/" + std::to_string(start.pid()) + "/fd/";
        for (const int fd : {1, 2}) {
            struct stat mine {};
            ASSERT_EQ(::stat((own + std::to_string(fd)).c_str(), &mine), 0);
            for (const auto& p : fs::directory_iterator("/proc")) {
                const std::string pid = p.path().filename().string();
                if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(start.pid())) continue;
                for (const int other : {1, 2}) {
                    struct stat st {};
                    const std::string link = p.path().string() + "/fd/" + std::to_string(other);
                    if (::stat(link.c_str(), &st) == 0)
                        EXPECT_FALSE(st.st_dev == mine.st_dev && st.st_ino == mine.st_ino)
                            << "process " << pid << " holds the start's fd " << fd;
                }
            }
        }
        ASSERT_EQ(::kill(start.pid(), sig), 0);
        EXPECT_EQ(start.wait(10.0).value_or(-1), 1) << strsignal(sig) << ": " << start.stderr_text();
        EXPECT_EQ(start.stderr_text().rfind(k_refused + folder.string() + " est modifiable", 0), 0u) << start.stderr_text();
        EXPECT_TRUE(wait_until([&] { return !message_window(0.0); }, 10.0))
            << strsignal(sig) << ": the message window outlived the start";
    }
    // Killed outright, with no handler to run, it still takes the window along.
    auto& start = x.start_orvanta({});
    ASSERT_TRUE(message_window(20.0)) << start.stderr_text();
    ASSERT_EQ(::kill(start.pid(), SIGKILL), 0);
    EXPECT_TRUE(start.wait(10.0).has_value());
    EXPECT_TRUE(wait_until([&] { return !message_window(0.0); }, 10.0)) << "the message window outlived a killed start";
}

}  // namespace
