#pragma once
// Local HTTP and HTTPS servers on 127.0.0.1 for tests of the program's
// requests: a cpp-httplib server that records each request line and all its
// headers, a raw listener whose connections a test handles itself (silent or
// slow servers, a recording proxy), and a throw-away CA with a leaf made by
// the openssl tool.

#include <httplib.h>  // built with OpenSSL support; its flags come from pkg-config

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

struct RecordedRequest {
    std::string line;  // "GET /path?query HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;
};

// A CA and a leaf for `host` (also valid for 127.0.0.1), in a temporary folder.
struct TestCertificates {
    std::filesystem::path dir;
    std::filesystem::path ca_cert;
    std::filesystem::path leaf_cert;
    std::filesystem::path leaf_key;
};
// Runs openssl; fails the calling test (and returns empty paths) on error.
TestCertificates make_test_certificates(const std::string& host);

class LocalHttp {
public:
    // Plain http; with certificates, https with the leaf.
    LocalHttp();
    explicit LocalHttp(const TestCertificates& tls);
    ~LocalHttp();
    LocalHttp(const LocalHttp&) = delete;
    LocalHttp& operator=(const LocalHttp&) = delete;

    // Set handlers before start(); every request is recorded whatever answers it.
    httplib::Server& server() { return *m_server; }
    // Binds `address` on a free port and serves until destruction.
    void start(const std::string& address = "127.0.0.1");
    std::uint16_t port() const { return m_port; }
    std::string base(const std::string& scheme = "http", const std::string& host = "127.0.0.1") const;
    std::vector<RecordedRequest> requests() const;

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    std::uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
};

// Listens on 127.0.0.1 and hands each accepted connection (a socket the
// listener closes afterwards) to `serve` on its own thread.
class RawListener {
public:
    explicit RawListener(std::function<void(int fd)> serve);
    ~RawListener();
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    std::uint16_t port() const { return m_port; }
    int accepted() const { return m_accepted.load(); }
    // True once the destructor began; handlers that wait poll this.
    bool stopping() const { return m_stop.load(); }

private:
    std::function<void(int)> m_serve;
    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::thread> m_workers;
};

// An HTTP service that holds the answer of its first connection until the
// client closes it, and answers every later request at once with `body`
// (JSON). It notes when each connection opens and closes ("open 0",
// "close 0", "open 1", …) and how many were open at once at most. The
// notes follow the client's order: a connection the client closed before
// the next one connected is noted closed before that one opens, however
// late its own thread wakes to the end of the stream.
class HoldingService {
public:
    explicit HoldingService(std::string body);
    std::uint16_t port() const { return m_raw->port(); }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port()); }
    // True once `event` was noted, waiting up to `limit` (a hang guard).
    bool wait_for(const std::string& event, std::chrono::milliseconds limit);
    std::vector<std::string> events() const;
    int most_open() const;

private:
    void serve(int fd);
    // Both with m_mutex held.
    void note_locked(std::string event, int open_change);
    void note_close_locked(int index);

    std::string m_body;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;  // guarded by m_mutex
    std::vector<int> m_held;            // per connection, its socket until noted closed, else -1; guarded by m_mutex
    int m_open = 0, m_most_open = 0;    // guarded by m_mutex
    std::unique_ptr<RawListener> m_raw;  // last: its handlers use the fields above
};

// Reads from `fd` until the end of a request head ("\r\n\r\n"), the peer
// closing, or `timeout_ms`; returns what was read.
std::string read_request_head(int fd, int timeout_ms = 2000);
// Writes all of `data`; false when the peer went away.
bool write_all(int fd, std::string_view data);

}  // namespace testsupport
