#pragma once
// Upkeep: the memory work of the idle moments. The selection covers are
// made once, hidden, before the first capture; what a capture or a closed
// editor leaves is given back after a few idle seconds; a hidden window
// gives back what only a shown one needs. Each part runs from the toolkit's
// idle callbacks, armed at the end of App::logic.

#include <cstdint>
#include <functional>
#include <memory>

#include "app/app_shared.h"

namespace overlay {
class CoverSession;  // overlay/overlay.h
}
struct EditorView;  // editor/commands.h

// The covers' upkeep between and after selections.
struct CoverWarmUp {
    std::uint32_t wake_count = 0;  // frames asked for while the covers paint
    bool warm_armed = false;       // a warm-up waits for an idle moment
    std::uint64_t captures_begun = 0;       // with the warm-up, which uploads a picture too
    std::uint64_t memory_released_at = 0;   // captures_begun when storage was last given back
    bool memory_release_armed = false;
    bool ui_pass_ran = true;      // App::ui ran since the last App::logic
    bool session_closed = false;  // a selection just ended: one more frame declares no covers
};

// What the upkeep looks at when its idle moment comes.
struct UpkeepPorts {
    std::shared_ptr<AppShared> shared;  // busy, the window shown, the capture worker's chores
    std::function<std::shared_ptr<overlay::CoverSession>()> covers;  // the open selection session, if any
    std::function<EditorView*()> shown_view;  // the shown editor's view, if any
    bool documentation = false;  // --screenshot: no upkeep at all
};

class Upkeep {
public:
    explicit Upkeep(UpkeepPorts p) : ports(std::move(p)) {}

    // Last in App::logic: the repaint of covers still painting when no
    // App::ui ran, and each upkeep armed when its moment may come.
    // `editors_open`: an editor is shown or parked.
    void after_logic(bool editors_open);
    // First in App::ui (and a frame more after a selection ended).
    void ui_pass_began();
    // Frames asked for until every cover of the open session shows.
    void repaint_until_covers_painted();
    // The spare texture storage, but for one picture texture per screen,
    // which the next cover needs at once.
    static void release_spare_textures_but_screens();

    UpkeepPorts ports;
    CoverWarmUp warm;
    bool give_back_armed = false;  // a give-back of what the hidden window holds is waiting
    bool editor_textures_held = false;  // an editor was there since its textures were last given back

private:
    void warm_covers_when_hidden();
    void release_memory_when_idle();
    void release_editor_textures_when_closed(bool editors_open);
    void give_back_window_when_hidden();
    bool selecting() const { return ports.covers && ports.covers() != nullptr; }
};
