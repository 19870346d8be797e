#pragma once
// The process's shared session-bus connection: GLib's one, which the tray's
// watcher, the keyring and the toolkits' own code use. GLib ends the whole
// process (SIGTERM) when the bus behind it goes away, unless that
// connection was told otherwise.

#include <chrono>

namespace platform {

// Whether a session bus is known: an address in the environment, or the
// socket in the runtime folder. Without one GLib would launch a bus.
bool session_bus_known();

// Takes the shared connection with exit-on-close off and holds it while it
// is open: a bus that ends (restarted, or killed alone) leaves the program
// running, and what needs the bus then fails as it does without one. Only
// when a bus is known; a bus that comes up later, or again after it ended,
// is taken by the first call after it came. Every user of the shared
// connection calls this before each use (the start-up once for all, then
// each user: a bus may appear after the start). Cheap while the connection
// is held. Blocks at most `limit`; a bus that has not answered by then is
// left to a thread of its own, which still takes it when it answers, and
// later calls no longer wait for it. False when the connection GLib hands
// out is the ended bus's still: a part of the process holds it yet.
bool hold_session_bus(std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

}  // namespace platform
