// Upkeep: the covers' warm-up, the give-back of spare storage and textures,
// and of what a hidden window holds, each at an idle moment.

#include "app/upkeep.h"

#include <utility>
#include <vector>

#include "core/slots.h"
#include "core/timing.h"
#include "editor/commands.h"
#include "gui/gui.h"
#include "overlay/overlay.h"

void Upkeep::after_logic(bool editors_open) {
    const bool ran = warm.ui_pass_ran;
    warm.ui_pass_ran = false;
    if (!ran) repaint_until_covers_painted();
    warm_covers_when_hidden();
    release_memory_when_idle();
    release_editor_textures_when_closed(editors_open);
    give_back_window_when_hidden();
}

void Upkeep::ui_pass_began() {
    warm.ui_pass_ran = true;
    if (warm.session_closed) {
        warm.session_closed = false;
        app::request_ui_frame();
        core::wake_event_loop();
    }
}

void Upkeep::repaint_until_covers_painted() {
    if (ports.documentation || !selecting()) return;
    const auto shown = overlay::all_windows_shown(ports.covers());
    if (!shown || *shown) return;  // busy this time, or every cover is up
    app::request_ui_frame();
    if (warm.wake_count < 64) {
        ++warm.wake_count;
        core::wake_event_loop();
    }
}

// The cover windows are made and painted once, hidden, a second after start-up
// (or later) while the main window is out of sight and no capture runs: the
// first selection then opens them without a fresh window's start-up cost.
// While the window is shown a capture must hide it first, which a warm-up
// holding the UI thread would delay; that session's windows are kept anyway.
void Upkeep::warm_covers_when_hidden() {
    if (warm.warm_armed || ports.documentation || selecting() || ports.shared->busy.load() || ports.shared->window_shown.load())
        return;
    warm.warm_armed = true;
    gui::when_idle([this] {
        if (selecting() || ports.shared->busy.load() || ports.shared->window_shown.load()) warm.warm_armed = false;  // later
        else {
            overlay::warm_covers();
            (void)ports.shared->capture_sender.send(CaptureChore::WarmUp);
            ++warm.captures_begun;
            release_memory_when_idle();
        }
    }, 1.0);
}

// Storage a capture leaves (grab pictures, texture storage, freed heap) is
// given back once the program has been idle a few seconds after the session
// and its delivery, but for what the next cover needs at once: one grab's
// pictures and one picture texture per screen, kept for the process's life.
// Memory handed back to this virtual machine's host costs 70–200 ms per
// 33 MB to take again.
void Upkeep::release_memory_when_idle() {
    if (warm.memory_released_at == warm.captures_begun || warm.memory_release_armed || selecting() || ports.shared->busy.load()) return;
    warm.memory_release_armed = true;
    gui::when_idle([this, seen = warm.captures_begun] {
        warm.memory_release_armed = false;
        // A capture came meanwhile: count again from now. No frame may come
        // to arm it while the program idles; a running one arms it at its end.
        if (seen != warm.captures_begun || selecting() || ports.shared->busy.load()) return release_memory_when_idle();
        warm.memory_released_at = seen;
        core::timing_mark("memory_released");
        release_spare_textures_but_screens();
        (void)ports.shared->capture_sender.send(CaptureChore::ReleaseSpareMemory);
    }, 3.0);
}

void Upkeep::release_spare_textures_but_screens() {
    std::vector<geom::Vec2> screens;
    for (const gui::DisplayRect& d : gui::displays()) screens.push_back(d.size);
    gui::release_spare_textures(screens);
}

// The textures of a closed editor's picture stay as spares for the next
// texture of their size, which a large opened picture seldom meets: once
// no editor is left they are given back, the window shown or not.
void Upkeep::release_editor_textures_when_closed(bool editors_open) {
    if (editors_open) {
        editor_textures_held = true;
    } else if (std::exchange(editor_textures_held, false)) {
        gui::when_idle([] {
            core::timing_mark("editor_textures_released");
            release_spare_textures_but_screens();
        }, 0.5);
    }
}

// Once no window is shown (closed to the tray, or hidden for a capture that
// ended without it), what only a shown window needs is given back after a
// few idle seconds: the GL driver's code pages, spare textures and free
// heap, and the editor's texture, made again from the document at the next
// show.
void Upkeep::give_back_window_when_hidden() {
    if (give_back_armed || !gui::main_window_has_gl() || ports.documentation || selecting() ||
        ports.shared->busy.load() || ports.shared->window_shown.load())
        return;
    give_back_armed = true;
    gui::when_idle([this] {
        give_back_armed = false;
        // Shown again meanwhile, or a capture runs: the next hide arms it again.
        if (selecting() || ports.shared->busy.load() || ports.shared->window_shown.load()) return;
        if (EditorView* view = ports.shown_view ? ports.shown_view() : nullptr) {
            view->texture.reset();
            view->texture_key.clear();
            view->patch_key.clear();
        }
        if (gui::give_back_window_memory()) core::timing_mark("window_memory_released");
    }, 3.0);
}
