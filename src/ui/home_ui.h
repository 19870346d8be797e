#pragma once
// The home window: the capture-mode cards with their shortcuts, the status
// line, the last-capture link, the publisher credit, the preferences button
// and the light/dark toggle. It keeps no state between frames and answers
// with at most one action per frame, which the application carries out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/command.h"
#include "settings/settings.h"
#include "ui/look.h"

namespace ui {

enum class HomeActionKind : std::uint8_t {
    None = 0,
    Capture = 1,      // mode
    OpenLast = 2,
    OpenFolder = 3,   // open output_dir in the file manager
    Preferences = 4,
    Theme = 5,        // theme: the new look
    WebSite = 8,
};

struct HomeAction {
    HomeActionKind kind = HomeActionKind::None;
    CaptureMode mode = CaptureMode::Region;  // Capture
    Theme theme = Theme::System;             // Theme
    friend bool operator==(const HomeAction&, const HomeAction&) = default;
};

struct HomeInputs {
    const Settings* settings = nullptr;
    std::optional<std::string_view> notice;  // only while it is fresh
    bool notice_failure = false;             // the notice says something did not happen
    std::size_t problem_count = 0;           // shortcut problems
    bool has_last_capture = false;
};

// Draws the home window over the whole main viewport (three panels of its
// own: header, status bar, body). UI thread, inside the frame.
HomeAction home_window(const HomeInputs& in);

// The status-bar text when no notice is fresh: the problem count, or the
// save folder (with the clipboard note), and whether it is the problem line.
struct StatusLine {
    std::string text;
    bool problem = false;
};
StatusLine home_status_line(const HomeInputs& in);

// A soft glow or shadow around [min, max], `blur` points wide (the painter
// has no blur: growing, fading layers).
void paint_glow(ImDrawList* dl, ImVec2 min, ImVec2 max, float blur, float radius, Rgba colour);

}  // namespace ui
