#pragma once
// AppShared: what the UI thread shares with every other thread. Workers never
// touch the App; each answers in its own type, start-up wraps the answer into
// an AppEvent posted here, and the UI thread applies them between frames. A
// post always leads to a UI frame soon, also while the main window is hidden.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "ai/ai.h"
#include "ai/task_job.h"
#include "capture/capture.h"
#include "capture/flags.h"
#include "clipboard/clipboard.h"
#include "core/channel.h"
#include "core/command.h"
#include "deliver/deliver.h"
#include "instance/instance.h"
#include "render/image.h"
#include "tray/tray.h"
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

// Payloads, one per kind that has one; the workers' answers come in their
// own types.
struct TextPayload {  // CaptureFailed, ClipboardFailed, Notice
    std::string text;
    bool failure = false;  // a Notice that says something did not happen
};
using PathPayload = instance::OpenRequest;  // OpenRequest
struct NotRegularFile {};
struct ImageOpenedPayload {
    std::uint64_t generation = 0;
    std::variant<SharedImage, std::string, NotRegularFile> outcome;  // picture, failure text, not a file
    std::filesystem::path path;
    std::string stem;
};
using SavedPayload = deliver::Saved;
using SaveFailedPayload = deliver::SaveFailed;
using AiAnswerPayload = AiAnswer;
struct AiCheckPayload {  // AiCheck
    std::uint64_t generation = 0;
    ai::Availability availability = ai::Availability::NotUsable;
};
using CaptureDonePayload = capture::JobDone;  // CaptureDone
// A Command event's payload is core's CommandPayload.

using AppEventPayload =
    std::variant<std::monostate, CaptureDonePayload, TextPayload, PathPayload, ImageOpenedPayload, SavedPayload,
                 SaveFailedPayload, AiAnswerPayload, AiCheckPayload, CommandPayload, UpdateCheckResult>;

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

// The capture flags it shares with the capture worker are its base; the
// command sink hotkeys, tray and instance server send to is AppShared too.
struct AppShared final : capture::Flags, CommandSink {
    Sender<CaptureRequest> capture_sender;

    std::mutex events_mutex;
    std::vector<AppEvent> events;  // guarded by events_mutex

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
    void request(Command command, Claimed claimed = Claimed::No) override;
    bool claim_capture() override { return !busy.exchange(true); }
    // Takes the whole queue (UI thread).
    std::vector<AppEvent> take_events();
};

using PostEventCallback = std::shared_ptr<std::function<void(AppEvent)>>;

namespace app {

void request_ui_frame();  // a repaint of the main window soon (any thread)

PostEventCallback post_event_callback(std::shared_ptr<AppShared> shared);

// Each worker's answer wrapped into its event on `shared` (start_up.cpp),
// and the ports of the threads that send commands.
capture::Answer capture_answers(std::shared_ptr<AppShared> shared);
deliver::Answer delivery_answers(std::shared_ptr<AppShared> shared);
deliver::Notify notices(std::shared_ptr<AppShared> shared);  // Notice events
clipboard::FailureSink clipboard_failures(std::shared_ptr<AppShared> shared);
std::function<void(clipboard::PasteReply)> paste_answers(std::shared_ptr<AppShared> shared);
std::function<void(AiAnswer)> ai_answers(std::shared_ptr<AppShared> shared);
std::function<void(UpdateCheckResult)> update_answers(std::shared_ptr<AppShared> shared);
instance::Ports instance_ports(std::shared_ptr<AppShared> shared);
tray::Ports tray_ports(std::shared_ptr<AppShared> shared);

}  // namespace app
