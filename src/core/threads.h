#pragma once
// Named threads, the processor count and the band pool. Every thread the
// program starts has a row in one table: its role, the name the program
// gives it, and the name the kernel keeps. Linux keeps at most 15 bytes of a
// thread's name and refuses longer ones (the thread would keep its creator's
// name), so the long names carry a short form there.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace core {

// What a thread is for; one row each in thread_table().
enum class ThreadRole : std::uint8_t {
    Capture,        // the capture worker
    Deliver,        // the delivery worker
    Clipboard,      // the clipboard worker
    ClipboardOwner, // answers other programs' pastes of our X11 clipboard
    Hotkeys,        // the X11 global-shortcut listener
    Tray,           // GTK's main loop and the tray menu
    Instance,       // the single-instance server
    Signals,        // turns SIGTERM, SIGINT and SIGHUP into a quit
    Update,         // the daily update check, and the About tab's one
    AiCheck,        // whether the AI service answers
    Ai,             // one AI request of the editor
    AiTest,         // the AI tab's connection test
    AiModels,       // the AI tab's model list
    Keyring,        // key store reads and writes of the preferences
    KeyringCall,    // one secret-service call, waited for within a bound
    Open,           // decodes an image file
    Browse,         // the preferences' folder chooser
    Dialog,         // a GTK file dialog where the tray's GTK does not run
    Filters,        // the editor's effects preview
    Bands,          // the band pool's helpers
    Grab,           // X11 shared-memory band readers of one capture
    Export,         // a PDF export
    Print,          // a print
    AiSave,         // writes an AI answer to a file
    ChildWait,      // reaps a child process started without waiting
    ColorScheme,    // asks the desktop portal for its colour scheme
    KeyMaps,        // follows keyboard-mapping changes for the windows' text
    SessionBus,     // takes the shared session-bus connection at start-up
};

struct ThreadName {
    ThreadRole role;
    std::string_view name;    // "orvanta-" and the role
    std::string_view kernel;  // the name the kernel keeps: 15 bytes at most, one per role
};

// Every role's row, in the order of ThreadRole.
std::span<const ThreadName> thread_table();
// The program's name of `role`'s threads.
std::string_view thread_name(ThreadRole role);
// The name the kernel is given for `role`'s threads.
std::string_view kernel_thread_name(ThreadRole role);

// Starts `body` on a thread named for `role`; none when it cannot be started
// (then `why`, when given, holds the system's error text).
std::optional<std::thread> start_thread(ThreadRole role, std::function<void()> body, std::string* why = nullptr);
// Same, detached; false when it cannot be started. Callers say beside the
// call why the thread may outlive them.
bool start_detached(ThreadRole role, std::function<void()> body, std::string* why = nullptr);

// A stand-in for a system that cannot make more threads, for tests: while
// `refuse` is set (an empty one clears it), every start of a thread whose
// role it answers true for fails as the system's refusal does. The program
// itself never sets one.
void refuse_thread_starts(std::function<bool(ThreadRole)> refuse);

// Processors this process may use (at least 1), computed once.
unsigned worker_count();

// Runs fn(ctx, k) for k in [0, bands) on a few threads kept for the purpose
// (started on first use, worker_count() - 1 of them, at most 15) and the
// caller, and returns when all are done. The caller takes bands itself, so it
// never waits on a helper busy elsewhere: at worst it does every band alone.
// Several callers may share the pool at once.
void run_bands_on_pool(unsigned bands, void (*fn)(void*, unsigned), void* ctx);

// Runs body(k) for k in [0, bands); one band (or none asked) runs body(0) on
// the caller alone.
template <typename Body>
void run_bands(unsigned bands, Body&& body) {
    if (bands <= 1) {
        body(0u);
        return;
    }
    using B = std::remove_reference_t<Body>;
    run_bands_on_pool(
        bands, [](void* ctx, unsigned k) { (*static_cast<B*>(ctx))(k); }, const_cast<void*>(static_cast<const void*>(&body)));
}

// Rows [r0, r1) of band k when `rows` are cut into `bands` bands of equal
// height (the last ones shorter or empty).
std::pair<int, int> band_rows(int rows, unsigned bands, unsigned k);

}  // namespace core
