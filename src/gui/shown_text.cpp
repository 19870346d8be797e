// Display forms kept in two generations: a text asked for again moves to the
// newer one; when the newer is full it becomes the older and the older one
// goes. A form handed out thus outlives at least a generation's worth of
// other texts, however the frame interleaves its calls.

#include "gui/shown_text.h"

#include <functional>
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
using Forms = std::unordered_map<std::string, std::string, ViewHash, std::equal_to<>>;

struct Kept {
    Forms now, before;

    template <typename Make>
    const std::string& get(std::string_view key, Make&& make) {
        if (auto it = now.find(key); it != now.end()) return it->second;
        if (auto it = before.find(key); it != before.end()) {
            // The node moves, its strings stay where they are.
            return now.insert(before.extract(it)).position->second;
        }
        if (now.size() >= kGeneration) {
            before.swap(now);
            now.clear();
        }
        return now.emplace(std::string(key), make(key)).first->second;
    }
};

thread_local Kept t_texts, t_labels, t_made;
thread_local std::size_t t_epoch = 0;

// A form's direction may follow the interface language (a catalog text):
// those kept under another language go.
void forget_stale() {
    const std::size_t epoch = render::screen_epoch();
    if (epoch == t_epoch) return;
    t_epoch = epoch;
    for (Kept* k : {&t_texts, &t_labels, &t_made}) k->now.clear(), k->before.clear();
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

std::size_t shown_kept() {
    std::size_t n = 0;
    for (const Kept* k : {&t_texts, &t_labels, &t_made}) n += k->now.size() + k->before.size();
    return n;
}

}  // namespace gui
