#include "editor/editor.h"

#include <atomic>

namespace {
std::atomic<std::uint64_t> g_next_id{1};
}

std::unique_ptr<Editor> Editor::make(SharedImage image, std::string title, LocalDateTime capture_time,
                                     std::optional<std::filesystem::path> saved_path) {
    auto e = std::make_unique<Editor>();
    e->id = g_next_id.fetch_add(1);
    e->image = std::move(image);
    e->title = std::move(title);
    e->capture_time = capture_time;
    e->saved_path = std::move(saved_path);
    return e;
}

void Editor::mark_edited() {
    modified = true;
    ++edit_count;
}

void Editor::set_status(std::string text) {
    status = std::move(text);
    ++status_counter;
}

render::RenderDoc Editor::render_doc(const std::array<std::shared_ptr<const render::OutlineFont>, 4>& fonts) const {
    return render::RenderDoc{image, std::nullopt, fonts};
}

void Editor::receive_ai_answer(std::uint64_t, bool, const std::string&) {}
