/*
 * Provides servers on the local machine for tests of HTTP clients. LocalHttp wraps a httplib
 * server, plain or TLS with certificates made by openssl, and records each request before routing.
 * RawListener hands accepted sockets to a callback on threads of their own, for replies a proper
 * server would not give. HoldingService builds on it: it leaves its first connection unanswered,
 * answers later ones, and logs when connections open and close, so that a test can check their
 * order and overlap.
 */
#include "support/local_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>

namespace testsupport {

TestCertificates make_test_certificates(const std::string& host) {
    TestCertificates t;
    char tmpl[] = "/tmp/orvanta-tls-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        ADD_FAILURE() << "mkdtemp failed";
        return t;
    }
    t.dir = tmpl;
    t.ca_cert = t.dir / "ca.pem";
    t.leaf_cert = t.dir / "leaf.pem";
    t.leaf_key = t.dir / "leaf.key";
    std::ofstream(t.dir / "leaf.ext") << "subjectAltName=DNS:" << host << ",IP:127.0.0.1\n"
                                      << "basicConstraints=CA:FALSE\n";
    const std::string d = t.dir.string();
    // -nodes leaves the keys without a passphrase, so openssl does not stop to ask for one.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string script =
        "cd '" + d + "' && "
        "openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Orvanta Test CA'"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign >/dev/null 2>&1 && "
        "openssl req" + ec + " -keyout leaf.key -out leaf.csr -subj '/CN=" + host + "' >/dev/null 2>&1 && "
        "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out leaf.pem -days 2"
        " -extfile leaf.ext >/dev/null 2>&1";
    // The commands are joined with &&, so a failure in any of them ends up in this status.
    if (std::system(script.c_str()) != 0) {
        ADD_FAILURE() << "openssl could not make the test certificates";
        // Empty paths, so that a caller does not take half-made files for a usable set.
        return TestCertificates{};
    }
    return t;
}

LocalHttp::LocalHttp() : m_server(std::make_unique<httplib::Server>()) {}

LocalHttp::LocalHttp(const TestCertificates& tls)
    : m_server(std::make_unique<httplib::SSLServer>(tls.leaf_cert.c_str(), tls.leaf_key.c_str())) {}

// The server thread and the request hook use this object, so the thread has to end before the
// members go.
LocalHttp::~LocalHttp() {
    m_server->stop();
    if (m_thread.joinable()) m_thread.join();
}

// The hook is set before the thread starts. Routes are the caller's business: the hook only
// records and leaves the answer to them.
void LocalHttp::start(const std::string& address) {
    m_server->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        RecordedRequest r;
        r.line = req.method + " " + req.target + " " + req.version;
        // The library files the peer's and its own address among the headers.
        for (const auto& [k, v] : req.headers)
            if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT") r.headers.emplace_back(k, v);
        // The library may run handlers on several threads at once, while the test reads the list
        // from its own.
        std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(r));
        return httplib::Server::HandlerResponse::Unhandled;
    });
    int port = m_server->bind_to_any_port(address);
    // On failure this returns before a thread exists, which the destructor allows for.
    ASSERT_GT(port, 0);
    m_port = static_cast<std::uint16_t>(port);
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // The socket already listens; stop() only works once the loop runs.
    while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string LocalHttp::base(const std::string& scheme, const std::string& host) const {
    return scheme + "://" + host + ":" + std::to_string(m_port);
}

std::vector<RecordedRequest> LocalHttp::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// The callback gets a connected socket on a thread of its own. It must not close the socket, as
// the worker does that after it returns, and it has to return for the destructor to finish.
RawListener::RawListener(std::function<void(int)> serve) : m_serve(std::move(serve)) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port is left 0, so the system picks a free one and getsockname tells which.
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 16) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ADD_FAILURE() << "raw listener could not listen";
        return;
    }
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] {
        while (!m_stop.load()) {
            pollfd p{m_fd, POLLIN, 0};
            // The short wait lets the loop see the stop flag within about 20 ms, even when nobody
            // connects.
            if (::poll(&p, 1, 20) <= 0) continue;
            int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++m_accepted;
            std::lock_guard lock(m_mutex);
            m_workers.emplace_back([this, c] {
                m_serve(c);
                ::close(c);
            });
        }
    });
}

RawListener::~RawListener() {
    m_stop = true;
    // The accepting thread ends first, so no worker can be added while the loop below joins them
    // without the lock.
    if (m_thread.joinable()) m_thread.join();
    for (auto& w : m_workers) w.join();
    if (m_fd >= 0) ::close(m_fd);
}

// Returns what has arrived by the time the blank line is seen, which may include the start of the
// body. On a timeout or a closed connection the text has no blank line, so callers have to look
// for it.
std::string read_request_head(int fd, int timeout_ms) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got.find("\r\n\r\n") == std::string::npos) {
        // The limit covers the whole head, not each read, so a peer that sends byte by byte cannot
        // stretch it.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into a false result, where SIGPIPE would end the test process.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace testsupport

namespace testsupport {

namespace {

// Reads and drops what the peer sends until it closes (or `stop` says so).
void drain_until_closed(int fd, const std::function<bool()>& stop) {
    while (!stop()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) < 0) return;
        if (!p.revents) continue;
        char buf[4096];
        if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
    }
}

std::size_t content_length(const std::string& head) {
    std::string lower(head);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    // Starting at the line break keeps a header such as X-Content-Length from matching. The text
    // searched for is 17 characters long, and the number follows it; without the header the length
    // is 0.
    const auto at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::size_t(std::strtoull(lower.c_str() + at + 17, nullptr, 10));
}

}  // namespace

HoldingService::HoldingService(std::string body)
    : m_body(std::move(body)), m_raw(std::make_unique<RawListener>([this](int fd) { serve(fd); })) {}

// The caller holds m_mutex, and wakes waiters itself after letting it go. Opens pass 1 and closes
// -1, so the log and the count change together.
void HoldingService::note_locked(std::string event, int open_change) {
    m_events.push_back(std::move(event));
    m_open += open_change;
    m_most_open = std::max(m_most_open, m_open);
}

void HoldingService::note_close_locked(int index) {
    // A close can be noticed twice, by the connection's own thread and by a newer connection's; -1
    // marks it as logged, so it counts once.
    if (m_held[std::size_t(index)] < 0) return;
    m_held[std::size_t(index)] = -1;
    note_locked("close " + std::to_string(index), -1);
}

void HoldingService::serve(int fd) {
    int index = 0;
    {
        std::lock_guard lock(m_mutex);
        // A held connection's thread may wake to its end of stream only after
        // this one was accepted. The peer's FIN has arrived by now if the
        // client closed before connecting again, so look at the sockets.
        for (std::size_t i = 0; i < m_held.size(); ++i) {
            if (m_held[i] < 0) continue;
            pollfd p{m_held[i], POLLRDHUP, 0};
            // When a client closes 0 and then opens 1, the log reads "open 0", "close 0", "open 1"
            // and the most open is 1. Without this look it could come out as 2.
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) note_close_locked(int(i));
        }
        index = int(m_held.size());
        m_held.push_back(fd);
        note_locked("open " + std::to_string(index), 1);
    }
    m_changed.notify_all();
    const auto stopping = [this] { return m_raw->stopping(); };
    const std::string got = read_request_head(fd, 5000);
    // Connection 0 gets no reply and stays open until the client gives up or the listener stops.
    if (index > 0) {
        const auto end = got.find("\r\n\r\n");
        // Part of the body may have come with the head: with 120 bytes read and the blank line at
        // 96, 120 - 96 - 4 leaves 20 already here.
        std::size_t have = end == std::string::npos ? 0 : got.size() - end - 4;
        const std::size_t length = content_length(got);
        // The body is read to its end before the reply, so the client is not answered while still
        // sending.
        while (have < length && !stopping()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) break;
            char buf[65536];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            have += std::size_t(n);
        }
        write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(m_body.size()) + "\r\n\r\n" + m_body);
    }
    // Keeps the socket until the client closes its side, so the logged close is the client's doing
    // unless the listener is stopping.
    drain_until_closed(fd, stopping);
    {
        // Before the listener closes `fd`, which may then be reused.
        std::lock_guard lock(m_mutex);
        note_close_locked(index);
    }
    m_changed.notify_all();
}

bool HoldingService::wait_for(const std::string& event, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    // Events stay in the log, so one that came before the call is found at once. False means that
    // the limit passed without it.
    return m_changed.wait_for(lock, limit,
                              [&] { return std::find(m_events.begin(), m_events.end(), event) != m_events.end(); });
}

std::vector<std::string> HoldingService::events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}

int HoldingService::most_open() const {
    std::lock_guard lock(m_mutex);
    return m_most_open;
}

}  // namespace testsupport
