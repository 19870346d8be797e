// Display form by GNU FriBidi: the bidi algorithm, Arabic joining and
// shaping to presentation forms (with the lam-alef ligatures) and mirroring.

#include "render/display_form.h"

#include <fribidi.h>

#include <algorithm>

#include "core/text.h"
#include "i18n/i18n.h"

namespace render {

namespace {

thread_local std::uint64_t t_bidi_code_points = 0;

bool rtl_code_point(char32_t c) {
    return (c >= 0x0590 && c <= 0x08FF)     // Hebrew, Arabic, Syriac, Thaana, N'Ko, Samaritan...
           || (c >= 0xFB1D && c <= 0xFDFF)  // Hebrew and Arabic presentation forms A
           || (c >= 0xFE70 && c <= 0xFEFC)  // Arabic presentation forms B
           || (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF) || c == 0x200F || c == 0x202B ||
           c == 0x202E || c == 0x2067;
}

// The marks that only steer the order (LRM, RLM, ALM, embeddings,
// overrides, isolates): they have no glyph and are never drawn.
bool bidi_mark(char32_t c) {
    return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

bool has_rtl(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0xC2) {  // ASCII (and stray continuation bytes): never right to left
            ++i;
            continue;
        }
        const text::Decoded d = text::decode(s.substr(i));
        if (rtl_code_point(d.value) || bidi_mark(d.value)) return true;
        i += d.length;
    }
    return false;
}

namespace {

DisplayLine as_it_stands(std::string_view line) {
    DisplayLine out;
    out.text.assign(line);
    out.logical_at.resize(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) out.logical_at[i] = static_cast<std::uint32_t>(i);
    return out;
}

// The base direction of a line whose first strong character decides it.
Direction first_strong(std::string_view line) {
    std::vector<FriBidiChar> chars;
    for (std::size_t i = 0; i < line.size();) {
        const text::Decoded d = text::decode(line.substr(i));
        chars.push_back(d.value);
        i += d.length;
    }
    t_bidi_code_points += chars.size();
    std::vector<FriBidiCharType> types(chars.size());
    fribidi_get_bidi_types(chars.data(), static_cast<FriBidiStrIndex>(chars.size()), types.data());
    const FriBidiParType dir = fribidi_get_par_direction(types.data(), static_cast<FriBidiStrIndex>(types.size()));
    return FRIBIDI_IS_RTL(dir) ? Direction::RightToLeft : Direction::LeftToRight;
}

}  // namespace

DisplayLine display_line(std::string_view line, Direction base) {
    if (!has_rtl(line) && base != Direction::RightToLeft) return as_it_stands(line);
    std::vector<FriBidiChar> chars;
    std::vector<std::uint32_t> start;  // byte offset of each code point
    for (std::size_t i = 0; i < line.size();) {
        const text::Decoded d = text::decode(line.substr(i));
        chars.push_back(d.value);
        start.push_back(static_cast<std::uint32_t>(i));
        i += d.length;
    }
    const auto n = static_cast<FriBidiStrIndex>(chars.size());
    t_bidi_code_points += chars.size();
    const std::vector<FriBidiChar> logical = chars;
    std::vector<FriBidiCharType> types(chars.size());
    std::vector<FriBidiBracketType> brackets(chars.size());
    std::vector<FriBidiLevel> levels(chars.size());
    std::vector<FriBidiArabicProp> joining(chars.size());
    std::vector<FriBidiStrIndex> to_logical(chars.size());
    fribidi_get_bidi_types(chars.data(), n, types.data());
    fribidi_get_bracket_types(chars.data(), n, types.data(), brackets.data());
    FriBidiParType dir = base == Direction::RightToLeft   ? FRIBIDI_PAR_RTL
                         : base == Direction::LeftToRight ? FRIBIDI_PAR_LTR
                                                          : FRIBIDI_PAR_ON;
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &dir, levels.data()) == 0)
        return as_it_stands(line);  // the library failed (out of memory): draw as typed
    fribidi_get_joining_types(chars.data(), n, joining.data());
    fribidi_join_arabic(types.data(), n, levels.data(), joining.data());
    // Marks stay before their letter in a reversed run: the painters place
    // a mark from the pen onwards, over the glyph that follows it on screen,
    // which after the reversal is its own letter.
    const FriBidiFlags flags = (FRIBIDI_FLAGS_DEFAULT | FRIBIDI_FLAGS_ARABIC) & ~FRIBIDI_FLAG_REORDER_NSM;
    fribidi_shape(flags, levels.data(), n, joining.data(), chars.data());
    for (FriBidiStrIndex i = 0; i < n; ++i) to_logical[i] = i;
    if (fribidi_reorder_line(flags, types.data(), n, 0, dir, levels.data(), chars.data(), to_logical.data()) == 0)
        return as_it_stands(line);
    DisplayLine out;
    out.right_to_left = FRIBIDI_IS_RTL(dir);
    out.text.reserve(line.size());
    out.logical_at.reserve(line.size());
    for (FriBidiStrIndex v = 0; v < n; ++v) {
        // A ligature's second letter is left as a zero-width filler: drop it.
        if (chars[v] == 0xFEFF && logical[to_logical[v]] != 0xFEFF) continue;
        if (bidi_mark(logical[to_logical[v]])) continue;
        const std::size_t before = out.text.size();
        text::append_utf8(out.text, chars[v]);
        out.logical_at.insert(out.logical_at.end(), out.text.size() - before, start[to_logical[v]]);
    }
    return out;
}

Direction row_direction(std::string_view paragraph) {
    return has_rtl(paragraph) ? first_strong(paragraph) : Direction::Auto;
}

std::string DisplayRows::row(std::size_t begin, std::size_t end) {
    end = std::min(end, m_text.size());
    begin = std::min(begin, end);
    if (begin < m_from || end > m_to) {
        const std::size_t before = begin == 0 ? std::string_view::npos : m_text.rfind('\n', begin - 1);
        m_from = before == std::string_view::npos ? 0 : before + 1;
        m_to = std::min(m_text.find('\n', end), m_text.size());
        const std::string_view paragraph = m_text.substr(m_from, m_to - m_from);
        m_direction = m_base == Direction::Auto ? row_direction(paragraph)
                      : has_rtl(paragraph)      ? m_base
                                                : Direction::Auto;
    }
    const std::string_view row = m_text.substr(begin, end - begin);
    if (m_direction == Direction::Auto) return std::string(row);
    return display_line(row, m_direction).text;
}

std::string display_row(std::string_view text, std::size_t begin, std::size_t end, Direction base) {
    return DisplayRows(text, base).row(begin, end);
}

std::uint64_t bidi_code_points() { return t_bidi_code_points; }

std::string display_form(std::string_view s, Direction base) {
    if (!has_rtl(s)) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (std::size_t from = 0;;) {
        const std::size_t nl = s.find('\n', from);
        out += display_line(s.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from), base).text;
        if (nl == std::string_view::npos) break;
        out += '\n';
        from = nl + 1;
    }
    return out;
}

Direction line_direction(std::string_view line) { return first_strong(line); }

Direction screen_direction(std::string_view text) {
    if (!i18n::is_catalog_text(text)) return Direction::Auto;
    return i18n::right_to_left(i18n::current_language()) ? Direction::RightToLeft : Direction::LeftToRight;
}

std::string screen_form(std::string_view text) {
    if (!has_rtl(text)) return std::string(text);
    return display_form(text, screen_direction(text));
}

std::size_t screen_epoch() { return i18n::current_language(); }

}  // namespace render
