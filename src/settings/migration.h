#pragma once
// Taking over the predecessor product's settings file and autostart entry
// while the program's own ones do not exist yet. Called by main at every
// start without --screenshot, before the settings are read.

#include <string>
#include <string_view>

namespace migrate {

struct Outcome {
    // The predecessor's entry was switched off by the user: it was removed
    // and no entry written, so the first-run step must not switch autostart
    // on (StartInfo::predecessor_autostart_off).
    bool predecessor_autostart_off = false;
};

// Both steps, independent of each other; each failure prints one line on
// standard error and the start goes on. Never fails.
Outcome run();

// The text the settings step writes for the predecessor's file `bytes`:
// unchanged, unless it is a JSON object whose "output_dir" names
// `old_pictures` (compared by components); then that value becomes
// `new_pictures` and the document is written pretty with sorted keys.
std::string migrated_settings_text(const std::string& bytes, std::string_view old_pictures,
                                   std::string_view new_pictures);

}  // namespace migrate
