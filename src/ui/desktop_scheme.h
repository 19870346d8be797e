#pragma once
// The desktop's colour-scheme preference the theme may follow, and the theme
// of a --screenshot run: what the look is chosen by, without the toolkit.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "settings/settings.h"

namespace ui {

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
