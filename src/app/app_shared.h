#pragma once
// AppShared: what the UI thread shares with every other thread. Workers never
// touch the App; they post AppEvent records, and the UI thread applies them
// between frames. A post always leads to a UI frame soon, also while the main
// window is hidden.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "capture/snapshot.h"
#include "core/channel.h"
#include "core/command.h"
#include "render/image.h"
#include "update/release.h"

enum class AppEventKind : std::uint8_t {
    CaptureDone = 0,
    CaptureFailed = 1,
    Command = 2,
    OpenRequest = 3,
    ImageOpened = 4,
    Saved = 5,
    SaveFailed = 6,
    ClipboardFailed = 7,
    Notice = 8,
    AiAnswer = 9,
    AiCheck = 10,
    UpdateInfo = 11,
    Pasted = 12,  // the clipboard worker's paste answer (ImageOpenedPayload, picture or text)
};

// Payloads, one per kind that has one.
struct TextPayload {  // CaptureFailed, ClipboardFailed, Notice
    std::string text;
    bool failure = false;  // a Notice that says something did not happen
};
// What the program made of an open request that a requester waits for.
enum class OpenAnswer : std::uint8_t {
    Taken = 0,       // opened, or handed on to a newer request
    Refused = 1,     // an editor keeps its changes
    Unreadable = 2,  // not a file, or no picture could be read from it
};
struct PathPayload {  // OpenRequest
    std::filesystem::path path;
    // Set by a requester that waits for the answer: what became of the
    // file (the notice says why when it was not opened).
    std::shared_ptr<std::promise<OpenAnswer>> taken;
};
struct NotRegularFile {};
struct ImageOpenedPayload {
    std::uint64_t generation = 0;
    std::variant<SharedImage, std::string, NotRegularFile> outcome;  // picture, failure text, not a file
    std::filesystem::path path;
    std::string stem;
};
struct SavedPayload {
    std::uint64_t size = 0;
    std::uint64_t write_ms = 0;
    std::filesystem::path path;
    bool from_editor = false;
    std::uint64_t editor_id = 0;
    std::uint64_t edit_count = 0;  // the editor's edit counter when the save was asked
    std::uint64_t capture_editor_id = 0;  // a capture's own save: the editor shown on it, 0 for none
    // The name asked for, when the save went under another (its format cannot be written).
    std::optional<std::filesystem::path> asked = std::nullopt;
};
struct SaveFailedPayload {
    std::string text;
    bool from_editor = false;
    std::uint64_t editor_id = 0;
    std::uint64_t edit_count = 0;  // as in SavedPayload
    std::uint64_t capture_editor_id = 0;  // as in SavedPayload
};
struct AiAnswerPayload {
    std::uint64_t editor_id = 0;
    std::uint64_t request_id = 0;
    bool failed = false;
    std::string text;
    bool keyring_failed = false;  // the key could not be read
};
struct AiCheckPayload {  // AiCheck
    std::uint64_t generation = 0;
    bool usable = false;
    bool keyring_failed = false;  // not usable because the keyring failed (locked, say)
};
struct CaptureDonePayload {  // CaptureDone
    CaptureMode mode = CaptureMode::Region;  // the effective mode
    Snapshot snapshot;
};
// A command, on the capture channel and in a Command event. A claimed one's
// caller holds busy already (claim_capture): the capture worker takes it
// without testing busy again.
struct CommandPayload {  // Command
    Command command = Command::Show;
    Claimed claimed = Claimed::No;
    friend bool operator==(const CommandPayload&, const CommandPayload&) = default;
};

using AppEventPayload =
    std::variant<std::monostate, CaptureDonePayload, TextPayload, PathPayload, ImageOpenedPayload, SavedPayload,
                 SaveFailedPayload, AiAnswerPayload, AiCheckPayload, CommandPayload, UpdateCheckResult>;

// The capture worker's chores beside the captures, each skipped while a
// capture runs.
enum class CaptureChore : std::uint8_t {
    ReleaseSpareMemory = 0,  // give back the storage kept from earlier grabs
    WarmUp = 1,              // ready the back-end for the first capture
};
// What the capture channel carries: a capture command (any other command is
// dropped, and its claim given back), or a chore.
using CaptureRequest = std::variant<CommandPayload, CaptureChore>;

struct AppEvent {
    AppEventKind kind = AppEventKind::Notice;
    AppEventPayload payload;

    static AppEvent capture_done(CaptureMode mode, Snapshot s) {
        return {AppEventKind::CaptureDone, CaptureDonePayload{mode, std::move(s)}};
    }
    static AppEvent text(AppEventKind k, std::string t) { return {k, TextPayload{std::move(t)}}; }
    static AppEvent failure_notice(std::string t) { return {AppEventKind::Notice, TextPayload{std::move(t), true}}; }
    static AppEvent command(Command c, Claimed claimed = Claimed::No) {
        return {AppEventKind::Command, CommandPayload{c, claimed}};
    }
};

struct AppShared {
    Sender<CaptureRequest> capture_sender;
    // Set once before the capture thread starts: hides the main window and
    // blocks (a bounded time) until the UI thread has applied it. Unset in
    // tests without a window.
    std::function<void()> hide_main_window;

    std::mutex events_mutex;
    std::vector<AppEvent> events;  // guarded by events_mutex

    std::atomic<std::uint64_t> capture_delay_ms{0};

    std::mutex shortcut_mutex;
    std::map<std::uint32_t, CaptureMode> shortcut_modes;  // guarded by shortcut_mutex

    std::mutex last_region_mutex;
    std::optional<geom::Rect32> last_region;  // guarded by last_region_mutex

    std::atomic<bool> busy{false};
    std::atomic<bool> shown_before_capture{true};
    std::atomic<bool> window_shown{true};
    // True only while the tray icon is really up (a StatusNotifier watcher
    // on the bus, or the fallback icon embedded in a tray); written by the
    // tray thread, read by the UI's close-to-hide rule.
    std::atomic<bool> tray_running{false};
    // A termination signal asked for the quit: it ends the program without
    // the save-changes question, which nobody may be there to answer.
    std::atomic<bool> quit_at_once{false};

    // Appends under the queue's lock, then asks for a UI frame and wakes the
    // event loop (unless exit has begun). Any thread; never fails.
    void post(AppEvent event);
    // Captures go to the capture channel (ignored when the worker is gone);
    // any other command is posted as a Command event. A claimed capture
    // (below) travels with the mark.
    void request(Command command, Claimed claimed = Claimed::No);
    // Sets busy for a capture about to be asked for; false when a capture or
    // its follow-up runs already, so the request would be dropped. Lets a
    // caller that must say whether it was taken (the instance server) know.
    bool claim_capture() { return !busy.exchange(true); }
    // Takes the whole queue (UI thread).
    std::vector<AppEvent> take_events();
};

using PostEventCallback = std::shared_ptr<std::function<void(AppEvent)>>;

namespace app {

void request_ui_frame();  // a repaint of the main window soon (any thread)

PostEventCallback post_event_callback(std::shared_ptr<AppShared> shared);

}  // namespace app
