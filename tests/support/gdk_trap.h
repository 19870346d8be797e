#pragma once
// GDK's error trap used on the thread that runs GTK's main loop while
// another part of the process has swapped Xlib's error handler.

namespace testsupport {

// Sets an error handler of its own, has the default main context's owner
// push and pop a GDK error trap and log `warning` (a GLib warning), then
// puts the handler back. False when the main loop did not run it in 10 s.
bool trap_beside_a_swapped_error_handler(const char* warning);

}  // namespace testsupport
