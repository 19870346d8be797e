// Reading typed addresses and the loopback rule.

#include "net/address.h"

#include <arpa/inet.h>

#include <cstring>
#include <optional>

#include "core/text.h"

namespace net {
namespace {

// What follows "://" (the whole text when there is none), trimmed.
std::string_view after_scheme(std::string_view address) {
    std::string_view s = text::trim(address);
    if (const auto p = s.find("://"); p != std::string_view::npos) s.remove_prefix(p + 3);
    return s;
}

// Without a separator find_first_of gives npos, and substr keeps the whole rest.
std::string_view authority(std::string_view address) {
    const std::string_view s = after_scheme(address);
    return s.substr(0, s.find_first_of("/?#"));
}

// The copy gives inet_pton the terminated string it needs; the length bound keeps overlong text
// from being copied.
bool is_ipv6(std::string_view s, in6_addr* out = nullptr) {
    if (s.empty() || s.size() >= INET6_ADDRSTRLEN + 8) return false;
    const std::string z(s);
    in6_addr a{};
    if (inet_pton(AF_INET6, z.c_str(), &a) != 1) return false;
    if (out) *out = a;
    return true;
}

// Four decimal numbers 0-255 without leading zeros; the first one, or none.
std::optional<int> strict_ipv4_first(std::string_view s) {
    int first = -1;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (s.empty() || s[0] != '.') return std::nullopt;
            s.remove_prefix(1);
        }
        std::size_t n = 0;
        int v = 0;
        while (n < s.size() && n < 4 && s[n] >= '0' && s[n] <= '9') v = v * 10 + (s[n++] - '0');
        // Up to four digits are read so that "1270" is refused here as too long. "0" passes, "01"
        // does not.
        if (n == 0 || n > 3 || v > 255 || (n > 1 && s[0] == '0')) return std::nullopt;
        if (part == 0) first = v;
        s.remove_prefix(n);
    }
    if (!s.empty()) return std::nullopt;
    return first;
}

}  // namespace

std::string url_host(std::string_view address) {
    std::string_view a = authority(address);
    // The last "@" ends the user information: "a@b@host" gives "host".
    if (const auto at = a.rfind('@'); at != std::string_view::npos) a.remove_prefix(at + 1);
    std::string_view host;
    if (!a.empty() && a[0] == '[') {
        a.remove_prefix(1);
        // With no "]" the rest is taken whole, so "[::1" gives "::1".
        host = a.substr(0, a.find(']'));
    } else if (is_ipv6(a)) {
        // Tested before the cut at ":", which would leave a bare "::1" with an empty host.
        host = a;
    } else {
        host = a.substr(0, a.find(':'));
    }
    return text::ascii_lower(host);
}

bool has_user_info(std::string_view address) { return authority(address).find('@') != std::string_view::npos; }

bool is_loopback(std::string_view address) {
    const std::string h = url_host(address);
    if (h == "localhost") return true;
    if (h.size() >= 10 && h.ends_with(".localhost")) return true;
    if (h.size() <= 15) {
        if (const auto first = strict_ipv4_first(h)) return *first == 127;
    }
    in6_addr a{};
    return is_ipv6(h, &a) && std::memcmp(&a, &in6addr_loopback, sizeof a) == 0;
}

}  // namespace net
