// The AI client's HTTP agent: one libcurl share handle for the whole
// process (DNS cache, connections, TLS sessions), one easy handle per
// request, configured by net::Exchange.

#include <curl/curl.h>

#include <array>
#include <mutex>

#include "ai/agent.h"
#include "ai/client_detail.h"
#include "core/text.h"
#include "net/http.h"

namespace ai {
namespace {

struct Agent {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::mutex options_mutex;
    AgentOptions options;  // guarded by options_mutex
};

void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Agent*>(user)->locks[static_cast<std::size_t>(data)].lock();
}
void unlock_cb(CURL*, curl_lock_data data, void* user) {
    static_cast<Agent*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}

// Created on first use and never destroyed: detached workers may still be
// inside a request while the process ends.
Agent& http_agent() {
    static Agent* agent = [] {
        auto* a = new Agent;
        a->share = curl_share_init();
        if (a->share) {
            curl_share_setopt(a->share, CURLSHOPT_LOCKFUNC, lock_cb);
            curl_share_setopt(a->share, CURLSHOPT_UNLOCKFUNC, unlock_cb);
            curl_share_setopt(a->share, CURLSHOPT_USERDATA, a);
            curl_share_setopt(a->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(a->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
            curl_share_setopt(a->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
        return a;
    }();
    return *agent;
}

}  // namespace

void set_agent_options(AgentOptions options) {
    Agent& a = http_agent();
    std::lock_guard lock(a.options_mutex);
    a.options = std::move(options);
}

namespace detail {

AiResult<HttpAnswer> exchange(bool post, const std::string& url, const std::vector<std::string>& headers,
                              std::string body, bool credentials,
                              StopSignal stop) {
    Agent& agent = http_agent();
    // How libcurl itself reads the address: the address rule reads typed
    // text by hand, and this second reading makes sure the two agree before
    // a secret leaves.
    const net::UrlParts p = net::parse_url(url);
    if (!p.ok) return AiError::make(AiErrorKind::BadAddress);
    if ((credentials || p.user) && !(p.scheme == "https" || is_loopback(p.host)))
        return AiError::make(credentials ? AiErrorKind::Insecure : AiErrorKind::UserInfo);

    net::Request req;
    req.method = post ? net::Method::Post : net::Method::Get;
    req.url = url;
    req.body = std::move(body);
    req.headers = headers;
    req.max_body = kMaxAnswer;
    req.share = agent.share;
    req.abort = std::move(stop);
    {
        std::lock_guard lock(agent.options_mutex);
        req.connect_timeout = agent.options.connect_timeout;
        req.total_timeout = agent.options.total_timeout;
        req.ca_file = agent.options.ca_file;
        req.resolve = agent.options.resolve;
    }
    net::Exchange ex(std::move(req));
    // Accept any encoding libcurl decodes; the cap then counts decoded bytes.
    if (ex.handle()) curl_easy_setopt(ex.handle(), CURLOPT_ACCEPT_ENCODING, "");
    net::Outcome out = ex.perform();
    switch (out.failure) {
        case net::Failure::None: break;
        case net::Failure::Timeout: return AiError::make(AiErrorKind::Timeout);
        case net::Failure::TooLarge: return AiError::make(AiErrorKind::TooLarge);
        case net::Failure::Transport: return AiError::make(AiErrorKind::Network, out.error_text);
        case net::Failure::Aborted: return AiError::make(AiErrorKind::Stopped);
        // An answer that came but cannot be taken in, not a service out of reach.
        case net::Failure::HeaderTooLarge: return AiError::make(AiErrorKind::Unreadable, out.error_text);
    }
    if (!text::valid_utf8(out.body)) return AiError::make(AiErrorKind::Network, "answer is not UTF-8");
    return HttpAnswer{static_cast<std::uint16_t>(out.status), std::move(out.body)};
}

}  // namespace detail
}  // namespace ai
