// Single-instance protocol against a real server on loopback.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <future>
#include <grp.h>
#include <pwd.h>
#include <optional>
#include <chrono>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

#include "app/app_shared.h"
#include "core/file_trust.h"
#include "core/os_error.h"
#include "instance/instance.h"
#include "support/loopback.h"
#include "support/settings_env.h"
#include "support/x_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string T = "0123456789abcdef0123456789abcdef";

// The text of a hand-over's failure; none when it was taken.
std::optional<std::string> why_not(const std::optional<HandOverFailure>& failure) {
    if (!failure) return std::nullopt;
    return failure->why;
}

// The effective uid of `uid` for a scope, root's again after it (glibc
// changes it for every thread). Files opened and sockets made meanwhile
// are that user's, as another account's would be.
class AsUser {
public:
    explicit AsUser(uid_t uid) : m_ok(::seteuid(uid) == 0) {}
    ~AsUser() {
        if (m_ok) (void)::seteuid(0);
    }
    AsUser(const AsUser&) = delete;
    AsUser& operator=(const AsUser&) = delete;
    bool ok() const { return m_ok; }

private:
    bool m_ok;
};

// A socket of `family` listening where connections to 127.0.0.1 land
// (127.0.0.1, or [::] taking IPv4 too), made as `uid`, another user: the
// kernel lists it as theirs. `v6only`: on [::] refusing IPv4, which the
// kernel's tables do not tell apart. At `port`, or one the system picks when
// it is 0. Nothing accepts: what was sent waits in the queue.
int listen_as_another(int family, std::uint16_t& port, bool v6only = false, uid_t uid = 65534) {
    AsUser other(uid);
    if (!other.ok()) return -1;
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_storage a{};
    socklen_t len = 0;
    if (family == AF_INET) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(a);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v4.sin_port = htons(port);
        len = sizeof v4;
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(a);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_any;
        v6.sin6_port = htons(port);
        const int only = v6only ? 1 : 0;
        (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        len = sizeof v6;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(a).sin_port
                                   : reinterpret_cast<sockaddr_in6&>(a).sin6_port);
    return fd;
}

// What reached the listener `fd` without being accepted: each connection
// waiting there ("[connection]") and the bytes it sent.
std::string received_by(int fd) {
    std::string got;
    for (;;) {
        const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) return got;
        got += "[connection]";
        char buf[256];
        for (ssize_t n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
        ::close(c);
    }
}

// Writes an access ACL to `p` (as setfacl would) with the entries
// (tag, perm, id) in order; the kernel sets the mode's group bits to the mask.
bool set_access_acl(const fs::path& p, std::initializer_list<std::array<std::uint32_t, 3>> entries) {
    std::string x;
    const auto le = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) x.push_back(static_cast<char>(v >> (8 * i)));
    };
    le(2, 4);
    for (const auto& [tag, perm, id] : entries) le(tag, 2), le(perm, 2), le(id, 4);
    return ::setxattr(p.c_str(), "system.posix_acl_access", x.data(), x.size(), 0) == 0;
}
constexpr std::uint32_t k_none = 0xffffffff;  // the id of an entry that names nobody

// The names the system gives an account and a group (the test's own reading).
std::string account(uid_t uid) {
    const passwd* pw = ::getpwuid(uid);
    return pw ? pw->pw_name : "";
}
std::string group_name(gid_t gid) {
    const group* gr = ::getgrgid(gid);
    return gr ? gr->gr_name : "";
}

class Server : public ::testing::Test {
protected:
    TempHome home;
    std::shared_ptr<AppShared> shared = std::make_shared<AppShared>();
    int listen_fd = -1;
    std::uint16_t port = 0;
    std::thread listener;
    fs::path port_file;
    std::chrono::milliseconds read_timeout = 300ms;
    std::shared_ptr<std::atomic<int>> connections = std::make_shared<std::atomic<int>>(0);

    void SetUp() override {
        listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(listen_fd, 128), 0);
        socklen_t len = sizeof a;
        ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        InstanceServerOptions opt;
        opt.read_timeout = read_timeout;
        opt.connections = connections;
        listener = std::thread([this, opt] { InstanceServer::accept_loop(listen_fd, T, app::instance_ports(shared), opt); });
        port_file = home.root / "instance.port";
        write_bytes(port_file, std::to_string(port) + "\n" + T + "\n");
    }
    void TearDown() override {
        ::shutdown(listen_fd, SHUT_RDWR);
        listener.join();
        ::close(listen_fd);
    }

    int connect_raw() {
        int fd = testsupport::connect_loopback(port, 3);
        EXPECT_GE(fd, 0);
        return fd;
    }
    // Everything the server answers before it closes; "<hang>" when it neither answers nor closes.
    static std::string drain(int fd) {
        std::string out;
        char buf[256];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EAGAIN) return "<hang>";
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return out;
    }
    std::string exchange(const std::string& bytes, bool close_write = true) {
        int fd = connect_raw();
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (close_write) ::shutdown(fd, SHUT_WR);
        return drain(fd);
    }
    std::vector<AppEvent> events_after(std::size_t want, std::chrono::milliseconds wait = 1s) {
        auto end = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard lock(shared->events_mutex);
                if (shared->events.size() >= want) break;
            }
            std::this_thread::sleep_for(5ms);
        }
        return shared->take_events();
    }
    // Waits, bounded, until the server holds exactly `n` connections.
    bool wait_connections(int n) {
        return testsupport::wait_until([&] { return connections->load() == n; }, 10.0);
    }
    void expect_show_works() {
        EXPECT_TRUE(InstanceClient::send(port_file, "show\n"));
        auto ev = events_after(1);
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].kind, AppEventKind::Command);
        EXPECT_EQ(std::get<CommandPayload>(ev[0].payload), CommandPayload{Command::Show});
    }
};

// "ok" only for what was handed on; a known token with nothing to hand on
// gets "invalid", a capture while one runs "busy", a bad token nothing.
TEST_F(Server, RequestLines) {
    std::string wrong = T;
    wrong[31] = 'e';
    const std::string ok = "ok\n", invalid = "invalid\n", none;
    struct Case {
        std::string line;
        std::string reply;
        int code;          // -1 nothing posted, 100 an open request
        std::string path;  // of the open request
    };
    const Case cases[] = {
        {T + " show\n", ok, 11, ""},
        {T + "  show\n", ok, 11, ""},
        {T + " capture region\n", ok, 0, ""},
        {T + " capture window\n", ok, 1, ""},
        {T + " capture screen\n", ok, 3, ""},
        {T + " capture all\r\n", ok, 5, ""},
        {T + " capture last\n", ok, 6, ""},
        {T + " capture Region\n", invalid, -1, ""},
        {T + " capture  region\n", invalid, -1, ""},
        {T + " open /a b/c é.png\r\n", ok, 100, "/a b/c é.png"},
        {T + " open rel.png\n", invalid, -1, ""},
        {T + " open \n", invalid, -1, ""},
        {T + " frobnicate\n", invalid, -1, ""},
        {T + " show", invalid, -1, ""},  // end of stream without a line feed
        {T + " open /" + std::string(4129 - 39, 'a'), invalid, -1, ""},  // cut by the limit
        {wrong + " show\n", none, -1, ""},
        {T + "x show\n", none, -1, ""},
        {T.substr(1) + " show\n", none, -1, ""},
        {" show\n", none, -1, ""},
        {T + "\n", none, -1, ""},
        {T + " show \xff\n", none, -1, ""},
        {T + " open /\xc3(\n", none, -1, ""},
        {"", none, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 60));
        EXPECT_EQ(exchange(c.line), c.reply);
        auto ev = events_after(c.code < 0 ? 0 : 1, c.code < 0 ? 20ms : 1s);
        if (c.code < 0) {
            EXPECT_TRUE(ev.empty());
        } else if (c.code == 100) {
            ASSERT_EQ(ev.size(), 1u);
            EXPECT_EQ(ev[0].kind, AppEventKind::OpenRequest);
            EXPECT_EQ(std::get<PathPayload>(ev[0].payload).path, fs::path(c.path));
        } else if (c.code <= 6) {
            // A capture handed on holds busy until the capture worker takes it.
            ASSERT_EQ(ev.size(), 1u);
            EXPECT_EQ(ev[0].kind, AppEventKind::Command);
            EXPECT_EQ(std::get<CommandPayload>(ev[0].payload), (CommandPayload{Command(c.code), Claimed::Yes}));
            EXPECT_TRUE(shared->busy.exchange(false));
        } else {
            ASSERT_EQ(ev.size(), 1u);
            EXPECT_EQ(ev[0].kind, AppEventKind::Command);
            EXPECT_EQ(std::get<CommandPayload>(ev[0].payload), CommandPayload{Command(c.code)});
        }
    }
    // While a capture runs, a capture request is dropped and says so; show still goes.
    shared->busy.store(true);
    EXPECT_EQ(exchange(T + " capture all\n"), "busy\n");
    EXPECT_TRUE(events_after(0, 20ms).empty());
    EXPECT_FALSE(InstanceClient::send(port_file, "capture all\n"));
    EXPECT_EQ(why_not(InstanceClient::hand_over(port_file, "capture all\n", 0ms)).value_or(""),
              "a capture is still running, the request was dropped");
    // Two back-to-back captures: the first claims busy, so the second is refused
    // even before any capture worker ran.
    shared->busy.store(false);
    EXPECT_EQ(exchange(T + " capture all\n"), ok);
    EXPECT_EQ(exchange(T + " capture all\n"), "busy\n");
    EXPECT_EQ(events_after(1).size(), 1u);
    shared->busy.store(false);
    // More than eight of the rejected exits above: the places were given back.
    expect_show_works();
}

// An open is answered with what the program decided: a refusal (an editor
// keeps its changes), a file it cannot read, or a request dropped at exit,
// is no "ok".
TEST_F(Server, OpenAnswersWhatTheProgramDecided) {
    enum class Ui { Takes, Refuses, Unreadable, Drops };
    struct Case {
        Ui ui;
        std::optional<std::string> why;
    } cases[] = {
        {Ui::Takes, std::nullopt},
        {Ui::Refuses, "the file was not opened: its editor keeps unsaved changes or its preferences are open"},
        {Ui::Unreadable, "the file is not a picture it can open"},
        {Ui::Drops, "the file was not opened: its editor keeps unsaved changes or its preferences are open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.ui));
        std::thread ui([&] {
            auto ev = events_after(1, 5s);
            ASSERT_EQ(ev.size(), 1u);
            auto& taken = std::get<PathPayload>(ev[0].payload).taken;
            ASSERT_TRUE(taken);
            if (c.ui == Ui::Takes) taken->set_value(OpenAnswer::Taken);
            if (c.ui == Ui::Refuses) taken->set_value(OpenAnswer::Refused);
            if (c.ui == Ui::Unreadable) taken->set_value(OpenAnswer::Unreadable);
        });
        const auto why = why_not(InstanceClient::hand_over(port_file, "open /x.png\n", 0ms));
        ui.join();
        EXPECT_EQ(why, c.why);
    }
}

TEST_F(Server, SilentAndSlowClientsTimeOutAndGiveTheirPlaceBack) {
    int silent = connect_raw();
    EXPECT_EQ(drain(silent), "");  // closed after the read limit, no reply
    // A writer trickling bytes is cut off by the same limit for the whole line.
    int slow = connect_raw();
    auto start = std::chrono::steady_clock::now();
    for (char ch : T.substr(0, 8)) {
        ::send(slow, &ch, 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(60ms);
    }
    EXPECT_EQ(drain(slow), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ASSERT_TRUE(wait_connections(0));
    expect_show_works();
}

// A read limit long enough that held connections stay for the whole test.
class BusyServer : public Server {
protected:
    BusyServer() { read_timeout = 10s; }
};

// Connections that never send their line, however many, never keep a
// client that knows the token waiting.
TEST_F(BusyServer, HeldConnectionsNeverShutOutAClientWithTheToken) {
    for (int hold : {8, int(instance::k_max_waiting) + 20}) {
        SCOPED_TRACE(hold);
        std::vector<int> held;
        for (int i = 0; i < hold; ++i) held.push_back(connect_raw());
        ASSERT_TRUE(wait_connections(std::min(hold, int(instance::k_max_waiting))));
        int delivered = 0;
        for (int i = 0; i < 10; ++i) delivered += InstanceClient::send(port_file, "show\n");
        EXPECT_EQ(delivered, 10);
        EXPECT_EQ(events_after(10).size(), 10u);
        for (int fd : held) ::close(fd);
        ASSERT_TRUE(wait_connections(0));
    }
}

TEST_F(Server, HostileLinesNeverPostAndTheServerStaysUsable) {
    std::atomic<int> hung{0};
    auto worker = [&](unsigned seed, int count) {
        std::mt19937 rng(seed);
        for (int i = 0; i < count; ++i) {
            std::string line;
            switch (rng() % 6) {
            case 0: {  // random bytes, any length up to 5000
                line.resize(rng() % 5000);
                for (auto& ch : line) ch = static_cast<char>(rng());
                break;
            }
            case 1: {  // a wrong token of the right length
                std::string t = T;
                t[rng() % 32] ^= 1 + rng() % 7;
                line = t + " show\n";
                break;
            }
            case 2: line = T.substr(0, rng() % 32) + " capture region\n"; break;
            case 3: line = T + std::string(1, 'A' + rng() % 26) + " show\n"; break;
            case 4: line = std::string(5000, ' ') + T + "\n"; break;
            default: {  // the right token with a binary or oversized command
                line = T + " zz";
                line.resize(line.size() + rng() % 4200, static_cast<char>(rng()));
                line += '\n';
                break;
            }
            }
            std::string r = exchange(line);
            if (r == "<hang>") ++hung;
            else if (r != "" && r != "invalid\n") ADD_FAILURE() << "reply " << r;
        }
    };
    std::vector<std::thread> clients;
    for (unsigned t = 0; t < 4; ++t) clients.emplace_back(worker, 1234 + t, 2500);
    for (auto& c : clients) c.join();
    EXPECT_EQ(hung.load(), 0);
    EXPECT_TRUE(events_after(0, 50ms).empty());
    ASSERT_TRUE(wait_connections(0));  // every connection thread ended
    expect_show_works();
}

TEST_F(Server, ClientRoundTripAndPortFiles) {
    EXPECT_TRUE(InstanceClient::send(port_file, "capture all\n"));
    auto ev = events_after(1);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(std::get<CommandPayload>(ev[0].payload), (CommandPayload{Command::AllScreens, Claimed::Yes}));
    shared->busy.store(false);

    EXPECT_FALSE(InstanceClient::send(home.root / "missing", "show\n"));
    write_bytes(port_file, std::to_string(port) + "\n" + std::string(32, 'f') + "\n");
    EXPECT_FALSE(InstanceClient::send(port_file, "show\n"));  // wrong token: closed, no reply
    write_bytes(port_file, "1\n" + T + "\n");
    EXPECT_FALSE(InstanceClient::send(port_file, "show\n"));  // nothing listens there

    struct PortCase {
        std::string text;
        std::optional<std::uint16_t> port;
    };
    const PortCase cases[] = {
        {"43117\n" + T + "\n", 43117},
        {"+43117\r\n " + T + " \r\nextra\n", 43117},
        {"65535\n" + T, 65535},
        {"-1\n" + T + "\n", std::nullopt},
        {"65536\n" + T + "\n", std::nullopt},
        {"43117\n\n", std::nullopt},
        {"43117\n", std::nullopt},
        {"4a\n" + T + "\n", std::nullopt},
        {"", std::nullopt},
        {"43117\n\xff\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_bytes(port_file, c.text);
        auto got = InstanceClient::read_port_file(port_file);
        ASSERT_EQ(got.has_value(), c.port.has_value());
        if (got) {
            EXPECT_EQ(got->first, *c.port);
            EXPECT_EQ(got->second, T);
        }
    }

    EXPECT_TRUE(InstanceClient::can_send("open /" + std::string(4089, 'a') + "\n"));
    EXPECT_FALSE(InstanceClient::can_send("open /" + std::string(4090, 'a') + "\n"));
    EXPECT_FALSE(InstanceClient::can_send("open /a\nb\n"));
    EXPECT_FALSE(InstanceClient::can_send("open /a\rb\n"));
    EXPECT_FALSE(InstanceClient::can_send("open /\xff\n"));
    EXPECT_FALSE(InstanceClient::can_send("show"));
}

// The port file is believed only when it is the user's alone and a regular
// file: nothing goes to a listener another user named, and neither a FIFO
// nor a link at the name holds the start or leads elsewhere.
TEST_F(Server, APortFileNotTheUsersAloneOrNoRegularFileIsNeverUsed) {
    const std::string good = std::to_string(port) + "\n" + T + "\n";
    const fs::path elsewhere = home.root / "elsewhere.port";
    write_bytes(elsewhere, good);
    const bool root = ::geteuid() == 0;
    // Another user's listeners at the port of a file that is the user's.
    std::uint16_t their_port = 0, their_port6 = 0;
    const int theirs = root ? listen_as_another(AF_INET, their_port) : -1;
    const int theirs6 = root ? listen_as_another(AF_INET6, their_port6) : -1;
    if (root) {
        ASSERT_GE(theirs, 0);
        ASSERT_GE(theirs6, 0);
    }
    const auto naming = [&](std::uint16_t p) {
        return [&, p] {
            write_bytes(port_file, std::to_string(p) + "\n" + T + "\n");
            ::chmod(port_file.c_str(), 0600);
        };
    };
    struct Case {
        const char* name;
        bool needs_root;
        std::function<void()> make;
        HandOverFailure::Kind kind;
        bool file_read = false;  // the file itself is good
        bool as_other = false;   // asked by another user, to whom the file is root's and unreadable
    } cases[] = {
        {"another user's", true, [&] { write_bytes(port_file, good); ASSERT_EQ(::chown(port_file.c_str(), 65534, 65534), 0); },
         HandOverFailure::Kind::Untrusted},
        {"another user's FIFO", true, [&] { ASSERT_EQ(::mkfifo(port_file.c_str(), 0600), 0); ASSERT_EQ(::chown(port_file.c_str(), 65534, 65534), 0); },
         HandOverFailure::Kind::Untrusted},
        {"another user's the user may not read", true, [&] { write_bytes(port_file, good); ::chmod(port_file.c_str(), 0600); },
         HandOverFailure::Kind::Untrusted, false, true},
        {"writable by all", false, [&] { write_bytes(port_file, good); ::chmod(port_file.c_str(), 0666); },
         HandOverFailure::Kind::Untrusted},
        {"writable by another user through its ACL", false,
         [&] {
             write_bytes(port_file, good);
             ::chmod(port_file.c_str(), 0600);
             ASSERT_TRUE(set_access_acl(port_file, {{1, 6, k_none}, {2, 6, 65534}, {4, 0, k_none}, {0x10, 6, k_none}, {0x20, 0, k_none}}))
                 << core::system_error_text(errno);
         },
         HandOverFailure::Kind::Untrusted},
        {"naming another user's listener", true, naming(their_port), HandOverFailure::Kind::Untrusted, true},
        {"naming another user's listener on [::]", true, naming(their_port6), HandOverFailure::Kind::Untrusted, true},
        {"a link to a good one", false, [&] { fs::create_symlink(elsewhere, port_file); }, HandOverFailure::Kind::NoAnswer},
        {"a FIFO", false, [&] { ASSERT_EQ(::mkfifo(port_file.c_str(), 0600), 0); }, HandOverFailure::Kind::NoAnswer},
        {"too large", false, [&] { write_bytes(port_file, good + std::string(8000, '\n')); }, HandOverFailure::Kind::NoAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && !root) continue;
        fs::remove(port_file);
        c.make();
        std::optional<AsUser> other;
        if (c.as_other) {
            ASSERT_TRUE(other.emplace(65534).ok());
        }
        auto read = std::async(std::launch::async, [&] { return InstanceClient::read_port_file(port_file); });
        if (read.wait_for(5s) != std::future_status::ready) {
            // Lets a reader stuck on the FIFO go.
            ::close(::open(port_file.c_str(), O_WRONLY | O_NONBLOCK));
            ADD_FAILURE() << "the read waits on what stands at instance.port";
            read.wait();
            continue;
        }
        EXPECT_EQ(read.get().has_value(), c.file_read);
        const auto failure = InstanceClient::hand_over(port_file, "capture all\n", 0ms);
        if (!failure) {
            ADD_FAILURE() << "handed over";
            continue;
        }
        EXPECT_EQ(int(failure->kind), int(c.kind)) << failure->why;
        if (c.kind == HandOverFailure::Kind::Untrusted) {
            EXPECT_NE(failure->why.find(port_file.string()), std::string::npos) << failure->why;
        }
        EXPECT_FALSE(InstanceClient::send(port_file, "show\n"));
        EXPECT_FALSE(InstanceClient::listening(port_file).answers);
        EXPECT_TRUE(events_after(0, 20ms).empty());
    }
    if (root) {
        EXPECT_EQ(received_by(theirs), "");
        EXPECT_EQ(received_by(theirs6), "");
        ::close(theirs);
        ::close(theirs6);
    }
    EXPECT_EQ(connections->load(), 0);
    write_bytes(port_file, good);
    ::chmod(port_file.c_str(), 0600);
    expect_show_works();
}

TEST(InstanceStart, WritesAPrivatePortFileAndServes) {
    TempHome home;
    fs::path settings_file = home.config / "Orvanta" / "settings.json";
    fs::path port_file = home.config / "Orvanta" / "instance.port";
    write_bytes(port_file, "old");
    chmod(port_file.c_str(), 0644);
    auto shared = std::make_shared<AppShared>();
    auto first = instance::start_server(app::instance_ports(shared), settings_file);
    ASSERT_TRUE(first.running);
    struct stat st {};
    ASSERT_EQ(stat(port_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto info = InstanceClient::read_port_file(port_file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->first, first.port);
    EXPECT_EQ(read_bytes(port_file), std::to_string(first.port) + "\n" + info->second + "\n");
    EXPECT_EQ(info->second.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(info->second.size(), 32u);
    EXPECT_TRUE(InstanceClient::send(port_file, "open /x.png\n"));
    // The listener carries the short form the thread-name table gives it.
    EXPECT_TRUE(testsupport::wait_until([] {
        for (const auto& task : fs::directory_iterator("/proc/self/task"))
            if (read_bytes(task.path() / "comm") == "orv-instance\n") return true;
        return false;
    }, 5));

    auto second = instance::start_server(app::instance_ports(shared), settings_file);
    ASSERT_TRUE(second.running);
    EXPECT_NE(InstanceClient::read_port_file(port_file)->second, info->second);
    EXPECT_EQ(std::distance(fs::directory_iterator(port_file.parent_path()), fs::directory_iterator()), 1);

    // A regular file where the folder belongs: one line, no server.
    TempHome blocked;
    write_bytes(blocked.config / "Orvanta", "file");
    ::testing::internal::CaptureStderr();
    auto failed = instance::start_server(app::instance_ports(shared), blocked.config / "Orvanta" / "settings.json");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(failed.running);
    EXPECT_EQ(err.rfind("Orvanta : instance unique indisponible (", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_FALSE(instance::start_server(app::instance_ports(shared), std::nullopt).running);
}

// The exit stops the server before it waits for saves: a connection still
// sending its line is closed without an answer, and the port then takes no
// connection at all. A start waiting for the ending instance meanwhile
// takes over as soon as its lock is free, long before its patience is out.
TEST(InstanceStart, AStoppedServerAnswersNothingAndAnEndedInstanceLeavesItsPlace) {
    TempHome home;
    const fs::path settings_file = home.config / "Orvanta" / "settings.json";
    const fs::path port_file = home.config / "Orvanta" / "instance.port";
    auto shared = std::make_shared<AppShared>();
    const auto started = instance::start_server(app::instance_ports(shared), settings_file);
    ASSERT_TRUE(started.running);
    ASSERT_TRUE(started.stop);
    const auto info = InstanceClient::read_port_file(port_file);
    ASSERT_TRUE(info);
    const int half = testsupport::connect_loopback(started.port, 3);
    ASSERT_GE(half, 0);
    const std::string part = info->second + " sh";
    ASSERT_EQ(::send(half, part.data(), part.size(), MSG_NOSIGNAL), ssize_t(part.size()));
    started.stop->stop();
    char b;
    // Closed (an end of stream, or a reset for what it had not read yet), with no answer.
    const ssize_t got = ::recv(half, &b, 1, 0);
    EXPECT_TRUE(got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) << got << " " << errno;
    ::close(half);
    EXPECT_FALSE(InstanceClient::send(port_file, "show\n"));
    EXPECT_TRUE(shared->take_events().empty());

    // The instance's lock, held here as an ending instance holds it, and
    // given up a moment later; the port file is gone already.
    fs::remove(port_file);
    const fs::path lock_file = instance::lock_file_path(settings_file);
    auto ending = std::make_unique<instance::InstanceLock>(instance::InstanceLock::try_take(lock_file));
    ASSERT_EQ(ending->state(), instance::InstanceLock::State::Taken);
    std::thread ends([&] {
        std::this_thread::sleep_for(300ms);
        ending.reset();
    });
    instance::InstanceLock next;
    const auto asked = std::chrono::steady_clock::now();
    const auto why = why_not(InstanceClient::hand_over(port_file, "show\n", 20s, [&] {
        next = instance::InstanceLock::try_take(lock_file);
        return next.state() == instance::InstanceLock::State::Taken;
    }));
    const auto waited = std::chrono::steady_clock::now() - asked;
    ends.join();
    EXPECT_EQ(why.value_or("ok"), "the running instance has ended");
    EXPECT_EQ(next.state(), instance::InstanceLock::State::Taken);
    EXPECT_LT(waited, 10s);
    // Without a way to tell, the wait ends with the patience, saying why.
    const auto plain = why_not(InstanceClient::hand_over(port_file, "show\n", 100ms));
    EXPECT_EQ(plain.value_or("ok"), "instance.port could not be read (" + core::system_error_text(ENOENT) + ")");
}

// flock locks belong to the open file, so a second take in this process
// meets the first one as another process would.
TEST(InstanceLock, OneHolderAtATimeAndFreeAgainWhenReleased) {
    TempHome home;
    const fs::path file = home.root / "Orvanta" / "instance.lock";
    {
        auto first = instance::InstanceLock::try_take(file);
        ASSERT_EQ(first.state(), instance::InstanceLock::State::Taken) << first.error();
        struct stat st{};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(instance::InstanceLock::try_take(file).state(), instance::InstanceLock::State::Held);
        // Moving the holder keeps the lock.
        auto moved = std::move(first);
        EXPECT_EQ(instance::InstanceLock::try_take(file).state(), instance::InstanceLock::State::Held);
    }
    EXPECT_EQ(instance::InstanceLock::try_take(file).state(), instance::InstanceLock::State::Taken);
    // A folder that cannot be made: a failure with its reason.
    write_bytes(home.root / "plain", "x");
    auto failed = instance::InstanceLock::try_take(home.root / "plain" / "instance.lock");
    EXPECT_EQ(failed.state(), instance::InstanceLock::State::Failed);
    EXPECT_FALSE(failed.error().empty());
}

// What takes the connection decides, before a byte is sent: another user's
// socket on [::] that refuses IPv4 sits at the instance's very port and never
// keeps a request from the instance; the user's own such socket beside
// another user's on 127.0.0.1 does not make theirs the user's.
TEST_F(Server, TheSocketThatTookTheConnectionDecidesWhoseListenerItIs) {
    if (::geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root";
    std::uint16_t at = port;
    const int theirs6 = listen_as_another(AF_INET6, at, true);
    ASSERT_GE(theirs6, 0) << core::system_error_text(errno);
    EXPECT_EQ(why_not(InstanceClient::hand_over(port_file, "show\n", 0ms)), std::nullopt);
    EXPECT_TRUE(InstanceClient::listening(port_file).answers);
    auto ev = events_after(1);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(std::get<CommandPayload>(ev[0].payload), CommandPayload{Command::Show});
    EXPECT_EQ(received_by(theirs6), "");
    ::close(theirs6);

    // The user's own [::] socket, refusing IPv4, beside another user's on
    // 127.0.0.1: theirs takes the connection and gets not one byte.
    std::uint16_t shared_port = 0;
    const int mine6 = listen_as_another(AF_INET6, shared_port, true, ::geteuid());
    ASSERT_GE(mine6, 0);
    const int theirs = listen_as_another(AF_INET, shared_port);
    ASSERT_GE(theirs, 0) << core::system_error_text(errno);
    write_bytes(port_file, std::to_string(shared_port) + "\n" + T + "\n");
    ::chmod(port_file.c_str(), 0600);
    const auto failure = InstanceClient::hand_over(port_file, "capture all\n", 0ms);
    ASSERT_TRUE(failure);
    EXPECT_EQ(int(failure->kind), int(HandOverFailure::Kind::Untrusted)) << failure->why;
    EXPECT_NE(failure->why.find(" nomme le port " + std::to_string(shared_port) + ", o\u00f9 \u00e9coute un autre utilisateur (" +
                                account(65534) + ", uid 65534). Pour y rem\u00e9dier : rm " + port_file.string()),
              std::string::npos)
        << failure->why;
    EXPECT_EQ(received_by(theirs), "[connection]");
    EXPECT_TRUE(events_after(0, 20ms).empty());
    ::close(theirs);
    ::close(mine6);
}

// Whose the folder above, the folder and the lock file are decides first:
// another user's, or one others may write (by its mode or its ACL), is
// Untrusted, naming it; what is no lock file (a folder, a dangling link, a
// FIFO) leaves the folder's own lock to decide, saying why, so that one
// start at a time takes it. A folder the lock makes is the user's alone.
TEST(InstanceLock, FilesNotTheUsersAloneAreUntrustedAndNoLockFileFallsBackOnTheFolder) {
    using State = instance::InstanceLock::State;
    const auto give_away = [](const fs::path& p) { ASSERT_EQ(::lchown(p.c_str(), 65534, 65534), 0); };
    // Accounts and groups are named as the system knows them, with their number.
    const std::string nobody = account(65534) + ", uid 65534", nogroup = group_name(65534) + ", gid 65534";
    // An ACL granting `who` (a named user, tag 2, or group, tag 8) write, within a mask of `mask`;
    // tag 0: a named user's on the folder.
    const auto acl = [](std::uint32_t tag, std::uint32_t who, std::uint32_t mask) {
        return [=](auto& d, auto& l) {
            const fs::path& p = tag == 0 ? d : l;
            if (tag != 0) write_bytes(l, ""), ::chmod(l.c_str(), 0600);
            // In the order of their tags, as the kernel wants them.
            const bool user = tag != 8;
            ASSERT_TRUE(user ? set_access_acl(p, {{1, 7, k_none}, {2, 6, who}, {4, 0, k_none}, {0x10, mask, k_none}, {0x20, 0, k_none}})
                             : set_access_acl(p, {{1, 7, k_none}, {4, 0, k_none}, {8, 6, who}, {0x10, mask, k_none}, {0x20, 0, k_none}}))
                << core::system_error_text(errno);
        };
    };
    enum class Named { Nothing, Lock, Folder, Parent };
    struct Case {
        const char* name;
        bool needs_root;
        std::function<void(const fs::path& folder, const fs::path& lock)> make;
        State want;
        Named named;
        // Within the text: {path} for the path named, {me} for the user's account name.
        std::string says = "";
    } cases[] = {
        {"folder open to all", false, [](auto& d, auto&) { ::chmod(d.c_str(), 0777); }, State::Untrusted, Named::Folder,
         "tous les utilisateurs. Pour y rem\u00e9dier : chmod 700 {path}"},
        {"another user's folder", true, [&](auto& d, auto&) { give_away(d); }, State::Untrusted, Named::Folder,
         "(" + nobody + "). Pour y rem\u00e9dier : sudo chown -R {me}: {path}"},
        {"a folder another user may write through its ACL", false, acl(0, 65534, 7), State::Untrusted, Named::Folder,
         "par son ACL, par l'utilisateur (" + nobody + "). Pour y rem\u00e9dier : setfacl -b {path} && chmod 700 {path}"},
        {"a folder above open to all", false, [](auto& d, auto&) { ::chmod(d.parent_path().c_str(), 0777); },
         State::Untrusted, Named::Parent, "n'a pas le bit sticky. Pour y rem\u00e9dier : chmod go-w {path}"},
        {"another user's folder above", true, [&](auto& d, auto&) { give_away(d.parent_path()); }, State::Untrusted,
         Named::Parent, "Pour y rem\u00e9dier : sudo chown {me}: {path}"},
        {"a folder above open to all with the sticky bit", false,
         [](auto& d, auto&) { ::chmod(d.parent_path().c_str(), 01777); }, State::Taken, Named::Nothing},
        {"another user's lock", true, [&](auto&, auto& l) { write_bytes(l, ""); ::chmod(l.c_str(), 0600); give_away(l); },
         State::Untrusted, Named::Lock, "(" + nobody + "). Pour y rem\u00e9dier : sudo chown {me}: {path}"},
        {"a lock others may write", false, [](auto&, auto& l) { write_bytes(l, ""); ::chmod(l.c_str(), 0622); },
         State::Untrusted, Named::Lock, "Pour y rem\u00e9dier : chmod 600 {path}"},
        {"a lock a group the system does not know may write", true,
         [](auto&, auto& l) { write_bytes(l, ""); ::chmod(l.c_str(), 0620); ASSERT_EQ(::chown(l.c_str(), 0, 54321), 0); },
         State::Untrusted, Named::Lock, "(gid 54321), que le syst\u00e8me ne conna\u00eet pas. Pour y rem\u00e9dier : chmod 600 {path}"},
        {"a lock another user may write through its ACL", false, acl(2, 65534, 6), State::Untrusted, Named::Lock,
         "Pour y rem\u00e9dier : setfacl -b {path} && chmod 600 {path}"},
        {"a lock a shared group may write through its ACL", false, acl(8, 65534, 6), State::Untrusted, Named::Lock,
         "le groupe (" + nogroup + ")"},
        {"a lock whose ACL mask keeps a named user from writing", false, acl(2, 65534, 4), State::Taken, Named::Nothing},
        {"another user's folder at the lock", true, [&](auto&, auto& l) { fs::create_directories(l); give_away(l); },
         State::Untrusted, Named::Lock, "Pour y rem\u00e9dier : sudo chown {me}: {path}"},
        {"another user's FIFO at the lock", true, [&](auto&, auto& l) { ::mkfifo(l.c_str(), 0600); give_away(l); },
         State::Untrusted, Named::Lock, "Pour y rem\u00e9dier : sudo chown {me}: {path}"},
        {"a folder at the lock", false, [](auto&, auto& l) { fs::create_directories(l); }, State::Taken, Named::Lock},
        {"a dangling link at the lock", false, [](auto&, auto& l) { fs::create_symlink("gone", l); }, State::Taken,
         Named::Lock},
        {"a FIFO at the lock", false, [](auto&, auto& l) { ::mkfifo(l.c_str(), 0600); }, State::Taken, Named::Lock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::geteuid() != 0) continue;
        TempHome home;
        const fs::path folder = home.config / "Orvanta", lock_file = folder / "instance.lock";
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
        c.make(folder, lock_file);
        const auto lock = instance::InstanceLock::try_take(lock_file);
        EXPECT_EQ(int(lock.state()), int(c.want)) << lock.error();
        const fs::path named = c.named == Named::Lock ? lock_file : c.named == Named::Folder ? folder : folder.parent_path();
        if (c.named == Named::Nothing) EXPECT_EQ(lock.error(), "");
        else EXPECT_EQ(lock.error().rfind(named.string() + (c.want == State::Untrusted ? " " : ": "), 0), 0u) << lock.error();
        std::string says = c.says;
        for (const auto& [mark, with] : {std::pair<std::string, std::string>{"{path}", named.string()}, {"{me}", account(::geteuid())}})
            for (std::size_t at; (at = says.find(mark)) != std::string::npos;) says.replace(at, mark.size(), with);
        EXPECT_NE(lock.error().find(says), std::string::npos) << lock.error();
        // The remedy ends the text, as the user reads it last.
        if (says.find("Pour y") != std::string::npos) {
            EXPECT_TRUE(lock.error().ends_with(says)) << lock.error();
        }
        // One holder at a time, on the folder's lock as on instance.lock.
        if (c.want == State::Taken) {
            const auto second = instance::InstanceLock::try_take(lock_file);
            EXPECT_EQ(int(second.state()), int(State::Held)) << second.error();
        }
    }
    TempHome fresh;
    const fs::path folder = fresh.config / "Orvanta";
    ASSERT_EQ(instance::InstanceLock::try_take(folder / "instance.lock").state(), State::Taken);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// A umask of 002 on an account whose primary group others share (here
// nobody's group, taken as the effective group) and no configuration
// folder yet: the folders the lock makes are the user's alone, so the same
// start does not refuse what it made.
TEST(InstanceLock, FoldersItMakesUnderASharedGroupAreNotRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "taking another group as the effective one needs root";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody || core::group_is_private(nobody->pw_gid, ::geteuid())) GTEST_SKIP() << "no group shared with another account";
    TempHome home;
    fs::remove_all(home.config);
    ASSERT_EQ(::setegid(nobody->pw_gid), 0);
    const mode_t old = ::umask(002);
    std::optional<instance::InstanceLock> lock;
    lock.emplace(instance::InstanceLock::try_take(home.config / "Orvanta" / "instance.lock"));
    ::umask(old);
    ASSERT_EQ(::setegid(0), 0);
    EXPECT_EQ(int(lock->state()), int(instance::InstanceLock::State::Taken)) << lock->error();
    for (const fs::path& p : {home.config, home.config / "Orvanta"}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << p;
    }
}

// A folder of another user that the user cannot even open (a start run
// with sudo and the user's HOME left it root's) leaves the lock unusable, and
// says whose it is and the command that gives it back: the folder with what
// is in it, or the folder above alone.
TEST(InstanceLock, AFolderOfAnotherUserThatCannotBeOpenedSaysWhoseItIs) {
    if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root";
    using State = instance::InstanceLock::State;
    enum class Whose { Folder, Above };
    for (const Whose whose : {Whose::Folder, Whose::Above}) {
        SCOPED_TRACE(whose == Whose::Folder ? "the folder" : "the folder above");
        TempHome home;
        ::chmod(home.root.c_str(), 0755);
        const fs::path folder = home.config / "Orvanta";
        fs::create_directories(folder);
        ASSERT_EQ(::chown(home.config.c_str(), 65534, 65534), 0);
        if (whose == Whose::Above) {
            fs::remove(folder);
            ASSERT_EQ(::chown(home.config.c_str(), 0, 0), 0);
        }
        ::chmod(home.config.c_str(), 0700);
        ::chmod(folder.c_str(), 0700);
        const fs::path root_owned = whose == Whose::Folder ? folder : home.config;
        AsUser user(65534);
        ASSERT_TRUE(user.ok());
        const auto lock = instance::InstanceLock::try_take(folder / "instance.lock");
        EXPECT_EQ(int(lock.state()), int(State::Failed)) << lock.error();
        ASSERT_TRUE(lock.foreign_folder()) << lock.error();
        EXPECT_EQ(lock.foreign_folder()->path, root_owned);
        EXPECT_EQ(lock.foreign_folder()->owner, 0u);
        EXPECT_EQ(lock.foreign_folder()->give_back, "sudo chown " + std::string(whose == Whose::Folder ? "-R " : "") +
                                                        account(65534) + ": " + root_owned.string());
    }
    // A folder of the user's own that fails for another reason names nobody.
    TempHome home;
    write_bytes(home.config / "Orvanta", "");
    const auto lock = instance::InstanceLock::try_take(home.config / "Orvanta" / "instance.lock");
    EXPECT_EQ(int(lock.state()), int(State::Failed)) << lock.error();
    EXPECT_FALSE(lock.foreign_folder());
}

// The rule itself: the owner, then others' write, then the group's, which
// a private group (a umask of 002) may keep, then the ACL's named entries
// within its mask. The folder above may be root's, and the sticky bit
// keeps others from renaming what is in it.
TEST(InstanceFiles, TrustTable) {
    using core::Trust, core::AclTag;
    const uid_t me = 1000, other = 1001;
    const gid_t mine = 1000, shared_group = 100;
    const auto private_group = [&](gid_t g, uid_t) { return g == mine; };
    // An ACL whose owning group's entry may write or not, with one named entry.
    const auto acl = [](std::uint16_t group_obj, AclTag named, std::uint32_t id) {
        return std::vector<core::AclEntry>{{AclTag::UserObj, 6, 0}, {AclTag::GroupObj, group_obj, 0}, {named, 6, id},
                                           {AclTag::Mask, 6, 0}, {AclTag::Other, 0, 0}};
    };
    const auto own = [](uid_t owner, gid_t group, mode_t mode, std::vector<core::AclEntry> acl = {},
                        bool acl_unreadable = false) {
        return core::Ownership{owner, group, mode, std::move(acl), acl_unreadable};
    };
    struct Case {
        core::Ownership o;
        Trust want;
        Trust parent_want;
    } cases[] = {
        {own(me, shared_group, S_IFDIR | 0755), Trust::Own, Trust::Own},
        {own(me, mine, S_IFREG | 0664), Trust::Own, Trust::Own},
        {own(me, shared_group, S_IFREG | 0664), Trust::GroupWritable, Trust::GroupWritable},
        {own(me, mine, S_IFDIR | 01777), Trust::WorldWritable, Trust::Own},
        {own(other, mine, S_IFREG | 0600), Trust::OtherOwner, Trust::OtherOwner},
        {own(0, 0, S_IFDIR | 0755), Trust::OtherOwner, Trust::Own},
        {own(0, 0, S_IFDIR | 0777), Trust::OtherOwner, Trust::WorldWritable},
        {own(other, mine, S_IFDIR | 01777), Trust::OtherOwner, Trust::OtherOwner},
        // The mask lets the group class write, but the owning group's own entry does not.
        {own(me, shared_group, S_IFREG | 0660, acl(4, AclTag::User, me)), Trust::Own, Trust::Own},
        {own(me, shared_group, S_IFREG | 0660, acl(4, AclTag::Group, mine)), Trust::Own, Trust::Own},
        {own(me, shared_group, S_IFREG | 0660, acl(6, AclTag::Group, mine)), Trust::GroupWritable, Trust::GroupWritable},
        {own(me, mine, S_IFREG | 0660, acl(4, AclTag::Group, shared_group)), Trust::AclWritable, Trust::AclWritable},
        {own(me, mine, S_IFREG | 0600, {}, true), Trust::AclWritable, Trust::AclWritable},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(int(core::trust_of(c.o, me, private_group)), int(c.want)) << std::oct << c.o.mode;
        EXPECT_EQ(int(core::parent_trust_of(c.o, me, private_group)), int(c.parent_want)) << std::oct << c.o.mode;
    }
    // The system's lists: the primary group of another account is not private.
    if (const passwd* nobody = ::getpwnam("nobody"); nobody && nobody->pw_uid != ::geteuid()) {
        EXPECT_FALSE(core::group_is_private(nobody->pw_gid, ::geteuid()));
    }
}

TEST(InstanceCommandParse, Table) {
    using K = InstanceCommand::Kind;
    const std::pair<std::string, InstanceCommand> cases[] = {
        {"show", {K::Command, Command::Show, ""}},
        {"  show \r\n\n", {K::Command, Command::Show, ""}},
        {"capture last", {K::Command, Command::LastRegion, ""}},
        {"capture pick", {K::Invalid, Command::Region, ""}},
        {"open /a ", {K::OpenPath, Command::Region, "/a "}},
        {" open /a", {K::Invalid, Command::Region, ""}},
        {"open  /a", {K::Invalid, Command::Region, ""}},
        {"Show", {K::Invalid, Command::Region, ""}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(InstanceCommand::parse(text), want) << text;
}

}  // namespace
