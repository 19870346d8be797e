#pragma once
// Global shortcuts: the text form of a shortcut (parsing, showing, finding
// duplicates), the manager that grabs key combinations from the X server on
// its own connection and thread, and the per-frame pass that keeps the
// registered shortcuts in step with the settings.
//
// [SECTION] Shortcut text
// [SECTION] The five rows
// [SECTION] Manager
// [SECTION] Per-frame synchronisation

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/result.h"
#include "settings/settings.h"

namespace hotkeys {

// [SECTION] Shortcut text -----------------------------------------------------

// Modifier bits of a shortcut.
enum Modifier : std::uint8_t {
    kAlt = 1,
    kControl = 2,
    kShift = 4,
    kSuper = 8,
};

// A parsed shortcut: modifiers and exactly one key. Equal pairs have equal
// identifiers.
struct Shortcut {
    std::uint8_t modifiers = 0;
    std::string_view code;  // the key's code name ("KeyA", "PrintScreen"); static storage
    std::uint32_t id = 0;
    friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// Parses a shortcut text ("Ctrl + Shift + PrintScreen"); none when invalid.
std::optional<Shortcut> normalize(std::string_view text);
// The parts of a shortcut text: split at "+", trimmed, empty parts dropped.
std::vector<std::string> split(std::string_view text);
// The text shown for one part (modifier and Print Screen names translated).
std::string key_label(std::string_view part, bool short_print);
// The labels of the parts joined with " + ".
std::string display_text(std::span<const std::string> parts, bool short_print);
// The text a mode card shows: short Print Screen label when a part is a modifier.
std::string card_text(std::string_view text);
// For each row, the lowest other row holding the same valid shortcut.
std::array<std::optional<std::size_t>, 5> find_duplicates(const std::array<std::string, 5>& texts);

// [SECTION] The five rows -----------------------------------------------------

struct Row {
    std::string Settings::*text;
    const char* label_key;  // hotkeys.mode.*
    CaptureMode mode;
};
inline constexpr std::array<Row, 5> kRows{{
    {&Settings::region_hotkey, "hotkeys.mode.region", CaptureMode::Region},
    {&Settings::window_hotkey, "hotkeys.mode.window", CaptureMode::WindowPick},
    {&Settings::screen_hotkey, "hotkeys.mode.screen", CaptureMode::ScreenPick},
    {&Settings::all_screens_hotkey, "hotkeys.mode.all_screens", CaptureMode::AllScreens},
    {&Settings::last_region_hotkey, "hotkeys.mode.last_region", CaptureMode::LastRegion},
}};

// [SECTION] Manager -------------------------------------------------------------

struct HotkeyEvent {
    std::uint32_t id = 0;
    bool pressed = true;  // false: released
};
using Handler = std::function<void(HotkeyEvent)>;

// Grabs key combinations on the root window through its own X connection.
// The requests run on the manager's thread ("orvanta-hotkeys"), which also
// calls the handler for every press and release of a registered shortcut.
// Requests block the caller until the thread answered them.
class Manager {
public:
    // Connects to the X server of DISPLAY and starts the thread.
    static Result<std::unique_ptr<Manager>> create(Handler handler);
    ~Manager();  // stops, releases every grab, joins
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // All or nothing: on failure none of the list stays grabbed. The error's
    // key is "hotkeys.problem.taken_elsewhere" when another client holds a
    // combination, else empty.
    Result<void> register_all(std::span<const Shortcut> shortcuts);
    Result<void> unregister_all(std::span<const Shortcut> shortcuts);
    Result<void> register_one(const Shortcut& shortcut);
    Result<void> unregister_one(const Shortcut& shortcut);

    struct Impl;

private:
    explicit Manager(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// [SECTION] Per-frame synchronisation -----------------------------------------------

// The capture mode of each registered shortcut: written by the UI thread,
// read by the manager's thread on a press.
struct ShortcutTable {
    std::mutex mutex;
    std::map<std::uint32_t, CaptureMode> modes;  // guarded by mutex
};

// What the application keeps for its shortcuts.
struct Registry {
    std::shared_ptr<ShortcutTable> table = std::make_shared<ShortcutTable>();  // shared with the manager's handler
    std::unique_ptr<Manager> manager;  // none: global shortcuts unavailable
    std::vector<Shortcut> registered;   // mirrors what the manager holds
    std::vector<std::string> problems;  // texts in the current language
    std::optional<Settings> applied;    // settings the shortcuts were applied from
    bool suspended = false;             // let go while a shortcut field listens
};

// Once per frame on the UI thread: registers the shortcuts again when they,
// hotkeys_enabled or the language changed since they were last applied
// (nothing while suspended).
void register_when_changed(Registry& registry, const Settings& live);

// While a shortcut field of the preferences listens, every grab is let go
// so the keys reach the window (the problems stay as they are, nothing is
// written); resume() has the next register_when_changed register them again.
void suspend(Registry& registry);
void resume(Registry& registry);

// A press of a registered shortcut: the capture mode of its id in `table`
// is requested from `commands`. Releases and unknown ids do nothing. Any
// thread.
void handle_event(CommandSink& commands, ShortcutTable& table, HotkeyEvent event);
// The handler to install: holds its own references.
Handler make_handler(std::shared_ptr<CommandSink> commands, std::shared_ptr<ShortcutTable> table);

// The manager of a normal start: none under Wayland (no program may grab
// keys there) or when the X server cannot be reached.
std::unique_ptr<Manager> start_manager(std::shared_ptr<CommandSink> commands, std::shared_ptr<ShortcutTable> table,
                                       bool wayland_session);

}  // namespace hotkeys
