// Display form by GNU FriBidi: the bidi algorithm, Arabic joining and
// shaping to presentation forms (with the lam-alef ligatures) and mirroring.

#include "render/display_form.h"

#include <fribidi.h>

#include "core/text.h"

namespace render {

namespace {

bool rtl_code_point(char32_t c) {
    return (c >= 0x0590 && c <= 0x08FF)     // Hebrew, Arabic, Syriac, Thaana, N'Ko, Samaritan...
           || (c >= 0xFB1D && c <= 0xFDFF)  // Hebrew and Arabic presentation forms A
           || (c >= 0xFE70 && c <= 0xFEFC)  // Arabic presentation forms B
           || (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF) || c == 0x200F || c == 0x202B ||
           c == 0x202E || c == 0x2067;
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
        if (rtl_code_point(d.value)) return true;
        i += d.length;
    }
    return false;
}

DisplayLine display_line(std::string_view line) {
    DisplayLine out;
    if (!has_rtl(line)) {
        out.text.assign(line);
        out.logical_at.resize(line.size());
        for (std::size_t i = 0; i < line.size(); ++i) out.logical_at[i] = static_cast<std::uint32_t>(i);
        return out;
    }
    std::vector<FriBidiChar> logical;
    std::vector<std::uint32_t> start;  // byte offset of each code point
    for (std::size_t i = 0; i < line.size();) {
        const text::Decoded d = text::decode(line.substr(i));
        logical.push_back(d.value);
        start.push_back(static_cast<std::uint32_t>(i));
        i += d.length;
    }
    const auto n = static_cast<FriBidiStrIndex>(logical.size());
    std::vector<FriBidiChar> visual(logical.size());
    std::vector<FriBidiStrIndex> to_logical(logical.size());
    FriBidiParType base = FRIBIDI_PAR_ON;
    if (fribidi_log2vis(logical.data(), n, &base, visual.data(), nullptr, to_logical.data(), nullptr) == 0) {
        out.text.assign(line);  // the library failed (out of memory): draw as typed
        out.logical_at.resize(line.size());
        for (std::size_t i = 0; i < line.size(); ++i) out.logical_at[i] = static_cast<std::uint32_t>(i);
        return out;
    }
    out.right_to_left = FRIBIDI_IS_RTL(base);
    out.text.reserve(line.size());
    out.logical_at.reserve(line.size());
    for (FriBidiStrIndex v = 0; v < n; ++v) {
        // A ligature's second letter is left as a zero-width filler: drop it.
        if (visual[v] == 0xFEFF && logical[to_logical[v]] != 0xFEFF) continue;
        const std::size_t before = out.text.size();
        text::append_utf8(out.text, visual[v]);
        out.logical_at.insert(out.logical_at.end(), out.text.size() - before, start[to_logical[v]]);
    }
    return out;
}

std::string display_form(std::string_view s) {
    if (!has_rtl(s)) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (std::size_t from = 0;;) {
        const std::size_t nl = s.find('\n', from);
        out += display_line(s.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from)).text;
        if (nl == std::string_view::npos) break;
        out += '\n';
        from = nl + 1;
    }
    return out;
}

}  // namespace render
