/*
 * Works the program's tray icon from outside, with X command-line tools. start_in_tray brings up
 * the tray before the program, so the icon has somewhere to dock, then waits for each sign of a
 * finished start in turn. choose_tray_row needs that state: it finds the icon through the panel's
 * geometry, opens the menu and sends keys.
 */
#include "support/tray_menu.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support/process.h"

namespace testsupport {

namespace {

std::string panel(const XSession& x) {
    const auto ids = x.search_windows({"--classname", "^panel$"});
    // Several matches come one per line and the first is taken; no match gives an empty string.
    return ids.substr(0, ids.find('\n'));
}

// GTK's popup, a top-level "orvanta" window the size of a menu, is on the root.
bool menu_open(const XSession& x) {
    std::istringstream in(x.output({"xwininfo", "-root", "-children"}));
    for (std::string line; std::getline(in, line);) {
        int w = 0, h = 0;
        const std::string cls = "(\"orvanta\" \"Orvanta\")";
        const auto at = line.find(cls);
        // The size follows the class in the line: "220x310+980+24" reads as 220 and 310 and counts
        // as the menu, while a 1x1 helper window of the same class does not.
        if (at != std::string::npos && std::sscanf(line.c_str() + at + cls.size(), " %dx%d", &w, &h) == 2 && w > 100 &&
            h > 100)
            return true;
    }
    return false;
}

}  // namespace

bool start_tray(XSession& x) {
    x.start({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
    return wait_until([&] { return !panel(x).empty(); }, 10.0);
}

Process* start_in_tray(XSession& x, const std::string& settings_json) {
    if (!x.ok() || !start_tray(x)) return nullptr;
    const std::filesystem::path dir = x.config_home() / "Orvanta";
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the settings are on disk before
    // the program starts.
    std::ofstream(dir / "settings.json") << settings_json;
    auto& app = x.start_orvanta({}, {{"ORVANTA_TIMING", "1"}});
    if (!wait_started(app) || !wait_until([&] { return std::filesystem::exists(dir / "instance.port"); }, 20.0) ||
        !tray_icon(x))
        return nullptr;
    return &app;
}

std::optional<Geometry> tray_icon(const XSession& x, double timeout_s) {
    std::optional<Geometry> icon;
    // The result is the whole panel's geometry, which stands for the icon while that is the only
    // one. After a timeout `icon` may still hold a panel that is too narrow, hence the explicit
    // nullopt.
    if (!wait_until([&] { return (icon = x.geometry(panel(x))) && icon->width > 10; }, timeout_s)) return std::nullopt;
    return icon;
}

bool choose_tray_row(const XSession& x, int text_row) {
    const auto icon = tray_icon(x);
    // From elsewhere: a click where the pointer rests since the last row
    // was chosen only brings up the icon's tooltip.
    if (!icon || x.run({"xdotool", "mousemove", "--sync", "0", "500"}).status != 0 ||
        !x.click(icon->x + icon->width / 2, icon->y + icon->height / 2, 3))
        return false;
    // Keys sent before the menu is up would go to another window.
    if (!wait_until([&] { return menu_open(x); }, 10.0)) return false;
    std::vector<std::string> keys{"xdotool", "key", "--delay", "30"};
    // The first Down selects the first row, so row 3 takes three presses.
    for (int i = 0; i < text_row; ++i) keys.push_back("Down");
    keys.push_back("Return");
    return x.run(keys).status == 0;
}

}  // namespace testsupport
