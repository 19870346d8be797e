#pragma once
// What every HTTP request of the program shares, over libcurl.
//
// One exchange is one easy handle configured by `net::Exchange`: signals off
// (requests run on worker threads), only http and https (also for any
// redirect target), no redirect followed, connect and total time limits, an
// answer cap enforced on the bytes the write callback gets (decoded), and
// loopback addresses (net::is_loopback of the host libcurl reads) sent past
// any proxy from the environment, since a proxy would see keys and pictures
// in the clear. Other hosts honour http_proxy,
// https_proxy and no_proxy. Certificate checks stay on; tests trust their own
// CA through `ca_file` and pin host names with `resolve`.

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/abort.h"

namespace net {

enum class Method : std::uint8_t { Get = 0, Post = 1 };


struct Request {
    Method method = Method::Get;
    std::string url;
    std::string body;                  // sent with Post
    std::vector<std::string> headers;  // "Name: value" lines; nothing beyond libcurl's own when empty
    std::chrono::milliseconds connect_timeout{5000};
    std::chrono::milliseconds total_timeout{5000};  // the whole exchange, connecting included
    std::size_t max_body = std::size_t{1} << 20;    // answer bytes kept at most
    std::string ca_file;               // trust only this CA bundle (tests); empty: the system's
    std::vector<std::string> resolve;  // "host:port:address" pins (tests)
    CURLSH* share = nullptr;           // optional share handle, owned by the caller
    // Called when the final status line's headers are complete, before any
    // body byte; false ends the exchange there (Outcome::body_skipped), so a
    // slow or huge body of an unwanted answer is never waited for.
    std::function<bool(long status)> want_body;
    // Raised from any thread, it ends the exchange at once and closes its
    // connection (Failure::Aborted).
    std::shared_ptr<const AbortSignal> abort;
};

enum class Failure : std::uint8_t {
    None = 0,
    Timeout = 1,    // the connect or the total limit ran out
    TooLarge = 2,   // the answer grew past max_body
    Transport = 3,  // any other failure; see Outcome::error_text
    Aborted = 4,    // Request::abort was raised
    // A line of the answer's head passed libcurl's limit (CURL_MAX_HTTP_HEADER),
    // which libcurl 7 reports as running out of memory, or the whole head or a
    // trailer line passed its limit; error_text says which.
    HeaderTooLarge = 5,
};

struct Outcome {
    Failure failure = Failure::None;
    long status = 0;           // HTTP status, 0 when none arrived
    std::string body;          // the answer, whole unless a failure says otherwise
    bool body_skipped = false; // want_body declined it; not a failure
    std::string error_text;    // libcurl's description of a failure
    CURLcode code = CURLE_OK;
};

// An address as libcurl itself reads it: what a request will really reach.
// An address without a scheme is read as the easy handle reads it (http
// guessed); a scheme libcurl does not speak still parses.
struct UrlParts {
    bool ok = false;     // the address parses
    std::string scheme;  // lower-cased
    std::string host;    // "[::1]" for IPv6
    bool user = false;   // user information (a name or a password) is present
};
UrlParts parse_url(const std::string& url);

// One configured easy handle with the state its callbacks write to; the
// caller may set more options on handle() before perform(). Not copyable.
class Exchange {
public:
    explicit Exchange(Request request);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    CURL* handle() { return m_curl; }
    // Blocks for at most about total_timeout.
    Outcome perform();

private:
    static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    // The transfer in a multi handle that also waits on the abort's wake
    // handle; false (and the code untouched) when no multi handle is made.
    bool run_waking(CURLcode& code);
    // What of the answer's head or trailer passed one of libcurl's limits,
    // when that is the failure.
    std::optional<std::string> head_over_limit(CURLcode code);

    Request m_request;
    CURL* m_curl = nullptr;
    CURLcode m_url_taken = CURLE_OK;  // libcurl refuses an address longer than it allows
    curl_slist* m_headers = nullptr;
    curl_slist* m_resolve = nullptr;
    char m_error[CURL_ERROR_SIZE] = {};
    Outcome m_outcome;
    bool m_over_cap = false;
    bool m_head_done = false;  // the final answer's head has ended
    bool m_chunked = false;    // it said its body comes in chunks
    std::size_t m_head_bytes = 0;
};

// Exchange(request).perform().
Outcome perform(Request request);

}  // namespace net
