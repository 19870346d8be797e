#pragma once
// A local AI service for the client's tests: cpp-httplib on 127.0.0.1
// speaking chat completions, messages, "/models" and "/api/tags". Each
// request is recorded (line, headers, body byte for byte, client port) and
// answered by the next scripted reply, or by a default reply.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/local_http.h"

namespace aitest {

struct Reply {
    Reply() = default;
    Reply(int s, std::string b, std::string type = "application/json")
        : status(s), body(std::move(b)), content_type(std::move(type)) {}

    int status = 200;
    std::string body = R"({"choices":[{"message":{"content":"ok"}}]})";
    std::string content_type = "application/json";
    int delay_ms = 0;
    bool silent = false;        // never answers (until the service ends)
    bool close_mid_body = false;  // announces the whole body, sends half, closes
    std::function<void()> hold;   // runs before the answer, outside the service's lock: a test's gate
    std::vector<std::pair<std::string, std::string>> headers;
};

struct Seen {
    std::string method, path, body;
    std::vector<std::pair<std::string, std::string>> headers;  // as received, pseudo headers dropped
    int remote_port = 0;
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const;
};

class FakeService {
public:
    FakeService();
    explicit FakeService(const testsupport::TestCertificates& tls);
    ~FakeService();

    void script(Reply r);                 // answers the next request
    void set_default(Reply r);            // answers once the script is used up
    // Replaces scripted replies by a function of the request body.
    void set_responder(std::function<Reply(const std::string& body)> f);
    std::string base(const std::string& scheme = "http", const std::string& host = "127.0.0.1") const {
        return m_http.base(scheme, host);
    }
    std::uint16_t port() const { return m_http.port(); }
    std::vector<Seen> seen() const;

private:
    void install();
    void handle(const httplib::Request& req, httplib::Response& res);

    testsupport::LocalHttp m_http;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_ending = false;
    std::deque<Reply> m_script;
    Reply m_default;
    std::function<Reply(const std::string&)> m_responder;
    std::vector<Seen> m_seen;
};

}  // namespace aitest
