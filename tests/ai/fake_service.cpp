#include "ai/fake_service.h"

#include <algorithm>
#include <thread>

namespace aitest {

std::string Seen::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return {};
}
bool Seen::has_header(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return strcasecmp(h.first.c_str(), name.c_str()) == 0; });
}

FakeService::FakeService() { install(); }
FakeService::FakeService(const testsupport::TestCertificates& tls) : m_http(tls) { install(); }

FakeService::~FakeService() {
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_cv.notify_all();
}

void FakeService::install() {
    auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    for (const char* p : {"/v1/chat/completions", "/v1/messages", "/v1/models", "/api/tags", "/other"}) {
        m_http.server().Post(p, h);
        m_http.server().Get(p, h);
    }
    // The client keeps connections open; the server waits this long for the
    // next request on one before it can stop.
    m_http.server().set_keep_alive_timeout(1);
    m_http.start();
}

void FakeService::script(Reply r) {
    std::lock_guard lock(m_mutex);
    m_script.push_back(std::move(r));
}
void FakeService::set_default(Reply r) {
    std::lock_guard lock(m_mutex);
    m_default = std::move(r);
}
void FakeService::set_responder(std::function<Reply(const std::string&)> f) {
    std::lock_guard lock(m_mutex);
    m_responder = std::move(f);
}

std::vector<Seen> FakeService::seen() const {
    std::lock_guard lock(m_mutex);
    return m_seen;
}

void FakeService::handle(const httplib::Request& req, httplib::Response& res) {
    Seen s{req.method, req.path, req.body, {}, req.remote_port};
    for (const auto& [k, v] : req.headers)
        if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT") s.headers.emplace_back(k, v);
    Reply r;
    {
        std::unique_lock lock(m_mutex);
        m_seen.push_back(std::move(s));
        if (m_responder) {
            r = m_responder(req.body);
        } else if (!m_script.empty()) {
            r = std::move(m_script.front());
            m_script.pop_front();
        } else {
            r = m_default;
        }
        if (r.silent) {
            m_cv.wait(lock, [this] { return m_ending; });
            return;
        }
    }
    if (r.hold) r.hold();
    if (r.delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(r.delay_ms));
    res.status = r.status;
    for (const auto& [k, v] : r.headers) res.set_header(k, v);
    if (r.close_mid_body) {
        auto body = std::make_shared<std::string>(std::move(r.body));
        res.set_content_provider(body->size(), r.content_type,
                                 [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                                     sink.write(body->data(), body->size() / 2);
                                     return false;
                                 });
        return;
    }
    res.set_content(r.body, r.content_type);
}

}  // namespace aitest
