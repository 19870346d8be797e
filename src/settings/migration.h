#pragma once
// Taking over the predecessor's settings file and autostart entry at start.

namespace migrate {

struct Outcome {
    // The predecessor's autostart entry was there but switched off.
    bool predecessor_autostart_off = false;
};

// Runs every migration step that applies; reports its own failures on
// standard error and never fails.
Outcome run();

}  // namespace migrate
