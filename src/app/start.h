#pragma once
// What the entry hands to the application object when the toolkit runs.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/command.h"
#include "gui/gui.h"
#include "settings/settings.h"

struct StartInfo {
    std::optional<std::string> screenshot_path;  // --screenshot PATH
    std::optional<std::string> file_to_open;
    std::optional<std::string> ignored_request;  // the arguments the file set aside
    std::optional<Command> request;              // a capture, or Show
    bool start_hidden = false;
    // Migration found the predecessor's autostart entry switched off: the
    // first-run step then sets autostart_initialized without switching on.
    bool predecessor_autostart_off = false;
    // Why the instance lock could not be used, when this start went on as
    // the instance all the same (nobody answered at instance.port).
    std::optional<std::string> lock_failure;
    // The folder of the instance files (or the one above) belongs to another
    // user, so settings cannot be saved there and the lock is unusable: the
    // home window says whose it is and how to give it back.
    struct ForeignFolder {
        std::string path;
        std::string owner;    // "root, uid 0"
        std::string command;  // what gives it back
    };
    std::optional<ForeignFolder> foreign_folder;
};

namespace app {
// The settings a start runs with, and the copy settings.json holds: they
// differ when the first start's write failed, which is then tried again
// like any other (`retry`, `first_write` to tell).
struct StartSettings {
    settings::Loaded loaded;
    Settings written;
    settings::SaveRetry retry;
    settings::SaveOutcome first_write = settings::SaveOutcome::Nothing;
};
StartSettings start_settings(const StartInfo& info);
// The main window's title in the current language.
std::string window_title();
}  // namespace app

// Builds the App (the toolkit calls this once, after the main window exists).
std::unique_ptr<gui::Application> make_app(StartInfo info);
