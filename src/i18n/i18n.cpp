// Catalog parsing, the per-language slots and the lookups.
#include "i18n/i18n.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <unordered_set>

#include "resources/resources.h"

namespace i18n {
namespace {

// ---- UTF-8 and white space

// Decodes the code point at s[i]; 0xFFFFFFFF and length 1 for a bad sequence.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    len = 1;
    if (n == 0 || i + n > s.size()) return 0xFFFFFFFFu;
    std::uint32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0xFFFFFFFFu;
        cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr std::uint32_t min_for_len[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFFFFFFu;
    len = n;
    return cp;
}

bool is_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0, len = 0; i < s.size(); i += len)
        if (decode_at(s, i, len) == 0xFFFFFFFFu) return false;
    return true;
}

std::string unescape(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size() && (v[i + 1] == 'n' || v[i + 1] == '\\')) {
            out += v[i + 1] == 'n' ? '\n' : '\\';
            ++i;
        } else {
            out += v[i];
        }
    }
    return out;
}

// ---- Process-wide state. Never destroyed: detached workers may look texts
// up while the process ends.

struct TransparentHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct State {
    std::array<std::atomic<const Catalog*>, LANGUAGE_COUNT> slots{};
    std::array<std::mutex, LANGUAGE_COUNT> fill_locks;
    std::mutex missing_lock;
    std::unordered_set<std::string, TransparentHash, std::equal_to<>> missing;  // node-based: stable
};

State& state() {
    static State* s = new State;
    return *s;
}

std::atomic<std::uint8_t> g_language{0};

// Later entries of a key replace earlier ones.
Catalog to_catalog(CatalogScan& scan) {
    Catalog c;
    c.reserve(scan.entries.size());
    for (auto& e : scan.entries) c[e.key] = std::move(e.value);
    return c;
}

const Catalog& slot(std::size_t index) {
    State& st = state();
    if (const Catalog* c = st.slots[index].load(std::memory_order_acquire)) return *c;
    std::lock_guard lock(st.fill_locks[index]);
    if (const Catalog* c = st.slots[index].load(std::memory_order_acquire)) return *c;
    std::string_view text = catalog_text(index);
    auto code = LANGUAGES[index].code;
    if (text.empty())
        std::fprintf(stderr, "orvanta: no built-in catalog for %.*s\n", int(code.size()), code.data());
    CatalogScan scan = scan_catalog(text);
    for (const auto& p : scan.problems)
        std::fprintf(stderr, "orvanta: catalog %.*s.txt line %zu: %s\n", int(code.size()), code.data(), p.line,
                     p.what.c_str());
    auto* c = new Catalog(to_catalog(scan));
    st.slots[index].store(c, std::memory_order_release);
    return *c;
}

}  // namespace

std::string_view trim_space(std::string_view s) {
    std::size_t b = 0, len = 0;
    while (b < s.size() && is_white_space(decode_at(s, b, len))) b += len;
    std::size_t e = s.size();
    while (e > b) {
        std::size_t start = e - 1;
        while (start > b && e - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::uint32_t cp = decode_at(s, start, len);
        if (start + len != e || !is_white_space(cp)) break;
        e = start;
    }
    return s.substr(b, e - b);
}

CatalogScan scan_catalog(std::string_view text) {
    CatalogScan scan;
    std::unordered_map<std::string_view, std::size_t> first_line;
    std::size_t line_no = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t nl = text.find('\n', pos);
        std::string_view raw = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        ++line_no;
        std::string_view line = trim_space(raw);
        if (!valid_utf8(raw)) scan.problems.push_back({line_no, "not valid UTF-8"});
        if (line.empty()) continue;
        if (line.front() == '#') {
            scan.comment_before.push_back(scan.entries.size());
            continue;
        }
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            scan.problems.push_back({line_no, "no \"=\", line ignored"});
            continue;
        }
        std::string_view key = trim_space(line.substr(0, eq));
        if (key.empty()) scan.problems.push_back({line_no, "empty key"});
        auto [it, fresh] = first_line.emplace(key, line_no);
        if (!fresh)
            scan.problems.push_back(
                {line_no, "key \"" + std::string(key) + "\" repeats line " + std::to_string(it->second)});
        scan.entries.push_back({key, unescape(trim_space(line.substr(eq + 1))), line_no});
    }
    return scan;
}

Catalog parse_catalog(std::string_view text) {
    CatalogScan scan = scan_catalog(text);
    return to_catalog(scan);
}

std::string_view catalog_text(std::size_t index) {
    if (index >= LANGUAGE_COUNT) return {};
    std::string name = "i18n/";
    name += LANGUAGES[index].code;
    name += ".txt";
    auto bytes = resources::find(name);
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void install_catalog(std::size_t index, std::string_view text) {
    if (index >= LANGUAGE_COUNT) return;
    State& st = state();
    std::lock_guard lock(st.fill_locks[index]);
    // The old catalog is kept: references handed out by tr stay valid.
    st.slots[index].store(new Catalog(parse_catalog(text)), std::memory_order_release);
}

std::size_t current_language() {
    std::size_t i = g_language.load(std::memory_order_relaxed);
    return i < LANGUAGE_COUNT ? i : 0;
}

void set_current_language(std::size_t index) {
    g_language.store(static_cast<std::uint8_t>(index < 255 ? index : 255), std::memory_order_relaxed);
}

std::size_t language_index(std::string_view code) {
    code = trim_space(code);
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < LANGUAGE_COUNT; ++i) {
        auto row = LANGUAGES[i].code;
        if (row.size() != code.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < row.size() && same; ++k) same = lower(row[k]) == lower(code[k]);
        if (same) return i;
    }
    return 0;
}

const std::string& tr(std::string_view key) {
    std::size_t lang = current_language();
    if (lang != 0) {
        const Catalog& c = slot(lang);
        if (auto it = c.find(key); it != c.end()) return it->second;
    }
    const Catalog& en = slot(0);
    if (auto it = en.find(key); it != en.end()) return it->second;
    State& st = state();
    std::lock_guard lock(st.missing_lock);
    auto it = st.missing.find(key);
    if (it == st.missing.end()) it = st.missing.emplace(key).first;
    return *it;
}

std::string fill_markers(std::string_view tmpl, std::span<const std::string_view> args) {
    std::string out;
    out.reserve(tmpl.size());
    std::size_t pos = 0;
    while (true) {
        std::size_t open = tmpl.find('{', pos);
        if (open == std::string_view::npos) {
            out.append(tmpl.substr(pos));
            return out;
        }
        out.append(tmpl.substr(pos, open - pos));
        std::size_t close = tmpl.find('}', open + 1);
        bool valid = false;
        std::uint64_t n = 0;
        if (close != std::string_view::npos) {
            std::string_view m = tmpl.substr(open + 1, close - open - 1);
            if (!m.empty() && m.front() == '+') m.remove_prefix(1);
            valid = !m.empty();
            for (char ch : m) {
                if (ch < '0' || ch > '9' || n > (UINT64_MAX - std::uint64_t(ch - '0')) / 10) {
                    valid = false;
                    break;
                }
                n = n * 10 + std::uint64_t(ch - '0');
            }
            valid = valid && n < args.size();
        }
        if (valid) {
            out.append(args[n]);
            pos = close + 1;
        } else {
            out += '{';
            pos = open + 1;
        }
    }
}

std::string tr_args(std::string_view key, std::initializer_list<std::string_view> args) {
    return fill_markers(tr(key), std::span<const std::string_view>(args.begin(), args.size()));
}

}  // namespace i18n
