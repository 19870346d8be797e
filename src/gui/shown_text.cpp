// Display forms kept in two generations: a text asked for again moves to the
// newer one; when the newer is full it becomes the older and the older one
// goes. A form handed out thus outlives at least a generation's worth of
// other texts, however the frame interleaves its calls.

#include "gui/shown_text.h"

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "render/display_form.h"

namespace gui {
namespace {

constexpr std::size_t kGeneration = 1024;

struct ViewHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <typename Value>
struct Kept {
    using Forms = std::unordered_map<std::string, Value, ViewHash, std::equal_to<>>;
    Forms now, before;

    // `make` is given the key as it is kept, whose bytes stay where they are.
    template <typename Make>
    Value& get(std::string_view key, Make&& make) {
        if (auto it = now.find(key); it != now.end()) return it->second;
        if (auto it = before.find(key); it != before.end()) {
            // The node moves, its strings stay where they are.
            return now.insert(before.extract(it)).position->second;
        }
        if (now.size() >= kGeneration) {
            before.swap(now);
            now.clear();
        }
        auto it = now.emplace(std::string(key), Value()).first;
        it->second = make(std::string_view(it->first));
        return it->second;
    }
};

thread_local Kept<std::string> t_texts, t_labels, t_made;
thread_local Kept<std::optional<KeptRows>> t_rows;
thread_local std::size_t t_epoch = 0;

// A form's direction may follow the interface language (a catalog text):
// those kept under another language go.
void forget_stale() {
    const std::size_t epoch = render::screen_epoch();
    if (epoch == t_epoch) return;
    t_epoch = epoch;
    for (Kept<std::string>* k : {&t_texts, &t_labels, &t_made}) k->now.clear(), k->before.clear();
}

std::string label_form(std::string_view label) {
    const std::size_t id = label.find("##");
    if (id == std::string_view::npos) return render::screen_form(label);
    return render::screen_form(label.substr(0, id)) + std::string(label.substr(id));
}

}  // namespace

std::string_view shown(std::string_view text) {
    if (!render::has_rtl(text)) return text;
    forget_stale();
    return t_texts.get(text, render::screen_form);
}

const char* shown(const char* text) {
    if (!text || !render::has_rtl(text)) return text;
    forget_stale();
    return t_texts.get(text, render::screen_form).c_str();
}

const char* shown_label(const char* label) {
    if (!label || !render::has_rtl(label)) return label;
    forget_stale();
    return t_labels.get(label, label_form).c_str();
}

std::string_view kept_form(std::string_view key, std::string (*make)(std::string_view key)) {
    forget_stale();
    return t_made.get(key, make);
}

std::string_view KeptRows::row(std::size_t begin, std::size_t end) {
    const std::uint64_t at = std::uint64_t(begin) << 32 | std::uint32_t(end);
    if (auto it = m_rows.find(at); it != m_rows.end()) return it->second;
    // Rows of widths no longer drawn go once they outweigh the text many
    // times over; one layout's rows always fit, even rows of one byte each
    // (a row's node counted as 64 bytes).
    if (m_bytes > 70 * m_text.size() + 65536) {
        m_rows.clear();
        m_bytes = 0;
    }
    std::string& made = m_rows.emplace(at, m_made.row(begin, end)).first->second;
    m_bytes += made.size() + 64;
    return made;
}

KeptRows& kept_rows(std::string_view text) {
    return *t_rows.get(text, [](std::string_view kept) { return std::optional<KeptRows>(std::in_place, kept); });
}

std::size_t shown_kept() {
    std::size_t n = 0;
    for (const auto* k : {&t_texts, &t_labels, &t_made}) n += k->now.size() + k->before.size();
    return n + t_rows.now.size() + t_rows.before.size();
}

}  // namespace gui
