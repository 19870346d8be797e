// The per-frame pass keeping the grabbed shortcuts in step with the settings,
// and the handler turning a shortcut press into a capture request.

#include <cstdio>
#include <map>

#include "hotkeys/hotkeys.h"
#include "hotkeys/key_codes.h"
#include "i18n/i18n.h"

namespace hotkeys {

namespace {

// Keeps the grabbed keys equal to the settings and turns presses into capture requests. When a
// relevant setting differs from the copy last applied, the pass lets go of the old shortcuts,
// parses the five rows, registers the valid ones and publishes which id means which capture mode.
// Presses come in on the manager's thread and look their id up in that table, which is shared
// under its mutex. Suspending empties both the grabs and the table, and resuming only forgets the
// applied copy so that the next pass rebuilds everything.
bool shortcuts_changed(const Settings& a, const Settings& b) {
    // The language counts because the problem texts are stored already translated.
    if (a.language != b.language || a.hotkeys_enabled != b.hotkeys_enabled) return true;
    for (const Row& r : kRows)
        if (a.*r.text != b.*r.text) return true;
    return false;
}

void apply(Registry& reg, const Settings& live) {
    reg.problems.clear();
    std::map<std::uint32_t, CaptureMode> modes;
    if (!reg.manager) {
        reg.problems.push_back(i18n::tr("hotkeys.unavailable"));
    } else {
        // Let go first: the manager skips ids it already holds, and a combination no longer in the
        // settings would otherwise stay grabbed.
        if (!reg.registered.empty()) {
            (void)reg.manager->unregister_all(reg.registered);
            reg.registered.clear();
        }
        struct Accepted {
            Shortcut shortcut;
            std::size_t row;
        };
        std::vector<Accepted> accepted;
        if (live.hotkeys_enabled) {
            for (std::size_t i = 0; i < kRows.size(); ++i) {
                const std::string& text = live.*kRows[i].text;
                if (detail::trim(text).empty()) continue;  // blank: no shortcut wanted
                const std::string& label = i18n::tr(kRows[i].label_key);
                const auto s = normalize(text);
                if (!s) {
                    reg.problems.push_back(i18n::tr_args("hotkeys.problem.invalid", {label, text}));
                    continue;
                }
                // The first row with a combination wins. If rows 0 and 2 both hold "Ctrl+A", row 0
                // is registered and row 2 is reported with row 0's label.
                const Accepted* earlier = nullptr;
                for (const Accepted& a : accepted)
                    if (a.shortcut.id == s->id) earlier = &a;
                if (earlier) {
                    reg.problems.push_back(i18n::tr_args(
                        "hotkeys.problem.duplicate", {label, text, i18n::tr(kRows[earlier->row].label_key)}));
                    continue;
                }
                accepted.push_back({*s, i});
            }
        }
        if (!accepted.empty()) {
            std::vector<Shortcut> list;
            for (const Accepted& a : accepted) list.push_back(a.shortcut);
            if (reg.manager->register_all(list)) {
                for (const Accepted& a : accepted) {
                    modes[a.shortcut.id] = kRows[a.row].mode;
                    reg.registered.push_back(a.shortcut);
                }
            } else {
                // The list failed as a whole, so each shortcut is now tried alone and one refused
                // combination does not cost the others. The result here is ignored because an id
                // that is not held counts as an error.
                for (const Shortcut& s : list) (void)reg.manager->unregister_one(s);
                for (const Accepted& a : accepted) {
                    if (reg.manager->register_one(a.shortcut)) {
                        modes[a.shortcut.id] = kRows[a.row].mode;
                        reg.registered.push_back(a.shortcut);
                    } else {
                        reg.problems.push_back(i18n::tr_args(
                            "hotkeys.problem.taken_elsewhere", {i18n::tr(kRows[a.row].label_key), live.*kRows[a.row].text}));
                    }
                }
            }
        }
    }
    {
        // The map is replaced in one step, so a press sees the old set or the new one, never a
        // mixture. Without a manager or with shortcuts switched off, it becomes empty.
        std::lock_guard lock(reg.table->mutex);
        reg.table->modes = std::move(modes);
    }
    // Stored even when there were problems, so a refused shortcut is not tried again every frame,
    // only after a change or a resume.
    reg.applied = live.clone();
}

}  // namespace

void register_when_changed(Registry& reg, const Settings& live) {
    if (!reg.suspended && (!reg.applied || shortcuts_changed(live, *reg.applied))) apply(reg, live);
}

void suspend(Registry& reg) {
    if (reg.suspended) return;
    reg.suspended = true;
    if (reg.manager && !reg.registered.empty()) (void)reg.manager->unregister_all(reg.registered);
    reg.registered.clear();
    // A press that was already on its way when the grabs went finds no mode and does nothing.
    std::lock_guard lock(reg.table->mutex);
    reg.table->modes.clear();
}

void resume(Registry& reg) {
    if (!reg.suspended) return;
    reg.suspended = false;
    // With no applied copy, the next pass registers again even if the settings are unchanged.
    reg.applied.reset();
}

void handle_event(CommandSink& commands, ShortcutTable& table, HotkeyEvent event) {
    if (!event.pressed) return;
    // The mode is copied out so that the lock is released before the request is made.
    std::optional<CaptureMode> mode;
    {
        std::lock_guard lock(table.mutex);
        const auto it = table.modes.find(event.id);
        if (it != table.modes.end()) mode = it->second;
    }
    if (mode) commands.request(capture_command(*mode));
}

Handler make_handler(std::shared_ptr<CommandSink> commands, std::shared_ptr<ShortcutTable> table) {
    return [commands = std::move(commands), table = std::move(table)](HotkeyEvent e) {
        handle_event(*commands, *table, e);
    };
}

std::unique_ptr<Manager> start_manager(std::shared_ptr<CommandSink> commands, std::shared_ptr<ShortcutTable> table,
                                       bool wayland_session) {
    if (wayland_session) return nullptr;
    auto m = Manager::create(make_handler(std::move(commands), std::move(table)));
    // The error is dropped; a null manager makes the next pass report that shortcuts are
    // unavailable.
    if (!m) return nullptr;
    return std::move(m).value();
}

}  // namespace hotkeys
