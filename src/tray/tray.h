#pragma once
// The tray icon and its menu, on a thread of their own (GTK 3).
//
// With a StatusNotifier watcher on the session bus the icon is an indicator
// (libayatana-appindicator3, loaded at run time); without one it is an
// XEmbed status icon that any system tray can embed. The icon_up port hears
// true only while one of them is really shown, so the UI never hides its
// window with nothing left to bring it back. Menu choices and a double click
// on the icon go to the command sink.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"

namespace tray {

// What the tray thread reaches of the application.
struct Ports {
    std::shared_ptr<CommandSink> commands;  // menu choices, and Show when the icon is not there
    std::function<bool()> window_shown;     // whether the main window shows
    std::function<void(bool)> icon_up;      // whether the icon is really shown, each time it is looked at
};

struct Options {
    // Indicator libraries, tried in this order; none loading means no icon.
    std::vector<std::string> libraries{"libayatana-appindicator3.so.1", "libappindicator3.so.1",
                                       "libayatana-appindicator3.so", "libappindicator3.so"};
    // How long the icon may take to come up (or come back) before a hidden
    // main window is shown, so the program is never left invisible.
    std::chrono::milliseconds show_grace{3000};
};

enum class MenuRowKind : std::uint8_t { Item = 0, Separator = 1 };

// One menu row: an item (its id, label and command) or a separator.
struct MenuRow {
    MenuRowKind kind = MenuRowKind::Separator;
    std::string_view id;             // Item
    std::string_view label_key;      // Item
    std::optional<Command> command;  // Item
};
extern const std::array<MenuRow, 16> MENU;

// Starts the tray thread (once per process; GTK allows one). False when it
// was already started or the thread cannot be created.
bool start(Ports ports, Options options = {});

// The tray thread's body; returns only when GTK or the icon fails (after
// its line on standard error).
void run(Ports ports, Options options);

// Whether the tray thread runs GTK's main loop, so that other GTK work must
// be handed to it (GTK allows one thread). While the thread still sets GTK
// up, waits for it, at most `limit`; none when it did not settle by then.
std::optional<bool> runs_gtk_loop(std::chrono::milliseconds limit);

// Maps a menu item id to its command and sends it; unknown ids are ignored.
void handle_menu_event(CommandSink& commands, std::string_view id);

// Queues the relabelling of the menu and tooltip in the current language on
// the tray thread (a GLib idle job). Any thread; nothing happens while the
// tray thread holds no icon.
void retranslate_later();

// A catalog label in GTK's mnemonic form: "&x" marks the mnemonic ("_x"),
// "&&" is one "&", "_" is doubled, a trailing "&" becomes "_".
std::string gtk_label(std::string_view text);

// ---- Looking at the live tray (tests and diagnostics). Each call runs on
// the tray thread and blocks until it answered (at most ~2 s).

struct Area {
    int x = 0, y = 0, width = 0, height = 0;  // root coordinates
};
// The label GTK shows for each text row, in menu order.
std::vector<std::string> menu_labels();
// Where the fallback icon is, once it is embedded.
std::optional<Area> icon_area();
// Where the item with this id is while the menu is open.
std::optional<Area> item_area(std::string_view id);
// The tooltip text currently set.
std::string tooltip();

}  // namespace tray
