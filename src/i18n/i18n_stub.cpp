// Interim lookup until the catalogs land: every key reads as itself.
#include "i18n/i18n.h"

namespace i18n {
namespace {
std::atomic<std::size_t> g_language{0};
}
std::string tr(std::string_view key) { return std::string(key); }
std::string tr_args(std::string_view key, std::initializer_list<std::string_view> args) {
    std::string s(key);
    std::size_t i = 0;
    for (auto a : args) {
        std::string marker = "{" + std::to_string(i++) + "}";
        for (auto p = s.find(marker); p != std::string::npos; p = s.find(marker, p + a.size())) s.replace(p, marker.size(), a);
    }
    return s;
}
std::size_t current_language() { return g_language.load(); }
void set_current_language(std::size_t index) { g_language.store(index); }
std::size_t language_index(std::string_view) { return 0; }
}  // namespace i18n
