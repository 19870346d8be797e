#pragma once
// The program's tray menu as a user reaches it: the icon embedded in a real
// XEmbed tray (trayer), a right click on it, and a row chosen with the keys.

#include <optional>
#include <string>

#include "support/x_session.h"

namespace testsupport {

// Starts trayer at the screen's top right; false when its panel never shows.
bool start_tray(XSession& x);
// Starts the tray, writes `settings_json` as the program's settings file and
// starts the program (ORVANTA_TIMING set) hidden beside it; null unless it
// started, its instance server runs and its icon is in the tray.
Process* start_in_tray(XSession& x, const std::string& settings_json);
// The tray's panel once it holds the program's icon (it grows to fit it).
std::optional<Geometry> tray_icon(const XSession& x, double timeout_s = 20.0);
// Right-clicks the icon, waits for the menu and chooses its `text_row`th
// text row (1 first; separators are passed over) with Down and Return.
bool choose_tray_row(const XSession& x, int text_row);

// Text rows of the menu.
inline constexpr int kTrayShowRow = 10, kTrayEditorRow = 11, kTrayPasteRow = 8, kTrayQuitRow = 13;

}  // namespace testsupport
