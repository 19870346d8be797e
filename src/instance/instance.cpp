// Single-instance protocol: port file, client, server threads, start-up.
//
// [SECTION] helpers
// [SECTION] port file and client
// [SECTION] command parsing
// [SECTION] server
// [SECTION] start-up

#include "instance/instance.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "core/threads.h"
#include "core/command.h"
#include "i18n/i18n.h"
#include "settings/settings.h"
#include "core/random.h"
#include "core/os_error.h"
#include "core/text.h"
#include "core/file_trust.h"
#include "core/fresh_file.h"
#include "core/private_folders.h"

namespace fs = std::filesystem;

namespace {

// [SECTION] helpers

// The full name; the table of core/threads.cpp gives the kernel its short form.

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
    return s;
}

// First line (line feed cut, a carriage return before it dropped), trimmed.
std::string_view take_line(std::string_view& text, bool& had_line) {
    had_line = !text.empty();
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return trim(line);
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string errno_text(int err) { return core::system_error_text(err); }

class FdGuard {
public:
    explicit FdGuard(int fd) : m_fd(fd) {}
    ~FdGuard() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

}  // namespace

// [SECTION] port file and client

fs::path instance::port_file_path(const fs::path& settings_file) {
    return settings_file.parent_path() / "instance.port";
}

fs::path instance::lock_file_path(const fs::path& settings_file) {
    return settings_file.parent_path() / "instance.lock";
}

namespace {

// `s` as one word of the shell: quoted unless it is plain.
std::string shell_word(const std::string& s) {
    const bool plain = !s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                          "0123456789_/.,:@%+=-") == std::string::npos;
    if (plain) return s;
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The sentence that ends every refusal: what gives the user back the files.
std::string with_remedy(std::string fact, const std::string& command) {
    return fact + ". Pour y rem\u00e9dier : " + command;
}

// Gives `path` to the user; a folder of the program's own with what is in it.
std::string chown_command(const fs::path& path, instance::Place place) {
    const uid_t me = ::geteuid();
    const std::string name = core::account_name(me);
    return std::string("sudo chown ") + (place == instance::Place::Folder ? "-R " : "") +
           (name.empty() ? std::to_string(me) : name + ":") + " " + shell_word(path.string());
}

// Another user's, whatever stands at the name.
std::string other_owner_text(const fs::path& path, uid_t owner, instance::Place place) {
    return with_remedy(path.string() + " appartient \u00e0 un autre utilisateur (" + core::user_label(owner) + ")",
                       chown_command(path, place));
}

// Takes write from everyone but the owner: the program's folder and files
// as it makes them, the folder above as far as others go.
std::string chmod_command(const fs::path& path, instance::Place place, const core::Ownership& o, core::Trust trust) {
    const std::string p = shell_word(path.string());
    const std::string sudo = o.owner == ::geteuid() ? "" : "sudo ";
    const char* mode = place == instance::Place::Folder ? "700" : place == instance::Place::File ? "600" : "go-w";
    std::string out = sudo + "chmod " + mode + " " + p;
    if (trust == core::Trust::AclWritable) out = sudo + "setfacl -b " + p + " && " + out;
    return out;
}

// The line's text for `trust` of `o` at `path`; none for Own.
std::optional<std::string> trust_text(const fs::path& path, const core::Ownership& o, core::Trust trust,
                                      instance::Place place) {
    std::string fact;
    switch (trust) {
        case core::Trust::Own: return std::nullopt;
        case core::Trust::OtherOwner: return other_owner_text(path, o.owner, place);
        case core::Trust::WorldWritable: fact = path.string() + " est modifiable par tous les utilisateurs"; break;
        case core::Trust::GroupWritable:
            fact = path.string() + " est modifiable par le groupe (" + core::group_label(o.group) + ")" +
                   (core::group_known(o.group) ? ", qui a d'autres membres" : ", que le syst\u00e8me ne conna\u00eet pas");
            break;
        case core::Trust::AclWritable:
            if (const auto e = core::acl_writer(o, ::geteuid()))
                fact = path.string() + " est modifiable, par son ACL, par " +
                       (e->tag == core::AclTag::User ? "l'utilisateur (" + core::user_label(e->id) + ")"
                                                     : "le groupe (" + core::group_label(e->id) + ")");
            else
                fact = path.string() + " porte une ACL illisible";
            break;
    }
    if (place == instance::Place::Parent) fact += " et n'a pas le bit sticky";
    return with_remedy(std::move(fact), chmod_command(path, place, o, trust));
}

}  // namespace

std::optional<std::string> instance::untrusted(const fs::path& path, int fd, const struct stat& st, Place place) {
    const core::Ownership o = core::ownership_of(fd, st);
    return trust_text(path, o, core::trust_of(o, ::geteuid()), place);
}

namespace {

// The folder of the instance files, made 0700 when missing (its missing
// parents too) and kept open: why it cannot be used, or why it cannot be
// trusted.
struct FolderCheck {
    std::string failed;
    std::optional<std::string> untrusted;
    int fd = -1;  // the folder, when neither
};

// Opens `folder` as a folder (a link to one is followed: what counts is the
// folder it leads to) and checks it with `check`.
template <typename Check>
int open_folder(const fs::path& folder, FolderCheck& out, Check check) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        out.failed = folder.string() + ": " + errno_text(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    if ((out.untrusted = check(fd, st))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

FolderCheck check_folder(const fs::path& folder) {
    FolderCheck out;
    if (folder.has_parent_path()) {
        if (const int err = core::make_private_folders(folder.parent_path())) {
            out.failed = folder.string() + ": " + errno_text(err);
            return out;
        }
        // Whoever may write the folder above could rename ours aside, and
        // the next start would make a fresh one and run beside the instance.
        const fs::path parent = folder.parent_path();
        const int parent_fd = open_folder(parent, out, [&](int fd, const struct stat& st) {
            const core::Ownership o = core::ownership_of(fd, st);
            return trust_text(parent, o, core::parent_trust_of(o, ::geteuid()), instance::Place::Parent);
        });
        if (parent_fd < 0) return out;
        ::close(parent_fd);
    }
    if (const int err = core::make_private_folders(folder)) {
        out.failed = folder.string() + ": " + errno_text(err);
        return out;
    }
    out.fd = open_folder(folder, out, [&](int fd, const struct stat& st) { return instance::untrusted(folder, fd, st, instance::Place::Folder); });
    return out;
}

// The folder of the instance files or the one above it when it is another
// user's: a start run with sudo and the user's HOME leaves them root's, and
// the user can neither open nor write them.
std::optional<instance::ForeignFolder> foreign_folder_of(const fs::path& folder) {
    const uid_t me = ::geteuid();
    for (const fs::path& p : {folder, folder.parent_path()}) {
        struct stat st {};
        if (p.empty() || ::stat(p.c_str(), &st) != 0) continue;
        if (st.st_uid != me) {
            const auto place = p == folder ? instance::Place::Folder : instance::Place::Parent;
            return instance::ForeignFolder{p, st.st_uid, chown_command(p, place)};
        }
        if (p == folder) break;  // the user's own: what failed is not whose it is
    }
    return std::nullopt;
}

bool take_flock(int fd, int& err) {
    int r;
    do r = ::flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    err = r == 0 ? 0 : errno;
    return r == 0;
}

}  // namespace

instance::InstanceLock instance::InstanceLock::try_take(const fs::path& lock_file) {
    InstanceLock lock;
    auto refuse = [&](State state, std::string why) {
        lock.m_state = state;
        lock.m_error = std::move(why);
        return std::move(lock);
    };
    FdGuard folder_fd(-1);
    if (lock_file.has_parent_path()) {
        FolderCheck folder = check_folder(lock_file.parent_path());
        if (folder.untrusted) return refuse(State::Untrusted, std::move(*folder.untrusted));
        if (!folder.failed.empty()) {
            lock.m_foreign = foreign_folder_of(lock_file.parent_path());
            return refuse(State::Failed, std::move(folder.failed));
        }
        folder_fd.reset(folder.fd);
    }
    const uid_t me = ::geteuid();
    // Why instance.lock cannot serve; the folder's own lock then decides alone.
    std::string unusable;
    // Not through a link, and O_NONBLOCK: a FIFO at the name must not hold the start.
    FdGuard guard(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    struct stat st {};
    if (guard.get() < 0) {
        const int err = errno;
        // Another user's entry, of whatever type, is still another user's.
        if (::lstat(lock_file.c_str(), &st) == 0 && st.st_uid != me)
            return refuse(State::Untrusted, other_owner_text(lock_file, st.st_uid, instance::Place::File));
        unusable = lock_file.string() + ": " + errno_text(err);
    } else if (::fstat(guard.get(), &st) != 0) {
        unusable = lock_file.string() + ": " + errno_text(errno);
    } else if (st.st_uid != me) {
        return refuse(State::Untrusted, other_owner_text(lock_file, st.st_uid, instance::Place::File));
    } else if (!S_ISREG(st.st_mode)) {
        unusable = lock_file.string() + ": not a regular file";
    } else if (auto why = untrusted(lock_file, guard.get(), st, Place::File)) {
        return refuse(State::Untrusted, std::move(*why));
    } else if (int err = 0; !take_flock(guard.get(), err)) {
        if (err == EWOULDBLOCK) return refuse(State::Held, {});
        unusable = lock_file.string() + ": " + errno_text(err);
    }
    // The folder's lock is held beside instance.lock for the instance's whole
    // life: starts that cannot use instance.lock meet it there, and an
    // instance that started on it alone is met by a start that can.
    if (int err = 0; folder_fd.get() >= 0 && !take_flock(folder_fd.get(), err)) {
        if (err == EWOULDBLOCK) return refuse(State::Held, std::move(unusable));
        folder_fd.reset(-1);  // a folder that takes no lock: instance.lock alone
    }
    if (!unusable.empty() && folder_fd.get() < 0) return refuse(State::Failed, std::move(unusable));
    lock.m_fd = unusable.empty() ? guard.release() : -1;
    lock.m_folder_fd = folder_fd.release();
    lock.m_state = State::Taken;
    lock.m_error = std::move(unusable);
    return lock;
}

instance::InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_folder_fd(std::exchange(other.m_folder_fd, -1)),
      m_state(other.m_state),
      m_error(std::move(other.m_error)),
      m_foreign(std::move(other.m_foreign)) {}

instance::InstanceLock& instance::InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
        m_folder_fd = std::exchange(other.m_folder_fd, -1);
        m_state = other.m_state;
        m_error = std::move(other.m_error);
        m_foreign = std::move(other.m_foreign);
    }
    return *this;
}

instance::InstanceLock::~InstanceLock() { release(); }

void instance::InstanceLock::release() {
    for (int* fd : {&m_fd, &m_folder_fd})
        if (*fd >= 0) ::close(std::exchange(*fd, -1));
}

namespace {

// Far above the port and token it holds.
constexpr std::size_t k_max_port_file = 4096;

using PortInfo = std::pair<std::uint16_t, std::string>;

// Port (first line, optional "+") and token (second line) of the text.
std::optional<PortInfo> parse_port_file(std::string_view text) {
    if (!text::valid_utf8(text)) return std::nullopt;
    bool had = false;
    std::string_view port_text = take_line(text, had);
    if (!port_text.empty() && port_text[0] == '+') port_text.remove_prefix(1);
    if (port_text.empty() || port_text.size() > 5) return std::nullopt;
    unsigned port = 0;
    for (char c : port_text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port > 65535) return std::nullopt;
    std::string_view token = take_line(text, had);
    if (!had || token.empty()) return std::nullopt;
    return std::make_pair(static_cast<std::uint16_t>(port), std::string(token));
}

// The port file read: what it names, or why it could not be read, or why
// what it says must not be believed.
struct PortRead {
    std::optional<PortInfo> info;
    std::string failure;                   // English
    std::optional<std::string> untrusted;  // the French line's text
};

PortRead load_port_file(const fs::path& path) {
    PortRead out;
    auto fail = [&](const std::string& why) {
        out.failure = path.filename().string() + " could not be read (" + why + ")";
        return std::move(out);
    };
    // Neither through a link nor from a FIFO, which would hold the start or
    // the exit until someone writes to it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st {};
    if (fd < 0) {
        const int err = errno;
        // Another user's entry, of whatever type, this user may not open or
        // not follow is still another user's: no use trying again.
        if (::lstat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid())
            out.untrusted = other_owner_text(path, st.st_uid, instance::Place::File);
        return out.untrusted ? std::move(out) : fail(errno_text(err));
    }
    FdGuard guard(fd);
    if (::fstat(fd, &st) != 0) return fail(errno_text(errno));
    if (st.st_uid != ::geteuid()) {
        out.untrusted = other_owner_text(path, st.st_uid, instance::Place::File);
        return out;
    }
    if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? errno_text(EISDIR) : "not a regular file");
    if ((out.untrusted = instance::untrusted(path, fd, st, instance::Place::File))) return out;
    if (st.st_size > static_cast<off_t>(k_max_port_file)) return fail(errno_text(EFBIG));
    std::string text;
    char buf[1024];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno_text(errno));
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > k_max_port_file) return fail(errno_text(EFBIG));  // grew meanwhile
    }
    out.info = parse_port_file(text);
    if (!out.info) return fail("no port and token in it");
    return out;
}

}  // namespace

std::optional<PortInfo> InstanceClient::read_port_file(const fs::path& path) { return load_port_file(path).info; }

bool InstanceClient::can_send(std::string_view message) {
    if (message.empty() || message.back() != '\n') return false;
    std::string_view command = message.substr(0, message.size() - 1);
    return command.size() <= instance::k_max_command && command.find('\n') == std::string_view::npos &&
           command.find('\r') == std::string_view::npos && text::valid_utf8(command);
}

namespace {

// One try of the client: the trimmed reply line when the instance answered,
// else what went wrong.
struct Attempt {
    bool answered = false;
    bool untrusted = false;  // the port file, or the listener it names: nothing was sent
    std::string reply;
    std::string failure;
};

// Connects `fd` (non-blocking) to the loopback port within 200 ms and makes
// it blocking; what went wrong otherwise.
std::optional<std::string> connect_to_instance(int fd, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) return "cannot connect: " + errno_text(errno);
        pollfd p{fd, POLLOUT, 0};
        int r;
        do r = ::poll(&p, 1, 200);
        while (r < 0 && errno == EINTR);
        if (r <= 0) return std::string("cannot connect: no answer in time");
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
            return "cannot connect: " + errno_text(err ? err : errno);
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return "fcntl: " + errno_text(errno);
    return std::nullopt;
}

// An address of a line of /proc/net/tcp or tcp6: hex of the kernel's 32-bit
// words as they lie in memory, a colon, the port in hex.
struct TableAddress {
    std::optional<std::uint32_t> v4;  // an IPv4 address, or a v4-mapped one (network order)
    bool any6 = false;                // [::]
    std::uint16_t port = 0;
};

std::optional<TableAddress> parse_table_address(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view hex = text.substr(0, colon);
    std::uint32_t words[4] = {0, 0, 0, 0};
    const std::size_t n = hex.size() / 8;
    if ((n != 1 && n != 4) || hex.size() % 8 != 0) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string word(hex.substr(i * 8, 8));
        char* end = nullptr;
        words[i] = static_cast<std::uint32_t>(std::strtoul(word.c_str(), &end, 16));
        if (end != word.c_str() + 8) return std::nullopt;
    }
    const std::string port(text.substr(colon + 1));
    char* end = nullptr;
    const unsigned long p = std::strtoul(port.c_str(), &end, 16);
    if (port.empty() || *end != '\0' || p > 0xffff) return std::nullopt;
    TableAddress out;
    out.port = static_cast<std::uint16_t>(p);
    if (n == 1) out.v4 = words[0];
    else if (words[0] == 0 && words[1] == 0 && words[2] == htonl(0xffff)) out.v4 = words[3];
    out.any6 = n == 4 && words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0;
    return out;
}

bool is_loopback(const TableAddress& a) { return a.v4 == htonl(INADDR_LOOPBACK); }

// Whether a socket bound at `a` may take connections to IPv4 loopback.
bool reaches_loopback(const TableAddress& a) { return a.any6 || is_loopback(a) || a.v4 == 0u; }

// One socket of the kernel's tables.
struct SocketRow {
    TableAddress local, remote;
    std::string state;  // "0A" listening, "01" established, "03" a connection not yet accepted
    uid_t uid = 0;
};

// Calls `each` for every TCP socket of the kernel's tables, IPv4 and IPv6.
template <typename Each>
void for_each_socket(Each each) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            // "sl local rem st tx:rx tr:when retrnsmt uid ..."
            std::istringstream fields(line);
            std::string sl, local, remote, state, queues, timer, retransmits;
            unsigned long uid = 0;
            if (!(fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
            auto l = parse_table_address(local), r = parse_table_address(remote);
            if (!l || !r) continue;
            each(SocketRow{*l, *r, state, static_cast<uid_t>(uid)});
        }
    }
}

// Whose sockets listen where a connection to 127.0.0.1:`port` may land
// (127.0.0.1, 0.0.0.0, [::] or a v4-mapped form of either). The tables do
// not say which sockets on [::] refuse IPv4, so they all count.
struct Listeners {
    bool mine = false;            // one of them is the user's
    std::optional<uid_t> other;   // one of them is another user's
};

Listeners listeners_of(std::uint16_t port) {
    Listeners out;
    const uid_t me = ::geteuid();
    for_each_socket([&](const SocketRow& row) {
        if (row.state != "0A" || row.local.port != port || !reaches_loopback(row.local)) return;
        if (row.uid == me) out.mine = true;
        else out.other = row.uid;
    });
    return out;
}

// Whose socket took the connection from 127.0.0.1:`source_port` to
// 127.0.0.1:`port`: the server's side of it, which carries the uid of the
// listener that took it (the client's own side is always the user's).
std::optional<uid_t> taker_of(std::uint16_t port, std::uint16_t source_port) {
    std::optional<uid_t> out;
    for_each_socket([&](const SocketRow& row) {
        if (row.state != "01" && row.state != "03") return;
        if (row.local.port == port && is_loopback(row.local) && row.remote.port == source_port && is_loopback(row.remote))
            out = row.uid;
    });
    return out;
}

std::string other_listener_text(const fs::path& port_file, std::uint16_t port, uid_t other) {
    // Nothing of theirs is to be mended: the file must go, so no start names that port again.
    return with_remedy(port_file.string() + " nomme le port " + std::to_string(port) +
                           ", o\u00f9 \u00e9coute un autre utilisateur (" + core::user_label(other) + ")",
                       "rm " + shell_word(port_file.string()));
}

// A connection to the listener at `port` when it is the user's. Looked at
// before connecting, so that a port where only another user listens never
// even sees a connection; once connected, the socket that took it decides,
// before a byte is sent: another user's socket on [::] that refuses IPv4
// is listed at the port too, and must not shut the user out.
struct Connection {
    int fd = -1;                           // the caller's to close
    std::optional<std::string> untrusted;  // the French line's text
    std::string failure;                   // English
};

Connection connect_to_own(const fs::path& port_file, std::uint16_t port) {
    Connection out;
    const Listeners before = listeners_of(port);
    if (before.other && !before.mine) {
        out.untrusted = other_listener_text(port_file, port, *before.other);
        return out;
    }
    FdGuard fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
        out.failure = "socket: " + errno_text(errno);
        return out;
    }
    if (auto failed = connect_to_instance(fd.get(), port)) {
        out.failure = std::move(*failed);
        return out;
    }
    sockaddr_in self{};
    socklen_t len = sizeof self;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&self), &len) != 0) {
        out.failure = "getsockname: " + errno_text(errno);
        return out;
    }
    const std::uint16_t source_port = ntohs(self.sin_port);
    // Nothing listened, and the connection met itself.
    if (source_port == port) {
        out.failure = "nothing listens at port " + std::to_string(port) + " any more";
        return out;
    }
    // The kernel lists the server's side once the handshake reached it,
    // which the client's own side may precede by a moment; on a loaded
    // machine a reading of the tables alone can take longer than a few
    // milliseconds, so the look is bounded by the connection's own 200 ms.
    std::optional<uid_t> taker = taker_of(port, source_port);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!taker && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        taker = taker_of(port, source_port);
    }
    // A reading of the tables can miss a row while sockets come and go. Where
    // none was found, the reading before connecting decides: with only the
    // user's listener at the port, no other account can hold it (the kernel
    // refuses another user's bind there), so the user's took the connection.
    if (!taker && before.mine && !before.other) taker = ::geteuid();
    if (!taker) {
        out.failure = "no socket of the user's took the connection at port " + std::to_string(port);
        return out;
    }
    if (*taker != ::geteuid()) {
        out.untrusted = other_listener_text(port_file, port, *taker);
        return out;
    }
    out.fd = fd.release();
    return out;
}

// The reply's first line, trimmed; empty when none came or it is not UTF-8.
struct ReplyLine {
    std::string text;
    bool timed_out = false;  // the wait ran out
};

ReplyLine read_reply_line(int fd) {
    bool timed_out = false;
    std::string reply;
    char buf[8192];
    while (reply.find('\n') == std::string::npos && reply.size() < 65536) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) timed_out = true;
        if (n <= 0) break;
        reply.append(buf, static_cast<std::size_t>(n));
    }
    if (auto nl = reply.find('\n'); nl != std::string::npos) reply.resize(nl + 1);
    if (!text::valid_utf8(reply)) reply.clear();
    return {std::string(trim(reply)), timed_out};
}

Attempt attempt_send(const fs::path& port_file, std::string_view message) {
    Attempt out;
    PortRead read = load_port_file(port_file);
    if (read.untrusted) {
        out.untrusted = true;
        out.failure = std::move(*read.untrusted);
        return out;
    }
    auto& info = read.info;
    if (!info) {
        out.failure = std::move(read.failure);
        return out;
    }
    Connection conn = connect_to_own(port_file, info->first);
    if (conn.fd < 0) {
        out.untrusted = conn.untrusted.has_value();
        out.failure = conn.untrusted ? std::move(*conn.untrusted) : std::move(conn.failure);
        return out;
    }
    FdGuard guard(conn.fd);
    const int fd = conn.fd;
    timeval tv{2, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string line = info->second;
    line += ' ';
    line += message;
    if (!write_all(fd, line)) {
        out.failure = "cannot send: " + errno_text(errno);
        return out;
    }
    ReplyLine reply = read_reply_line(fd);
    if (reply.text.empty()) {
        out.failure = reply.timed_out ? "no answer in time" : "closed without an answer (all its places taken, or a stale token)";
        return out;
    }
    out.answered = true;
    out.reply = std::move(reply.text);
    return out;
}

std::string refusal_text(std::string_view reply) {
    if (reply == "busy") return "a capture is still running, the request was dropped";
    if (reply == "invalid") return "the request was not understood";
    if (reply == "refused") return "the file was not opened: its editor keeps unsaved changes or its preferences are open";
    if (reply == "unreadable") return "the file is not a picture it can open";
    return "unexpected answer";
}

}  // namespace

bool InstanceClient::send(const fs::path& port_file, std::string_view message) {
    Attempt a = attempt_send(port_file, message);
    return a.answered && a.reply == "ok";
}

std::optional<HandOverFailure> InstanceClient::hand_over(const fs::path& port_file, std::string_view message,
                                                         std::chrono::milliseconds patience,
                                                         const std::function<bool()>& gone) {
    using Kind = HandOverFailure::Kind;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        Attempt a = attempt_send(port_file, message);
        if (a.answered) {
            if (a.reply == "ok") return std::nullopt;
            return HandOverFailure{Kind::Answered, refusal_text(a.reply)};
        }
        if (a.untrusted) return HandOverFailure{Kind::Untrusted, std::move(a.failure)};
        if (gone && gone()) return HandOverFailure{Kind::Ended, "the running instance has ended"};
        if (std::chrono::steady_clock::now() >= deadline) return HandOverFailure{Kind::NoAnswer, std::move(a.failure)};
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

InstanceClient::Listening InstanceClient::listening(const fs::path& port_file) {
    PortRead read = load_port_file(port_file);
    if (read.untrusted) return {false, std::move(read.untrusted)};
    if (!read.info) return {};
    Connection conn = connect_to_own(port_file, read.info->first);
    if (conn.fd >= 0) ::close(conn.fd);
    return {conn.fd >= 0, std::move(conn.untrusted)};
}

// [SECTION] command parsing

InstanceCommand InstanceCommand::parse(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    InstanceCommand cmd;
    if (text.substr(0, 5) == "open ") {
        std::string_view p = text.substr(5);
        if (!p.empty() && p[0] == '/') {
            cmd.kind = Kind::OpenPath;
            cmd.path = std::string(p);
        }
        return cmd;
    }
    text = trim(text);
    if (text == "show") {
        cmd.kind = Kind::Command;
        cmd.command = Command::Show;
    } else if (text.substr(0, 8) == "capture ") {
        if (auto mode = capture_mode_from_word(text.substr(8))) {
            cmd.kind = Kind::Command;
            cmd.command = capture_command(*mode);
        }
    }
    return cmd;
}

// [SECTION] server

namespace {

bool same_token(std::string_view presented, std::string_view token) {
    if (presented.size() != token.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        diff |= static_cast<unsigned char>(presented[i] ^ token[i]);
    return diff == 0;
}

// The answer to one whole request line; none closes without a reply. An
// open request is answered once the program has decided (`decided`).
std::optional<std::string_view> answer(std::string_view line, std::string_view token, const instance::Ports& ports,
                                       std::future<OpenAnswer>& decided) {
    if (!text::valid_utf8(line)) return std::nullopt;
    std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    if (!same_token(line.substr(0, blank), token)) return std::nullopt;
    // "ok" only for a request handed on: a start told "ok" ends with success.
    InstanceCommand cmd;
    if (line.back() == '\n') cmd = InstanceCommand::parse(line.substr(blank + 1));
    if (cmd.kind == InstanceCommand::Kind::Command) {
        if (!is_capture(cmd.command)) {
            ports.hand_on(CommandPayload{cmd.command, Claimed::No});
            return "ok\n";
        }
        // Claimed here, so no capture can slip in between and make this one be dropped.
        if (!ports.commands->claim_capture()) return "busy\n";
        ports.hand_on(CommandPayload{cmd.command, Claimed::Yes});
        return "ok\n";
    }
    if (cmd.kind == InstanceCommand::Kind::OpenPath) {
        // An open refused (an editor keeps its changes) or unreadable must not
        // end the start with success.
        auto taken = std::make_shared<std::promise<OpenAnswer>>();
        decided = taken->get_future();
        ports.hand_on(instance::OpenRequest{fs::path(cmd.path), std::move(taken)});
        return std::nullopt;
    }
    return "invalid\n";
}

// An open request waiting for the program's decision.
struct Deciding {
    int fd;
    std::chrono::steady_clock::time_point deadline;
    std::future<OpenAnswer> decided;
};

// "ok" when handed on and not refused; past its deadline the request counts
// as handed on.
std::optional<std::string_view> decision(Deciding& d, std::chrono::steady_clock::time_point now) {
    if (d.decided.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        try {
            switch (d.decided.get()) {
                case OpenAnswer::Taken: return "ok\n";
                case OpenAnswer::Refused: return "refused\n";
                case OpenAnswer::Unreadable: return "unreadable\n";
            }
            return "refused\n";
        } catch (const std::future_error&) {
            return "refused\n";  // dropped unhandled: the program is ending
        }
    }
    if (now >= d.deadline) return "ok\n";
    return std::nullopt;
}

// A connection whose line has not all arrived yet.
struct Waiting {
    int fd;
    std::chrono::steady_clock::time_point deadline;
    std::string line;
};

enum class Read : std::uint8_t { More, Whole, Failed };

// Takes what has arrived: the line ends at its first line feed, at
// k_max_line bytes or at the end of the stream.
Read read_more(Waiting& w) {
    char buf[instance::k_max_line];
    for (;;) {
        ssize_t n = ::recv(w.fd, buf, instance::k_max_line - w.line.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Read::More : Read::Failed;
        if (n == 0) return Read::Whole;
        std::string_view got(buf, static_cast<std::size_t>(n));
        if (auto nl = got.find('\n'); nl != std::string_view::npos) {
            w.line.append(got.substr(0, nl + 1));
            return Read::Whole;
        }
        w.line.append(got);
        if (w.line.size() >= instance::k_max_line) return Read::Whole;
    }
}

void send_reply(int fd, std::string_view text) { (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT); }

// The server's open connections: those whose line is still coming, oldest
// first, and those whose request awaits the program's decision. Each is
// counted in `counter` until it is closed.
struct Connections {
    std::shared_ptr<std::atomic<int>> counter;
    std::vector<Waiting> waiting;
    std::vector<Deciding> deciding;

    void take(int fd, std::chrono::steady_clock::time_point deadline) {
        if (waiting.size() >= instance::k_max_waiting) close_waiting(0);
        counter->fetch_add(1);
        waiting.push_back({fd, deadline, {}});
    }

    void close_waiting(std::size_t i) {
        ::close(waiting[i].fd);
        counter->fetch_sub(1);
        waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
    }

    // Replies to the requests decided by now (or past their deadline) and
    // closes them.
    void answer_decided(std::chrono::steady_clock::time_point now) {
        for (std::size_t i = deciding.size(); i-- > 0;) {
            if (auto text = decision(deciding[i], now)) {
                send_reply(deciding[i].fd, *text);
                ::close(deciding[i].fd);
                counter->fetch_sub(1);
                deciding.erase(deciding.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }

    // The poll's wait in milliseconds: until the nearest read deadline, and
    // short while a decision is awaited (which does not wake the poll); -1
    // for none.
    int poll_timeout(std::chrono::steady_clock::time_point now) const {
        int timeout = deciding.empty() ? -1 : 20;
        for (const Waiting& w : waiting) {
            const auto left = std::max<std::int64_t>(
                std::chrono::ceil<std::chrono::milliseconds>(w.deadline - now).count(), 0);
            if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
        }
        return timeout;
    }

    // Reads the waiting connections the poll found readable (`ready`: their
    // revents, in order); a whole line is answered, or moves to the ones
    // awaiting a decision. A failed read or a passed deadline closes.
    void read_ready(const std::vector<pollfd>& polled, bool ready, std::chrono::steady_clock::time_point now,
                    std::string_view token, const instance::Ports& ports, std::chrono::milliseconds decide_timeout) {
        for (std::size_t i = waiting.size(); i-- > 0;) {
            Waiting& w = waiting[i];
            const Read got = ready && polled[i + 1].revents ? read_more(w) : Read::More;
            if (got == Read::Whole) {
                std::future<OpenAnswer> decided;
                if (auto text = answer(w.line, token, ports, decided)) send_reply(w.fd, *text);
                if (decided.valid()) {
                    // Moves to the ones awaiting a decision, still counted as open.
                    deciding.push_back({w.fd, now + decide_timeout, std::move(decided)});
                    waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
                } else {
                    close_waiting(i);
                }
            } else if (got == Read::Failed || now >= w.deadline) {
                close_waiting(i);
            }
        }
    }

    void close_all() {
        while (!waiting.empty()) close_waiting(waiting.size() - 1);
        for (Deciding& d : deciding) {
            ::close(d.fd);
            counter->fetch_sub(1);
        }
    }
};

}  // namespace

void InstanceServer::accept_loop(int listen_fd, std::string token, instance::Ports ports,
                                 InstanceServerOptions options) {
    // One thread serves every connection, and a request is answered as soon
    // as its line is in: a client that knows the token never waits behind
    // connections that send nothing. Those end at their deadline or, the
    // oldest first, when too many wait.
    Connections conns;
    conns.counter = options.connections ? options.connections : std::make_shared<std::atomic<int>>(0);
    std::vector<pollfd> polled;
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        conns.answer_decided(now);
        polled.assign(1, pollfd{listen_fd, POLLIN, 0});
        for (const Waiting& w : conns.waiting) polled.push_back({w.fd, POLLIN, 0});
        const int r = ::poll(polled.data(), polled.size(), conns.poll_timeout(now));
        if (r < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = std::chrono::steady_clock::now();
        conns.read_ready(polled, r > 0, now, token, ports, options.decide_timeout);
        if (r <= 0 || !polled[0].revents) continue;
        if (polled[0].revents & POLLNVAL) break;
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) continue;
            // The socket itself is gone (shut down or closed): nothing more to accept.
            if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) break;
            // Out of descriptors and the like: do not spin while it lasts.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        conns.take(fd, now + options.read_timeout);
    }
    conns.close_all();
}

// [SECTION] start-up

void instance::ServerStop::stop(std::chrono::milliseconds wait) {
    std::unique_lock lock(m_mutex);
    // Wakes the listener's poll; the listener closes the socket itself, so
    // its number is never reused under a call made here.
    if (!m_ended) ::shutdown(m_fd, SHUT_RDWR);
    m_ended_cv.wait_for(lock, wait, [&] { return m_ended; });
}

void instance::ServerStop::listener_ended() {
    {
        std::lock_guard lock(m_mutex);
        ::close(m_fd);
        m_ended = true;
    }
    m_ended_cv.notify_all();
}

std::string instance::make_token() {
    std::uint64_t v[2] = {0, 0};
    core::fill_random({reinterpret_cast<unsigned char*>(v), sizeof v});
    char out[k_token_len + 1];
    std::snprintf(out, sizeof out, "%016llx%016llx", static_cast<unsigned long long>(v[0]),
                  static_cast<unsigned long long>(v[1]));
    return out;
}

namespace {

// The one line on standard error; the start shows the message in the window too.
void report(instance::ServerStart& result, std::string message) {
    std::fprintf(stderr, "Orvanta : instance unique indisponible (%s).\n", message.c_str());
    result.failure = std::move(message);
}

// Writes the file under a private name created 0600 and renames it into
// place, so no other user can ever read the token, not even briefly.
std::optional<int> write_port_file(const fs::path& file, const std::string& content) {
    fs::path tmp = file;
    tmp += "." + std::to_string(::getpid()) + ".tmp";
    const int err = core::make_fresh_file(file, {.temporary = tmp, .create_mode = 0600, .mode = 0600},
                                          [&](int fd) { return core::write_all(fd, content); });
    if (err != 0) return err;
    return std::nullopt;
}

}  // namespace

instance::ServerStart instance::start_server(Ports ports,
                                             const std::optional<fs::path>& settings_file,
                                             InstanceServerOptions options) {
    ServerStart result;
    if (!settings_file) return result;
    fs::path port_file = port_file_path(*settings_file);

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        report(result, i18n::tr_args("instance.listen_failed", {errno_text(errno)}));
        return result;
    }
    FdGuard guard(fd);
    int one = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
        report(result, i18n::tr_args("instance.listen_failed", {errno_text(errno)}));
        return result;
    }
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        report(result, i18n::tr_args("instance.local_address", {errno_text(errno)}));
        return result;
    }
    std::uint16_t port = 0;
    if (local.ss_family == AF_INET) port = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    else if (local.ss_family == AF_INET6) port = ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
    else {
        report(result, i18n::tr_args("instance.local_address", {"invalid argument"}));
        return result;
    }

    if (port_file.has_parent_path()) {
        if (const int err = core::make_private_folders(port_file.parent_path())) {
            report(result, i18n::tr_args("instance.folder", {port_file.parent_path().string(),
                                                             std::system_category().message(err)}));
            return result;
        }
    }
    std::string token = make_token();
    if (auto err = write_port_file(port_file, std::to_string(port) + "\n" + token + "\n")) {
        report(result, i18n::tr_args("instance.write_failed", {port_file.string(), errno_text(*err)}));
        return result;
    }
    // Detached: it serves until the exit stops it, and the exit waits for
    // that through `stop`, not for the thread.
    auto stop = std::make_shared<ServerStop>(fd);
    std::string why;
    if (!core::start_detached(core::ThreadRole::Instance, [fd, token, ports = std::move(ports), options, stop]() mutable {
            InstanceServer::accept_loop(fd, std::move(token), std::move(ports), options);
            stop->listener_ended();
        }, &why)) {
        report(result, i18n::tr_args("instance.thread", {why}));
        return result;
    }
    guard.release();
    result.running = true;
    result.port = port;
    result.stop = std::move(stop);
    return result;
}
