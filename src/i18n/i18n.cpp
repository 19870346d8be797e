// Catalog parsing, the per-language slots and the lookups.
#include "i18n/i18n.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <unordered_set>

#include "resources/resources.h"
#include "core/result.h"
#include "core/text.h"

namespace i18n {
namespace {

// ---- UTF-8 and white space

std::string unescape(std::string_view v) {
    // Only two escapes exist, \n and \\. Any other backslash, one at the very end included, is
    // copied as it stands.
    std::string out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size() && (v[i + 1] == 'n' || v[i + 1] == '\\')) {
            out += v[i + 1] == 'n' ? '\n' : '\\';
            // Skips the second character of the pair, so an escaped backslash followed by n yields
            // a backslash and an n, not a line feed.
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
    // A std::string and a string_view of the same characters must hash alike; together with
    // is_transparent this lets the sets be searched by view without building a string.
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

using Values = std::unordered_set<std::string_view, TransparentHash, std::equal_to<>>;

// Readers take a catalog from its slot without a lock; fill_locks only serialize those who fill
// the same language. The other two mutexes each guard the one member declared after them.
struct State {
    std::array<std::atomic<const Catalog*>, LANGUAGE_COUNT> slots{};
    // The values of a slot's catalog, made when first asked for, again
    // when the slot was filled anew.
    std::mutex values_lock;
    // The pointer tells which catalog the set was built from. The set holds views into that
    // catalog's strings, so it relies on catalogs never being freed.
    std::array<std::pair<const Catalog*, Values>, LANGUAGE_COUNT> values{};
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
    // Moves the values out, so the scan's entries must not be read for their values afterwards.
    // Keys remain views into the scanned text.
    for (auto& e : scan.entries) c[e.key] = std::move(e.value);
    return c;
}

const Catalog& slot(std::size_t index) {
    State& st = state();
    // The acquire pairs with the release store below: whoever sees the pointer also sees the
    // finished catalog behind it.
    if (const Catalog* c = st.slots[index].load(std::memory_order_acquire)) return *c;
    std::lock_guard lock(st.fill_locks[index]);
    // Another thread may have filled the slot while this one waited for the lock; parsing again
    // would replace its catalog for nothing.
    if (const Catalog* c = st.slots[index].load(std::memory_order_acquire)) return *c;
    std::string_view text = catalog_text(index);
    auto code = LANGUAGES[index].code;
    // Not fatal: the empty text parses to an empty catalog, which is stored like any other, so the
    // message is not repeated at each lookup and tr falls through.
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

std::string_view trim_space(std::string_view s) { return text::trim(s); }

CatalogScan scan_catalog(std::string_view text) {
    CatalogScan scan;
    std::unordered_map<std::string_view, std::size_t> first_line;
    std::size_t line_no = 0;
    // A last line without a line feed still counts, while a final line feed adds no empty line:
    // "a=1\nb=2\n" has two lines.
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t nl = text.find('\n', pos);
        std::string_view raw = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        ++line_no;
        std::string_view line = trim_space(raw);
        // Only reported: the line is still parsed and may yield an entry.
        if (!text::valid_utf8(raw)) scan.problems.push_back({line_no, "not valid UTF-8"});
        if (line.empty()) continue;
        if (line.front() == '#') {
            scan.comment_before.push_back(scan.entries.size());
            continue;
        }
        // The first "=" separates, so a value may hold more of them: "a = b = c" gives key "a" and
        // value "b = c".
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            scan.problems.push_back({line_no, "no \"=\", line ignored"});
            continue;
        }
        std::string_view key = trim_space(line.substr(0, eq));
        if (key.empty()) scan.problems.push_back({line_no, "empty key"});
        // emplace leaves an existing entry alone, so a third occurrence of a key is also reported
        // against the line of the first.
        auto [it, fresh] = first_line.emplace(key, line_no);
        if (!fresh)
            scan.problems.push_back(
                {line_no, "key \"" + std::string(key) + "\" repeats line " + std::to_string(it->second)});
        // Trimmed before unescaping, so that a value ending in an escaped line feed keeps it.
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
    // A first fill by slot either finishes before this store and is replaced, or finds this
    // catalog at its second check and leaves it.
    std::lock_guard lock(st.fill_locks[index]);
    // The old catalog is kept: references handed out by tr stay valid.
    st.slots[index].store(new Catalog(parse_catalog(text)), std::memory_order_release);
}

std::size_t current_language() {
    std::size_t i = g_language.load(std::memory_order_relaxed);
    return i < LANGUAGE_COUNT ? i : 0;
}

void set_current_language(std::size_t index) {
    // Clamped before narrowing: 257 would otherwise wrap to 1 and select French. 255 lies outside
    // the table, so current_language reads it as 0.
    g_language.store(static_cast<std::uint8_t>(index < 255 ? index : 255), std::memory_order_relaxed);
}

std::size_t language_index(std::string_view code) {
    code = trim_space(code);
    // The table's own codes hold capitals ("zh-Hans"), so both sides are lowered.
    const std::string wanted = text::ascii_lower(code);
    for (std::size_t i = 0; i < LANGUAGE_COUNT; ++i)
        if (text::ascii_lower(LANGUAGES[i].code) == wanted) return i;
    return 0;
}

const std::string& tr(std::string_view key) {
    std::size_t lang = current_language();
    if (lang != 0) {
        const Catalog& c = slot(lang);
        // A key present with an empty value counts as found; it does not fall back to English.
        if (auto it = c.find(key); it != c.end()) return it->second;
    }
    const Catalog& en = slot(0);
    if (auto it = en.find(key); it != en.end()) return it->second;
    State& st = state();
    // Keys without a text are interned here, so that a reference can be returned although `key` is
    // only a view. The set keeps one string per distinct missing key and never shrinks.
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
                // Tests before multiplying that n * 10 + digit still fits in 64 bits; a wrapped
                // number could otherwise name an existing argument.
                if (ch < '0' || ch > '9' || n > (UINT64_MAX - std::uint64_t(ch - '0')) / 10) {
                    valid = false;
                    break;
                }
                n = n * 10 + std::uint64_t(ch - '0');
            }
            // With two arguments, "{1}" is filled and "{2}" stays as written.
            valid = valid && n < args.size();
        }
        if (valid) {
            out.append(args[n]);
            pos = close + 1;
        } else {
            // Gives up only the brace, not the text up to the closing one: in "{{0}" the first
            // brace is copied and the scan then finds the valid "{0}".
            out += '{';
            pos = open + 1;
        }
    }
}

std::string tr_args(std::string_view key, std::initializer_list<std::string_view> args) {
    return fill_markers(tr(key), std::span<const std::string_view>(args.begin(), args.size()));
}

bool right_to_left(std::size_t index) { return index < LANGUAGE_COUNT && LANGUAGES[index].code == "ar"; }

namespace {

// Whether the text holds a letter of a right-to-left script (the catalogs
// hold no other right-to-left character).
bool holds_rtl(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        // No multi-byte UTF-8 sequence starts below 0xC2, so ASCII and stray continuation bytes
        // are passed without decoding.
        if (static_cast<unsigned char>(s[i]) < 0xC2) {
            ++i;
            continue;
        }
        const text::Decoded d = text::decode(s.substr(i));
        // Besides the script blocks, the invisible direction marks, embeddings and isolates count
        // too.
        if ((d.value >= 0x0590 && d.value <= 0x08FF) || (d.value >= 0xFB1D && d.value <= 0xFEFC) ||
            (d.value >= 0x200E && d.value <= 0x200F) || (d.value >= 0x202A && d.value <= 0x202E) ||
            (d.value >= 0x2066 && d.value <= 0x2069))
            return true;
        i += d.length;
    }
    return false;
}

}  // namespace

std::string tr_screen(std::string_view key, std::initializer_list<std::string_view> args) {
    const std::size_t lang = current_language();
    const std::string& tmpl = tr(key);
    bool rtl = holds_rtl(tmpl);
    for (std::string_view a : args) rtl = rtl || holds_rtl(a);
    if (!rtl) return fill_markers(tmpl, std::span<const std::string_view>(args.begin(), args.size()));
    std::vector<std::string> isolated;
    isolated.reserve(args.size());
    for (std::string_view a : args) isolated.push_back("\u2068" + std::string(a) + "\u2069");
    // The views point into `isolated`, which must not change from here until the markers are
    // filled.
    const std::vector<std::string_view> views(isolated.begin(), isolated.end());
    // A template that fell back to English, or the key itself, reads left to right.
    const bool own = lang != 0 && slot(lang).contains(key);
    std::string out = own && right_to_left(lang) ? "\u200F" : "";
    return out + fill_markers(tmpl, views);
}

bool is_catalog_text(std::string_view text) {
    const std::size_t lang = current_language();
    // Fetched before values_lock is taken, so a first parse does not hold up other callers behind
    // that lock.
    const Catalog& c = slot(lang);
    State& st = state();
    std::lock_guard lock(st.values_lock);
    auto& [of, values] = st.values[lang];
    // Comparing addresses is enough, because a replaced catalog is never freed and its address
    // cannot come back for a new one.
    if (of != &c) {
        values.clear();
        for (const auto& [k, v] : c) values.insert(v);
        of = &c;
    }
    // Matches whole unescaped values with their markers unfilled; a text that came from the
    // English fallback is not looked for.
    return values.contains(text);
}

std::string failure_text(const Error& error) {
    if (error.key.empty()) return error.detail;
    return tr_args(error.key, {error.detail});
}

}  // namespace i18n
