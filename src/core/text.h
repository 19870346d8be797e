#pragma once
// Small UTF-8 helpers shared by the modules that read outside text: Unicode
// white space, trimming, and counting or cutting by scalar values. Invalid
// bytes never fail: each one counts as one scalar and decodes as U+FFFD.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// Length of the white-space character (Unicode White_Space) at the start of
// `s`, 0 when there is none.
std::size_t space_at_start(std::string_view s);
// Length of the white-space character that ends `s`, 0 when there is none.
std::size_t space_at_end(std::string_view s);
// `s` without the Unicode white space at both ends.
std::string_view trim(std::string_view s);
// True for a Unicode White_Space scalar value.
bool is_space(char32_t c);

// One scalar value decoded at the start of `s` (which must not be empty) and
// the bytes it took; an invalid sequence gives U+FFFD and 1 byte.
struct Decoded {
    char32_t value;
    std::size_t length;
};
Decoded decode(std::string_view s);
// Appends the UTF-8 form of `c`.
void append_utf8(std::string& out, char32_t c);
// Number of scalar values (an invalid byte counts as one).
std::size_t scalar_count(std::string_view s);
// Bytes taken by the first `n` scalar values (all of `s` when it has fewer).
std::size_t prefix_bytes(std::string_view s, std::size_t n);
// Where a cut at byte `i` (at most s.size()) splits no character: `i`
// itself, else the nearest byte before or after it that is not a
// continuation byte. The byte-limited cuts of names and paths use them.
std::size_t boundary_at_or_before(std::string_view s, std::size_t i);
std::size_t boundary_at_or_after(std::string_view s, std::size_t i);
// Whole text is well-formed UTF-8 (no overlongs, no surrogates).
bool valid_utf8(std::string_view s);

// `s` with every invalid byte replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s);

// `s` with A-Z made a-z; every other byte as it is.
std::string ascii_lower(std::string_view s);
// `s` with a-z made A-Z; every other byte as it is.
std::string ascii_upper(std::string_view s);
// `s` without ASCII white space (space, \t, \n, \v, \f, \r) at both ends:
// for formats that define their blanks as these alone.
std::string_view trim_ascii_space(std::string_view s);

}  // namespace text
