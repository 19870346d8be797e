#pragma once
// Preview screens: ORVANTA_VIEW starts the program on a prepared screen for
// documentation pictures and visual checks (usually with --screenshot).

#include <cstdint>
#include <string_view>

#include "render/image.h"
#include "ui/prefs/prefs.h"

class App;

namespace app {

enum class PreviewKind : std::uint8_t { None = 0, Viewer = 1, Ai = 2, Overlay = 3, Prefs = 4 };

struct PreviewRequest {
    PreviewKind kind = PreviewKind::None;
    PrefsTab tab = PrefsTab::Shortcuts;  // Prefs
    bool ready = false;                  // Ai: the argument "ready"
};

// The value of ORVANTA_VIEW (null when unset): a name, optionally ":" and an
// argument. Anything unset, not UTF-8 or unknown asks for nothing.
PreviewRequest parse_preview(const char* value);

// 1280 x 720, opaque: a dark background with a bordered panel.
Image demo_picture();
// 1280 x 720, opaque: a gradient desktop with a light and a dark window.
Image demo_desktop();
// The AI preview's answer to its text extraction: seven lines, no line
// break at the end.
inline constexpr std::string_view kDemoAnswer =
    "Tableau de bord \u2014 mars 2026\n\nTotal factur\u00e9 : 12 480,50 \u20ac\nEn attente : 3 factures "
    "(2 190,00 \u20ac)\nRetard : 1 facture de 890,00 \u20ac\n\nLe pic de la semaine 11 vient de la "
    "refacturation du mat\u00e9riel.";

// Sets up the asked screen on the App being built (its last step before the
// instance server).
void open_preview_screen(App& app, const PreviewRequest& request);

}  // namespace app
