// The address rule on typed addresses, and its agreement with libcurl's own
// URL parser: whatever the rule lets a key travel to, libcurl reads as https
// or as a host of this machine (or refuses to read at all).

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstring>

#include "ai/ai.h"

namespace {

struct Case {
    const char* address;
    const char* host;
    bool loopback;
    bool allowed;
};

// The documented table, then forms that confuse URL parsers.
const Case kCases[] = {
    {"HTTPS://192.0.2.7/v1", "192.0.2.7", false, true},
    {"http://192.0.2.7/v1", "192.0.2.7", false, false},
    {"http://localhost:11434/v1", "localhost", true, true},
    {"http://LOCALHOST/v1", "localhost", true, true},
    {"http://api.localhost:8080", "api.localhost", true, true},
    {"http://127.3.2.1:1234/v1", "127.3.2.1", true, true},
    {"http://[::1]:11434/v1", "::1", true, true},
    {"http://[0:0:0:0:0:0:0:1]/", "0:0:0:0:0:0:0:1", true, true},
    {"localhost:11434/v1", "localhost", true, true},
    {"192.0.2.7/v1", "192.0.2.7", false, false},
    {"http://user@localhost:11434", "localhost", true, true},
    {"http://localhost@192.0.2.7", "192.0.2.7", false, false},
    {"http://127.0.0.01/", "127.0.0.01", false, false},
    {"http://127.1/", "127.1", false, false},
    {"http://localhost.lan/", "localhost.lan", false, false},
    {"  http://localhost/v1  ", "localhost", true, true},
    {"http://[::1", "::1", true, true},
    {"::1", "::1", true, true},
    {"", "", false, false},
    // Parser confusion.
    {"http://localhost#@192.0.2.7/v1", "localhost", true, true},
    {"http://192.0.2.7#@localhost/v1", "192.0.2.7", false, false},
    {"http://localhost?@192.0.2.7/v1", "localhost", true, true},
    {"http://192.0.2.7?@localhost/v1", "192.0.2.7", false, false},
    {"http://192.0.2.7\\@localhost/v1", "localhost", true, true},
    {"http://localhost\\@192.0.2.7/v1", "192.0.2.7", false, false},
    {"http://localhost%2f@192.0.2.7/v1", "192.0.2.7", false, false},
    {"http://192.0.2.7%2f@localhost/v1", "localhost", true, true},
    {"http://localhost./v1", "localhost.", false, false},
    {"http://0x7f.1/v1", "0x7f.1", false, false},
    {"http://[::ffff:127.0.0.1]/v1", "::ffff:127.0.0.1", false, false},
    {"http://[::1%25lo]:11434/v1", "::1%25lo", false, false},
    {"HTTP://LOCALHOST:11434/v1", "localhost", true, true},
    {"hTtPs://192.0.2.7/v1", "192.0.2.7", false, true},
    {"http://a:b@127.0.0.1:1/v1", "127.0.0.1", true, true},
    {"http://127.0.0.1:1@192.0.2.7/v1", "192.0.2.7", false, false},
    {"http://[::1]@192.0.2.7/v1", "192.0.2.7", false, false},
    {"http://127.0.0.1.example/v1", "127.0.0.1.example", false, false},
    {"http://256.0.0.1/v1", "256.0.0.1", false, false},
};

struct CurlView {
    bool parsed = false;
    std::string scheme, host;
};

CurlView curl_view(const std::string& url) {
    CurlView v;
    CURLU* u = curl_url();
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* p = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &p, 0) == CURLUE_OK) v.scheme = p;
        curl_free(p);
        p = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &p, 0) == CURLUE_OK) v.host = p;
        curl_free(p);
        v.parsed = true;
    }
    curl_url_cleanup(u);
    for (char& c : v.scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
    return v;
}

// Independent of the rule under test: a numeric address in 127/8 or ::1, or
// a name libcurl answers itself with a loopback address.
bool curl_host_is_loopback(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    in_addr a4{};
    if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6{};
    if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) return std::memcmp(&a6, &in6addr_loopback, sizeof a6) == 0;
    for (char& c : host) c = char(std::tolower(static_cast<unsigned char>(c)));
    return host == "localhost" || (host.size() > 10 && host.ends_with(".localhost"));
}

}  // namespace

TEST(AddressRule, HostLoopbackAndKeyTable) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(ai::url_host(c.address), c.host);
        EXPECT_EQ(ai::is_loopback(c.address), c.loopback);
        EXPECT_EQ(ai::is_allowed_url(c.address), c.allowed);
    }
}

TEST(AddressRule, AgreesWithLibcurlWheneverItLetsAKeyGo) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.address);
        // As the client builds it: normalised address plus an endpoint path.
        std::string url = c.address;
        while (!url.empty() && (url.back() == ' ' || url.back() == '/')) url.pop_back();
        url.erase(0, url.find_first_not_of(' '));
        url += "/chat/completions";
        const CurlView v = curl_view(url);
        if (!v.parsed) continue;  // libcurl refuses it: no traffic at all
        if (ai::is_loopback(c.address)) {
            EXPECT_TRUE(curl_host_is_loopback(v.host)) << v.host;
        }
        if (ai::is_allowed_url(c.address)) {
            EXPECT_TRUE(v.scheme == "https" || curl_host_is_loopback(v.host)) << v.scheme << " " << v.host;
        }
    }
}

TEST(AddressRule, UserInformationIsSeenInTheAuthorityOnly) {
    EXPECT_TRUE(ai::has_user_info("http://user:secret@192.168.1.20/v1"));
    EXPECT_TRUE(ai::has_user_info("user@localhost:11434"));
    EXPECT_FALSE(ai::has_user_info("http://localhost/v1?u=a@b"));
    EXPECT_FALSE(ai::has_user_info("http://localhost/v1#a@b"));
    EXPECT_FALSE(ai::has_user_info("http://localhost/a@b"));
}
