#pragma once
// Editor: one open document of the viewer/editor screen.
//
// INTERIM: the document holds the picture and the bookkeeping the shell reads
// and writes; the screen shows the picture fitted with back-home, Save and
// Save As. The annotating editor replaces this module.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/local_time.h"
#include "gui/gui.h"
#include "render/render.h"

struct Editor {
    std::uint64_t id = 0;          // unique for the document's life, never 0
    bool modified = false;         // unsaved changes
    std::uint64_t edit_count = 0;  // raised with every edit; a save only clears `modified` if unchanged since
    std::string title;
    LocalDateTime capture_time;
    std::optional<std::filesystem::path> saved_path;
    std::string size_text;
    std::string status;              // the header's status line
    std::uint64_t status_counter = 0;
    std::uint32_t saves_in_flight = 0;
    bool ai_available = false;
    SharedImage image;
    std::optional<gui::Texture> texture;  // UI thread; made on first show

    // A new document on `image` (the Part's Editor::new).
    static std::unique_ptr<Editor> make(SharedImage image, std::string title, LocalDateTime capture_time,
                                        std::optional<std::filesystem::path> saved_path);

    // Records one edit: sets `modified` and raises `edit_count`.
    void mark_edited();
    void set_status(std::string text);
    render::RenderDoc render_doc(const std::array<std::shared_ptr<const render::OutlineFont>, 4>& fonts) const;
    // No AI panel yet: answers are dropped.
    void receive_ai_answer(std::uint64_t request_id, bool failed, const std::string& text);
};

class App;
namespace editor {
// Draws the editor screen for one frame (UI thread).
void show(App& app);
}  // namespace editor
