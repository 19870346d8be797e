/*
 * Walks, counts, trims and checks UTF-8 through one decoder, decode, which takes at least one byte
 * per call, so a loop over broken text still ends. A bad byte gives U+FFFD with length 1, while a
 * real U+FFFD in the text has length 3; callers test both fields to tell them apart. Nothing here
 * keeps state, and the trimming functions return views into the caller's bytes, which must outlive
 * the result.
 */
#include "core/text.h"

#include <cstring>

namespace text {

Decoded decode(std::string_view s) {
    // Indexed by the number of continuation bytes: the smallest value that needs that many. C0 80
    // would decode to 0, below 0x80, and is refused.
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    const auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) return {c, 1};
    // n counts the continuation bytes the lead byte announces; 0 marks a stray continuation byte
    // or a lead of F8 and above.
    const std::size_t n = (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 0;
    if (n == 0 || s.size() <= n) return {0xFFFD, 1};
    // The mask keeps the lead's payload: 0x1F, 0x0F or 0x07. For E2 82 AC, cp goes 0x2, 0x82,
    // 0x20AC.
    char32_t cp = c & (0x3F >> n);
    for (std::size_t k = 1; k <= n; ++k) {
        const auto cc = static_cast<unsigned char>(s[k]);
        if ((cc & 0xC0) != 0x80) return {0xFFFD, 1};
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
    return {cp, n + 1};
}

bool is_space(char32_t c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0d) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::size_t space_at_start(std::string_view s) {
    if (s.empty()) return 0;
    const Decoded d = decode(s);
    if (d.value == 0xFFFD && d.length == 1) return 0;
    return is_space(d.value) ? d.length : 0;
}

std::size_t space_at_end(std::string_view s) {
    // A white-space character is 1 to 3 bytes long.
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        const std::string_view tail = s.substr(s.size() - n);
        // The character must fill the whole tail. For U+3000 (E3 80 80), the tails of one and two
        // bytes start inside it and give 0; the third gives 3.
        if (space_at_start(tail) == n) return n;
    }
    return 0;
}

std::string_view trim(std::string_view s) {
    while (std::size_t n = space_at_start(s)) s.remove_prefix(n);
    while (std::size_t n = space_at_end(s)) s.remove_suffix(n);
    return s;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

std::size_t scalar_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) i += decode(s.substr(i)).length;
    return n;
}

std::size_t prefix_bytes(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < s.size(); ++k) i += decode(s.substr(i)).length;
    return i;
}

namespace {
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

// With E2 82 AC, a cut at 2 moves back to 0 here and on to 3 in boundary_at_or_after.
std::size_t boundary_at_or_before(std::string_view s, std::size_t i) {
    while (i > 0 && i < s.size() && is_continuation(s[i])) --i;
    return i;
}

std::size_t boundary_at_or_after(std::string_view s, std::size_t i) {
    while (i < s.size() && is_continuation(s[i])) ++i;
    return i;
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        // Runs of ASCII, the common case of long answers, eight bytes at a time.
        while (i + 8 <= s.size()) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            // A set top bit in one of the eight bytes means non-ASCII; byte order does not matter.
            if (w & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= s.size()) break;
        // Steps over ASCII ahead of the byte that stopped the fast loop, or in a tail under eight
        // bytes.
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const Decoded d = decode(s.substr(i));
        if (d.value == 0xFFFD && d.length == 1) return false;
        i += d.length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view s) {
    if (valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 16);
    for (std::size_t i = 0; i < s.size();) {
        const Decoded d = decode(s.substr(i));
        // A replaced byte grows from one to three, so the 16 spare bytes cover eight of them
        // before the string reallocates.
        if (d.value == 0xFFFD && d.length == 1) out += "\uFFFD";
        else out.append(s.substr(i, d.length));
        i += d.length;
    }
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

std::string_view trim_ascii_space(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\n\v\f\r");
    // All blanks, or empty: leaving here ensures the search from the end finds a character.
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\n\v\f\r") - b + 1);
}

}  // namespace text
