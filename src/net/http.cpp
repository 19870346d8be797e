#include "net/http.h"

#include <mutex>
#include <optional>

#include "core/text.h"
#include "net/address.h"

namespace net {
namespace {

// The host is pinned to a loopback address by one of the resolve entries.
bool pinned_to_loopback(std::string_view host, const std::vector<std::string>& resolve) {
    for (std::string_view entry : resolve) {
        if (!entry.empty() && (entry.front() == '+' || entry.front() == '-')) entry.remove_prefix(1);
        std::size_t c1 = entry.find(':');
        std::size_t c2 = c1 == std::string_view::npos ? c1 : entry.find(':', c1 + 1);
        if (c2 == std::string_view::npos || text::ascii_lower(entry.substr(0, c1)) != text::ascii_lower(host)) continue;
        std::string_view addresses = entry.substr(c2 + 1);
        bool all_loopback = !addresses.empty();
        while (!addresses.empty()) {
            std::size_t comma = addresses.find(',');
            if (!is_loopback(addresses.substr(0, comma))) all_loopback = false;
            if (comma == std::string_view::npos) break;
            addresses.remove_prefix(comma + 1);
        }
        if (all_loopback) return true;
    }
    return false;
}

void global_init_once() {
    // Not safe to race with other threads on older libcurl; every handle of
    // the program is made here, so one guarded call covers them all.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

UrlParts parse_url(const std::string& url) {
    UrlParts p;
    CURLU* u = curl_url();
    if (!u) return p;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        auto get = [&](CURLUPart what) -> std::optional<std::string> {
            char* part = nullptr;
            std::optional<std::string> out;
            if (curl_url_get(u, what, &part, 0) == CURLUE_OK && part) out = part;
            curl_free(part);
            return out;
        };
        p.scheme = text::ascii_lower(get(CURLUPART_SCHEME).value_or(""));
        p.host = get(CURLUPART_HOST).value_or("");
        p.user = get(CURLUPART_USER) || get(CURLUPART_PASSWORD);
        p.ok = true;
    }
    curl_url_cleanup(u);
    return p;
}

Exchange::Exchange(Request request) : m_request(std::move(request)) {
    global_init_once();
    m_curl = curl_easy_init();
    if (!m_curl) return;
    CURL* c = m_curl;
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    m_url_taken = curl_easy_setopt(c, CURLOPT_URL, m_request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_request.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(m_request.total_timeout.count()));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, m_error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Exchange::on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    if (m_request.method == Method::Post) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, m_request.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_request.body.size()));
        // A large body would otherwise wait a second for "100 Continue".
        m_headers = curl_slist_append(m_headers, "Expect:");
    }
    for (const std::string& h : m_request.headers) m_headers = curl_slist_append(m_headers, h.c_str());
    if (m_headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, m_headers);
    for (const std::string& r : m_request.resolve) m_resolve = curl_slist_append(m_resolve, r.c_str());
    if (m_resolve) curl_easy_setopt(c, CURLOPT_RESOLVE, m_resolve);
    if (!m_request.ca_file.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, m_request.ca_file.c_str());
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    const std::string host = parse_url(m_request.url).host;
    if (is_loopback(host) || pinned_to_loopback(host, m_request.resolve)) {
        // An empty proxy overrides the environment's.
        curl_easy_setopt(c, CURLOPT_PROXY, "");
    }
    if (m_request.share) curl_easy_setopt(c, CURLOPT_SHARE, m_request.share);
    if (m_request.abort) {
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Exchange::on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }
}

Exchange::~Exchange() {
    if (m_curl) curl_easy_cleanup(m_curl);
    curl_slist_free_all(m_headers);
    curl_slist_free_all(m_resolve);
}

std::size_t Exchange::on_write(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Exchange*>(self_ptr);
    std::size_t n = size * count;
    if (n > self->m_request.max_body - self->m_outcome.body.size()) {
        self->m_over_cap = true;
        return CURL_WRITEFUNC_ERROR;
    }
    self->m_outcome.body.append(data, n);
    return n;
}

std::size_t Exchange::on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Exchange*>(self_ptr);
    std::size_t n = size * count;
    std::string_view line(data, n);
    if (!self->m_head_done) {
        self->m_head_bytes += n;
        // Chunked answers alone carry a trailer after their body.
        if (text::ascii_lower(line.substr(0, 18)) == "transfer-encoding:" &&
            text::ascii_lower(line).find("chunked") != std::string::npos)
            self->m_chunked = true;
    }
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(self->m_curl, CURLINFO_RESPONSE_CODE, &status);
        // Interim 1xx answers end their headers too; only the final one counts.
        if (status >= 200) self->m_head_done = true;
        if (status >= 200 && self->m_request.want_body && !self->m_request.want_body(status)) {
            self->m_outcome.body_skipped = true;
            return 0;
        }
    }
    return n;
}

int Exchange::on_progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Exchange*>(self_ptr)->m_request.abort->raised() ? 1 : 0;
}

bool Exchange::run_waking(CURLcode& code) {
    CURLM* multi = curl_multi_init();
    if (!multi) return false;
    if (curl_multi_add_handle(multi, m_curl) != CURLM_OK) {
        curl_multi_cleanup(multi);
        return false;
    }
    curl_waitfd wake{m_request.abort->wake_handle(), CURL_WAIT_POLLIN, 0};
    code = CURLE_OK;
    for (;;) {
        int running = 0;
        if (const CURLMcode m = curl_multi_perform(multi, &running); m != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            m_outcome.error_text = curl_multi_strerror(m);
            break;
        }
        if (!running) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == m_curl) code = msg->data.result;
            break;
        }
        if (m_request.abort->raised()) {
            // Taken out mid-way, the transfer's connection is closed, not kept.
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (const CURLMcode m = curl_multi_poll(multi, wake.fd >= 0 ? &wake : nullptr, wake.fd >= 0 ? 1 : 0, 1000, nullptr);
            m != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            m_outcome.error_text = curl_multi_strerror(m);
            break;
        }
    }
    curl_multi_remove_handle(multi, m_curl);
    curl_multi_cleanup(multi);
    return true;
}

// libcurl's limit on the whole head of an answer, which it does not publish;
// it refuses a head past it with a receive error.
constexpr std::size_t k_curl_max_head = 300 * 1024;

// libcurl 7 refuses a head line longer than its limit with the code of
// running out of memory, later versions with CURLE_TOO_LARGE; a head past
// its total, or a trailer line past its limit, with a receive error (the
// latter worded as running out of memory). Read as such only while an
// answer's head (or its trailer) was coming in: a failure before any of the
// answer arrived, or in its body, is what its code says.
std::optional<std::string> Exchange::head_over_limit(CURLcode code) {
    bool limit_code = code == CURLE_OUT_OF_MEMORY;
#if LIBCURL_VERSION_NUM >= 0x080600
    limit_code = limit_code || code == CURLE_TOO_LARGE;
#endif
    if (m_head_done) {
        // Only the trailer of a chunked answer is read after its head.
        const bool trailer = code == CURLE_RECV_ERROR && m_chunked &&
                             std::string_view(m_error).starts_with(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
        if (trailer) return "a trailer line of the answer is longer than the HTTP library takes";
        return std::nullopt;
    }
    curl_off_t first_byte = 0;
    if (curl_easy_getinfo(m_curl, CURLINFO_STARTTRANSFER_TIME_T, &first_byte) != CURLE_OK || first_byte <= 0)
        return std::nullopt;
    if (limit_code)
        return "a header line of the answer is longer than " + std::to_string(CURL_MAX_HTTP_HEADER) + " bytes";
    // The line that passed the total is not handed over; no line is longer
    // than CURL_MAX_HTTP_HEADER.
    if (code == CURLE_RECV_ERROR && m_head_bytes + CURL_MAX_HTTP_HEADER > k_curl_max_head)
        return "the answer's head is larger than " + std::to_string(k_curl_max_head) + " bytes";
    return std::nullopt;
}

Outcome Exchange::perform() {
    m_outcome = Outcome{};
    m_over_cap = false;
    m_head_done = false;
    m_chunked = false;
    m_head_bytes = 0;
    m_error[0] = '\0';
    if (!m_curl) {
        m_outcome.failure = Failure::Transport;
        m_outcome.code = CURLE_FAILED_INIT;
        m_outcome.error_text = curl_easy_strerror(CURLE_FAILED_INIT);
        return std::move(m_outcome);
    }
    if (m_request.abort && m_request.abort->raised()) {
        m_outcome.failure = Failure::Aborted;
        m_outcome.code = CURLE_ABORTED_BY_CALLBACK;
        m_outcome.error_text = curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK);
        return std::move(m_outcome);
    }
    if (m_url_taken != CURLE_OK) {
        // Sent anyway, it would only fail with "No URL set".
        m_outcome.failure = Failure::Transport;
        m_outcome.code = CURLE_URL_MALFORMAT;
        m_outcome.error_text = "address not taken (" + std::to_string(m_request.url.size()) + " bytes long)";
        return std::move(m_outcome);
    }
    CURLcode code = CURLE_OK;
    if (!m_request.abort || !run_waking(code)) code = curl_easy_perform(m_curl);
    curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &m_outcome.status);
    m_outcome.code = code;
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && m_outcome.body_skipped)) {
        return std::move(m_outcome);
    }
    if (m_outcome.error_text.empty()) m_outcome.error_text = m_error[0] ? m_error : curl_easy_strerror(code);
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        m_outcome.failure = Failure::Aborted;
    } else if (m_over_cap) {
        m_outcome.failure = Failure::TooLarge;
        m_outcome.error_text = "answer larger than " + std::to_string(m_request.max_body) + " bytes";
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        m_outcome.failure = Failure::Timeout;
    } else if (auto passed = head_over_limit(code)) {
        m_outcome.failure = Failure::HeaderTooLarge;
        m_outcome.error_text = std::move(*passed);
    } else {
        m_outcome.failure = Failure::Transport;
    }
    return std::move(m_outcome);
}

Outcome perform(Request request) {
    Exchange exchange(std::move(request));
    return exchange.perform();
}

}  // namespace net
