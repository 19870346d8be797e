#pragma once
// Where wrapped text breaks into lines: one rule for the editor's canvas and
// the renderer, so that a text breaks on screen as in the saved picture.
// The rule is the toolkit's own word wrap (the canvas drew with it first):
// lines break at blanks (space, tab, ideographic space) and after . , ; ! ?
// and ", and a word wider than a whole line, as a run of Chinese or
// Japanese is, is cut where it overflows. Blanks ending a line are not
// counted, and the blanks after a break are skipped.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>

#include "core/text.h"

namespace render {

// One line of a text: byte offsets, `end` without its trailing blanks,
// `next` where the following line starts.
struct LineSpan {
    std::size_t begin = 0, end = 0, next = 0;
};

// Where the line starting at `from` must end, before `to` (a line feed or
// the text's end): the byte after the last character that fits in `wrap`,
// `from` itself when not even the first one does. `advance(c)` gives a
// character's width in the units of `wrap`; it is called once for each
// character looked at, in order.
template <class Advance>
std::size_t wrap_point(std::string_view text, std::size_t from, std::size_t to, float wrap, Advance&& advance) {
    float line_width = 0, word_width = 0, blank_width = 0;
    std::size_t word_end = from;
    std::optional<std::size_t> prev_word_end;
    bool inside_word = true;
    std::size_t s = from;
    while (s < to) {
        const text::Decoded d = text::decode(text.substr(s, to - s));
        const char32_t c = d.value;
        const std::size_t next = s + d.length;
        if (c == 0) break;
        if (c == '\n') {
            line_width = word_width = blank_width = 0;
            inside_word = true;
            s = next;
            continue;
        }
        if (c == '\r') {
            s = next;
            continue;
        }
        const float w = advance(c);
        if (c == ' ' || c == '\t' || c == 0x3000) {
            if (inside_word) {
                line_width += blank_width;
                blank_width = 0;
                word_end = s;
            }
            blank_width += w;
            inside_word = false;
        } else {
            word_width += w;
            if (inside_word) {
                word_end = next;
            } else {
                prev_word_end = word_end;
                line_width += word_width + blank_width;
                word_width = blank_width = 0;
            }
            inside_word = c != '.' && c != ',' && c != ';' && c != '!' && c != '?' && c != '"';
        }
        if (line_width + word_width > wrap) {
            // A word that fits no line is cut where it overflows.
            if (word_width < wrap) s = prev_word_end ? *prev_word_end : word_end;
            break;
        }
        s = next;
    }
    return s;
}

// The line of `text` starting at `from` (< text.size()), wrapped to `wrap`:
// at least one character, ended by a line feed, which it consumes, or by the
// wrap rule above.
template <class Advance>
LineSpan next_line(std::string_view text, std::size_t from, float wrap, Advance&& advance) {
    const std::size_t nl = std::min(text.find('\n', from), text.size());
    std::size_t cut = wrap_point(text, from, nl, wrap, advance);
    if (cut <= from && from < nl) cut = from + text::decode(text.substr(from, nl - from)).length;
    LineSpan l{from, cut, cut};
    if (cut >= nl) {
        l.end = nl;
        l.next = nl < text.size() ? nl + 1 : text.size();
    } else {
        std::size_t p = cut;
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
        if (p < text.size() && text[p] == '\n') ++p;
        l.next = p;
    }
    while (l.end > l.begin && (text[l.end - 1] == ' ' || text[l.end - 1] == '\t' || text[l.end - 1] == '\r')) --l.end;
    return l;
}

}  // namespace render
