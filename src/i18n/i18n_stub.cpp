// Interim lookup until the catalogs land: the few English texts the entry and
// the window title need, every other key reads as itself.
#include "i18n/i18n.h"

#include <utility>

namespace i18n {
namespace {
// Kept only for current_language and set_current_language; the lookups here do not consult it.
std::atomic<std::size_t> g_language{0};
constexpr std::pair<std::string_view, std::string_view> kEnglish[] = {
    {"app.window_subtitle", "screenshots"},
    {"instance.capture_needs_value", "--capture expects region, window, screen, all or last"},
    {"instance.unknown_capture", "unknown capture: \u201c{0}\u201d (region, window, screen, all or last)"},
    {"instance.capture_twice", "--capture can only be given once"},
    {"instance.unknown_argument", "unknown argument: \u201c{0}\u201d"},
};
}  // namespace
std::string tr(std::string_view key) {
    // A linear search suffices for so few rows; the result is a copy, so it does not depend on the
    // lifetime of `key`.
    for (const auto& [k, text] : kEnglish)
        if (k == key) return std::string(text);
    return std::string(key);
}
std::string tr_args(std::string_view key, std::initializer_list<std::string_view> args) {
    std::string s = tr(key);
    std::size_t i = 0;
    for (auto a : args) {
        std::string marker = "{" + std::to_string(i++) + "}";
        // The search resumes after the inserted text. Otherwise an argument that itself holds
        // "{0}" would be replaced within itself without end.
        for (auto p = s.find(marker); p != std::string::npos; p = s.find(marker, p + a.size())) s.replace(p, marker.size(), a);
    }
    return s;
}
std::size_t current_language() { return g_language.load(); }
void set_current_language(std::size_t index) { g_language.store(index); }
// Whatever the code, the answer is 0, the index of English.
std::size_t language_index(std::string_view) { return 0; }
}  // namespace i18n
