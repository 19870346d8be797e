#pragma once
// The theme handed to the toolkit, and the desktop's colour-scheme
// preference it may follow.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <imgui.h>

#include "settings/settings.h"

namespace ui {

// Installs the look for `theme` in `ctx` (System: dark unless
// `desktop_prefers_dark` is false). Takes effect at the next frame; fonts are
// not touched. Call it once per toolkit context that should wear the look.
void apply_theme(ImGuiContext* ctx, Theme theme, bool desktop_prefers_dark);

enum class ColorScheme : std::uint8_t { NoPreference = 0, PreferDark = 1, PreferLight = 2 };

// The desktop's colour-scheme setting read from the settings portal on the
// session bus. Waits at most `timeout` (the read then carries on, detached,
// and its answer is dropped); none when there is no bus, no portal, no such
// setting or no answer in time. Any thread.
std::optional<ColorScheme> read_desktop_color_scheme(std::chrono::milliseconds timeout = std::chrono::milliseconds(250));
// Same, on the bus at `address` (a D-Bus address); for tests.
std::optional<ColorScheme> read_desktop_color_scheme_at(const std::string& address, std::chrono::milliseconds timeout);
// Dark unless the desktop reports a light preference.
bool desktop_prefers_dark(std::chrono::milliseconds timeout = std::chrono::milliseconds(250));

// The theme of a --screenshot run from the value of ORVANTA_THEME (null when
// unset): Light when it is valid UTF-8 that, trimmed of white space, equals
// "light" in any ASCII case; otherwise Dark.
Theme screenshot_theme(const char* env_value);

}  // namespace ui
