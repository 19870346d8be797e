// The per-frame pass keeping the grabbed shortcuts in step with the settings,
// and the handler turning a shortcut press into a capture request.

#include <cstdio>
#include <map>

#include "app/app_shared.h"
#include "hotkeys/hotkeys.h"
#include "hotkeys/key_codes.h"
#include "i18n/i18n.h"

namespace hotkeys {

namespace {

bool shortcuts_changed(const Settings& a, const Settings& b) {
    if (a.language != b.language || a.hotkeys_enabled != b.hotkeys_enabled) return true;
    for (const Row& r : kRows)
        if (a.*r.text != b.*r.text) return true;
    return false;
}

void apply(Registry& reg, const Settings& live, AppShared& shared) {
    reg.problems.clear();
    std::map<std::uint32_t, CaptureMode> modes;
    if (!reg.manager) {
        reg.problems.push_back(i18n::tr("hotkeys.unavailable"));
    } else {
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
        std::lock_guard lock(shared.shortcut_mutex);
        shared.shortcut_modes = std::move(modes);
    }
    reg.applied = live.clone();
}

}  // namespace

void publish_capture_options(const Settings& live, AppShared& shared) {
    shared.capture_delay_ms.store(live.capture_delay_ms);
    std::lock_guard lock(shared.last_region_mutex);
    shared.last_region = live.last_region;
}

void register_when_changed(Registry& reg, const Settings& live, AppShared& shared) {
    if (!reg.suspended && (!reg.applied || shortcuts_changed(live, *reg.applied))) apply(reg, live, shared);
}

void suspend(Registry& reg, AppShared& shared) {
    if (reg.suspended) return;
    reg.suspended = true;
    if (reg.manager && !reg.registered.empty()) (void)reg.manager->unregister_all(reg.registered);
    reg.registered.clear();
    std::lock_guard lock(shared.shortcut_mutex);
    shared.shortcut_modes.clear();
}

void resume(Registry& reg) {
    if (!reg.suspended) return;
    reg.suspended = false;
    reg.applied.reset();
}

void handle_event(AppShared& shared, HotkeyEvent event) {
    if (!event.pressed) return;
    std::optional<CaptureMode> mode;
    {
        std::lock_guard lock(shared.shortcut_mutex);
        const auto it = shared.shortcut_modes.find(event.id);
        if (it != shared.shortcut_modes.end()) mode = it->second;
    }
    if (mode) shared.request(capture_command(*mode));
}

Handler make_handler(std::shared_ptr<AppShared> shared) {
    return [shared = std::move(shared)](HotkeyEvent e) { handle_event(*shared, e); };
}

std::unique_ptr<Manager> start_manager(std::shared_ptr<AppShared> shared, bool wayland_session) {
    if (wayland_session) return nullptr;
    auto m = Manager::create(make_handler(std::move(shared)));
    if (!m) return nullptr;
    return std::move(m).value();
}

}  // namespace hotkeys
