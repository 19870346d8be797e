// The application object without a window: events and commands against an
// App state before and after, the exit sequence with a real worker thread,
// and the window sizes and size texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include <unistd.h>

#include <imgui.h>

#include "app/app.h"
#include "app/start.h"
#include "core/threads.h"
#include "editor/screen.h"
#include "i18n/i18n.h"
#include "instance/instance.h"
#include "output/image_codec.h"
#include "settings/autostart.h"
#include "overlay/overlay.h"
#include "support/process.h"
#include "support/settings_env.h"
#include "ui/look.h"

using i18n::tr;
using i18n::tr_args;

namespace {

// Exercises an App whose window, clock and file dialog are plain functions: the Harness records
// the viewport commands it sends and can run a clipboard worker for it. In the two big tables
// every row gets a fresh Harness, prepares state, posts an event or runs a command, and checks
// what is left. The later tests put in their own deliver worker, temporary home or refused thread
// to follow start and exit. Workers answer by posting to the shared event queue, so their results
// become visible once the test's thread has handled that queue or run the exit.
SharedImage picture(std::uint32_t w = 4, std::uint32_t h = 3) { return share(Image(w, h)); }

// Goes through mark_edited instead of setting the flag, so that the edit count moves too. Saves
// and close requests are matched by that count, and the cases below rely on it.
std::unique_ptr<Editor> editor(bool modified) {
    auto e = Editor::make(picture(), "doc", LocalDateTime::now(), std::nullopt);
    if (modified) e->mark_edited();
    return e;
}

// A selection in progress, without an outcome yet.
overlay::SharedCover some_session() { return std::make_shared<overlay::CoverSession>(overlay::CoverState{}); }

// The ports and the clipboard worker capture `this`, so a Harness has to stay where it was built.
// The atomic member already rules out copying and moving it.
struct Harness {
    std::vector<gui::ViewportCommand> sent;
    // Read on the worker thread without a lock, as is clipboard_silent, so set both before
    // start_clipboard. If it is empty and the worker is not silent, a paste job is taken and gets
    // no answer, and settle_paste then waits out its full time.
    std::optional<clipboard::PasteReply> paste_answer;  // what the test clipboard worker answers
    bool clipboard_silent = false;                       // keeps the reply without answering
    std::unique_ptr<App> app;
    std::thread clipboard_thread;
    std::vector<std::function<void(clipboard::PasteReply)>> held;  // answers kept back
    // Number of entries in `held`. The worker raises it with release order after the push, and the
    // test reads it with acquire order before it touches held[0]; that order is what makes the
    // vector readable from the other thread.
    std::atomic<int> held_count{0};

    Harness() {
        AppParts parts;
        parts.settings = Settings::make_default();
        parts.settings.output_dir = "/nonexistent/orvanta-test";
        parts.ports.send = [this](gui::ViewportCommand c) { sent.push_back(std::move(c)); };
        parts.ports.info = [] { return gui::ViewportInfo{}; };
        // The clock stands still at 100.0. That lets a case compare notice_time exactly, and no
        // time passes between two calls of logic.
        parts.ports.time = [] { return 100.0; };
        // The answer is an optional path that is empty, which stands for a dialog the user
        // cancelled. The "open file cancelled" case depends on it.
        parts.ports.open_dialog = [](const std::string&, const std::vector<std::string>&) -> DialogAnswer {
            return std::optional<std::filesystem::path>{};
        };
        app = std::make_unique<App>(std::move(parts));
    }
    // The worker uses `held`, which is declared after `app` and so is destroyed before it. Joining
    // here, ahead of the members' destruction, keeps the thread from writing into a vector that is
    // gone.
    ~Harness() {
        app->clipboard_link->close_and_join();
    }
    // A clipboard worker answering pastes with `paste_answer`.
    void start_clipboard() {
        // The link gets a copy of the sender and the local one ends with this function. Closing
        // the link can then end the recv loop, and with it the thread.
        auto [tx, rx] = make_channel<clipboard::ClipboardJob>();
        app->clipboard_link->sender = tx;
        app->clipboard_link->thread.emplace([this, rx = std::move(rx)]() mutable {
            while (auto job = rx.recv())
                if (auto* p = std::get_if<clipboard::PasteJob>(&*job)) {
                    if (clipboard_silent) {
                        // Keeps the reply function itself, so the test can call it later from its
                        // own thread and play a late answer.
                        held.push_back(p->answer);
                        held_count.fetch_add(1, std::memory_order_release);
                    } else if (paste_answer) {
                        p->answer(*paste_answer);
                    }
                }
        });
    }
    // Searches everything sent since the Harness was built and looks at the kind alone. A Visible
    // command that hides the window matches as well, so a test about hiding has to look at `shown`
    // too.
    bool sent_kind(gui::CommandKind k) const {
        for (auto& c : sent)
            if (c.kind == k) return true;
        return false;
    }
    // Handles the queue at once on the calling thread, including events that were already waiting.
    // When it returns, the effect of the event can be checked.
    void post(AppEvent e) {
        app->shared->post(std::move(e));
        app->handle_events();
    }
    // Handles the paste answer once the test worker posted it.
    void settle_paste() {
        // Leaves at once where no paste is running or the worker holds its answer back, since no
        // event would come and the wait would last its full ten seconds.
        if (!app->paste_running || clipboard_silent) return;
        // The result of the wait is not looked at: after a timeout handle_events finds no answer,
        // and the checks of the case fail on the missing picture or notice.
        testsupport::wait_until([&] {
            // The worker adds to the queue from its own thread, so even the look at empty() needs
            // the mutex. The lock ends with each poll, which lets the worker post in between.
            std::lock_guard lock(app->shared->events_mutex);
            return !app->shared->events.empty();
        }, 10.0);
        app->handle_events();
    }
};

// Names one state of one document. A finished save may close an editor when both the document and
// the edit count match, as the cases on closing after a save show.
EditorSession::SaveToClose close_of(const Editor& e) { return {e.doc_id, e.edit_count}; }

AppEvent save_failed(const Editor& e, std::uint64_t edit_count) {
    return AppEvent{AppEventKind::SaveFailed, SaveFailedPayload{"disk full", {true, e.doc_id, edit_count}}};
}

// With from_editor false and both numbers 0 this is the save of a fresh capture, which belongs to
// no editor.
AppEvent saved(std::uint64_t id, std::uint64_t edit_count, bool from_editor = true) {
    return AppEvent{AppEventKind::Saved, SavedPayload{2048, 7, "/tmp/x.png", {from_editor, id, edit_count}}};
}

// One row of the event table. `event` runs after `before` because it reads ids and counts from the
// prepared editor, and it may change the state once more between building the event and returning
// it. `check` may post further events to go on from the result.
struct EventCase {
    const char* name;
    std::function<void(Harness&)> before;
    std::function<AppEvent(Harness&)> event;
    std::function<void(Harness&)> check;
};

TEST(AppEvents, EachKindAgainstState) {
    const std::vector<EventCase> cases = {
        {"saved clears modified when no edit came after the save",
         [](Harness& h) {
             h.app->replace_screen_with_editor(editor(true));
             // One save is under way, so its answer has to bring the count from 1 to 0.
             h.app->editors.shown()->saves_pending = 1;
         },
         [](Harness& h) { return saved(h.app->editors.shown()->doc_id, h.app->editors.shown()->edit_count); },
         [](Harness& h) {
             Editor* e = h.app->editors.shown();
             ASSERT_NE(e, nullptr);
             EXPECT_FALSE(e->modified);
             EXPECT_EQ(e->saves_pending, 0u);
             EXPECT_EQ(e->saved_path, std::filesystem::path("/tmp/x.png"));
             EXPECT_EQ(e->notice, tr_args("app.saved", {"/tmp/x.png"}));
             EXPECT_EQ(h.app->settings.last_saved, std::filesystem::path("/tmp/x.png"));
             EXPECT_TRUE(h.app->has_last_capture);
             EXPECT_EQ(h.app->notice, tr_args("app.saved", {"/tmp/x.png"}));
         }},
        {"saved keeps modified after an edit during the save",
         [](Harness& h) { h.app->replace_screen_with_editor(editor(true)); },
         [](Harness& h) {
             // The event is built before the next edit and so carries the old count. If the save
             // wrote state 1, the editor is at 2 when the answer arrives, and clearing `modified`
             // would hide an edit that is not in the file.
             AppEvent e = saved(h.app->editors.shown()->doc_id, h.app->editors.shown()->edit_count);
             h.app->editors.shown()->mark_edited();
             return e;
         },
         [](Harness& h) {
             EXPECT_TRUE(h.app->editors.shown()->modified);
             // No save was counted in this row. The count is unsigned, so lowering it without a
             // check would wrap round to a huge number.
             EXPECT_EQ(h.app->editors.shown()->saves_pending, 0u) << "never below 0";
         }},
        {"close after save closes the editor that asked",
         [](Harness& h) {
             h.app->replace_screen_with_editor(editor(true));
             h.app->editors.close_after_save = close_of(*h.app->editors.shown());
         },
         [](Harness& h) { return saved(h.app->editors.shown()->doc_id, h.app->editors.shown()->edit_count); },
         [](Harness& h) {
             EXPECT_EQ(h.app->screen_kind(), ScreenKind::Home);
             EXPECT_FALSE(h.app->editors.close_after_save);
         }},
        {"close after save of another editor leaves the shown one",
         [](Harness& h) {
             h.app->replace_screen_with_editor(editor(true));
             h.app->editors.park(editor(true));
             // Both editors were edited once, so their edit counts agree and the document id alone
             // tells them apart. Matching by the count would close the wrong editor.
             h.app->editors.close_after_save = close_of(*h.app->editors.parked());
         },
         [](Harness& h) { return saved(h.app->editors.shown()->doc_id, h.app->editors.shown()->edit_count); },
         [](Harness& h) {
             EXPECT_EQ(h.app->screen_kind(), ScreenKind::Editor);
             ASSERT_TRUE(h.app->editors.parked());
             EXPECT_EQ(h.app->editors.close_after_save, close_of(*h.app->editors.parked()));
         }},
        {"close after save with an edit during the save keeps the editor",
         [](Harness& h) {
             h.app->replace_screen_with_editor(editor(true));
             h.app->editors.close_after_save = close_of(*h.app->editors.shown());
         },
         [](Harness& h) {
             // Here the close request and the answer agree with each other, but the editor has
             // moved one edit further. Closing it on that match alone would throw the newer edit
             // away.
             AppEvent e = saved(h.app->editors.shown()->doc_id, h.app->editors.shown()->edit_count);
             h.app->editors.shown()->mark_edited();
             return e;
         },
         [](Harness& h) {
             ASSERT_EQ(h.app->screen_kind(), ScreenKind::Editor);
             EXPECT_TRUE(h.app->editors.shown()->modified);
         }},
        {"an earlier save's answer leaves the close for the save that was sent to close",
         [](Harness& h) {
             h.app->replace_screen_with_editor(editor(true));
             Editor& e = *h.app->editors.shown();
             // A second edit, so that an earlier edited state exists. The answer below carries
             // count - 1 while the close request waits for the current count.
             e.mark_edited();
             h.app->editors.close_after_save = close_of(e);
         },
         [](Harness& h) { return saved(h.app->editors.shown()->doc_id, h.app->editors.shown()->edit_count - 1); },
         [](Harness& h) {
             ASSERT_EQ(h.app->screen_kind(), ScreenKind::Editor);
             EXPECT_TRUE(h.app->editors.shown()->modified);
             EXPECT_EQ(h.app->editors.close_after_save, close_of(*h.app->editors.shown()));
         }},
        {"an earlier save's failure leaves the close; its own failure clears it",
         [](Harness& h) {
             h.app->replace_screen_with_editor(editor(true));
             h.app->editors.shown()->mark_edited();
             h.app->editors.close_after_save = close_of(*h.app->editors.shown());
             // Empties the queue before the two failures are posted, so the check halfway through
             // sees the effect of the first failure alone.
             h.app->handle_events();
         },
         [](Harness& h) {
             Editor& e = *h.app->editors.shown();
             // The older failure is posted and handled inside the event builder, and its result is
             // checked there. The failure that is returned carries the current count and goes
             // through the harness like that of other rows.
             h.app->shared->post(save_failed(e, e.edit_count - 1));
             h.app->handle_events();
             EXPECT_EQ(h.app->editors.close_after_save, close_of(e));
             return save_failed(e, e.edit_count);
         },
         [](Harness& h) {
             EXPECT_EQ(h.app->screen_kind(), ScreenKind::Editor);
             EXPECT_FALSE(h.app->editors.close_after_save);
         }},
        {"a copy failure replaces the editor's Copying notice",
         [](Harness& h) {
             h.app->replace_screen_with_editor(editor(true));
             // Put there by hand, as if a copy were running. If the failure reached the home
             // notice only, the editor would go on saying that it copies.
             h.app->editors.shown()->notice = tr("app.copying");
         },
         [](Harness&) { return AppEvent{AppEventKind::ClipboardFailed, TextPayload{"no owner"}}; },
         [](Harness& h) {
             const std::string want = tr_args("app.clipboard_failed", {"no owner"});
             EXPECT_EQ(h.app->editors.shown()->notice, want);
             EXPECT_EQ(h.app->notice, want);
         }},
        {"a worker's notice reaches the shown editor",
         [](Harness& h) { h.app->replace_screen_with_editor(editor(true)); },
         [](Harness&) { return AppEvent{AppEventKind::Notice, TextPayload{"PDF exported: /tmp/a.pdf"}}; },
         [](Harness& h) {
             EXPECT_EQ(h.app->editors.shown()->notice, "PDF exported: /tmp/a.pdf");
             EXPECT_EQ(h.app->notice, "PDF exported: /tmp/a.pdf");
         }},
        {"saved of a fresh capture gives the capture notice",
         [](Harness& h) { h.app->last_capture_ms = 12; }, [](Harness&) { return saved(0, 0, false); },
         [](Harness& h) {
             // The numbers come from two places: 2048 bytes become "2 KB" and 7 is taken from the
             // event, while 12 is the last_capture_ms set before it.
             EXPECT_EQ(h.app->notice, tr_args("app.capture_saved", {"/tmp/x.png", "2 KB", "12", "7"}));
         }},
        {"save failed lowers saves in flight and clears that editor's close",
         [](Harness& h) {
             h.app->replace_screen_with_editor(editor(true));
             // Two saves are in flight and one fails, so one must remain. Setting the count to 0
             // would forget the save that is still running.
             h.app->editors.shown()->saves_pending = 2;
             h.app->editors.close_after_save = close_of(*h.app->editors.shown());
         },
         [](Harness& h) {
             return save_failed(*h.app->editors.shown(), h.app->editors.shown()->edit_count);
         },
         [](Harness& h) {
             EXPECT_EQ(h.app->editors.shown()->saves_pending, 1u);
             EXPECT_EQ(h.app->editors.shown()->notice, tr_args("app.save_failed", {"disk full"}));
             EXPECT_FALSE(h.app->editors.close_after_save);
             EXPECT_EQ(h.app->notice, tr_args("app.save_failed", {"disk full"}));
         }},
        {"stale image opened opens nothing and clears Opening",
         [](Harness& h) {
             // The answer carries 4 while 5 is current, so its picture must not open. The reading
             // flag and the notice still have to go, or the window would keep announcing a file
             // that does not come.
             h.app->open_requests.generation = 5;
             h.app->open_requests.reading = true;
             h.app->notice = tr("app.opening");
         },
         [](Harness&) { return AppEvent{AppEventKind::ImageOpened, ImageOpenedPayload{4, picture(), "/a.png", "a"}}; },
         [](Harness& h) {
             EXPECT_EQ(h.app->screen_kind(), ScreenKind::Home);
             EXPECT_FALSE(h.app->open_requests.reading);
             EXPECT_FALSE(h.app->notice);
         }},
        {"image opened becomes the editor with the stem as title",
         [](Harness& h) { h.app->open_requests.generation = 3; },
         [](Harness&) { return AppEvent{AppEventKind::ImageOpened, ImageOpenedPayload{3, picture(), "/d/a.png", "a"}}; },
         [](Harness& h) {
             ASSERT_NE(h.app->editors.shown(), nullptr);
             EXPECT_EQ(h.app->editors.shown()->title, "a");
             EXPECT_EQ(h.app->editors.shown()->saved_path, std::filesystem::path("/d/a.png"));
             // Opening the picture moves the generation from 3 to 4, so another answer that still
             // carries 3 would be stale.
             EXPECT_EQ(h.app->open_requests.generation, 4u);
         }},
        {"image opened does not replace a modified editor",
         [](Harness& h) {
             h.app->open_requests.generation = 3;
             // The editor with changes is parked, not shown, and it still blocks the picture. The
             // screen stays Home, and the notice names the file that was not opened.
             h.app->editors.park(editor(true));
         },
         [](Harness&) { return AppEvent{AppEventKind::ImageOpened, ImageOpenedPayload{3, picture(), "/a.png", "a"}}; },
         [](Harness& h) {
             EXPECT_EQ(h.app->screen_kind(), ScreenKind::Home);
             EXPECT_EQ(h.app->notice, tr_args("app.open.editor_keeps_changes", {"/a.png"}));
         }},
        {"image opened during a selection waits in pending open",
         [](Harness& h) {
             h.app->open_requests.generation = 1;
             h.app->cover_session = some_session();
         },
         [](Harness&) { return AppEvent{AppEventKind::ImageOpened, ImageOpenedPayload{1, picture(), "/b.png", "b"}}; },
         [](Harness& h) {
             // What waits for the end of the selection is the path; no editor is made from the
             // picture that came with the event.
             EXPECT_EQ(h.app->open_requests.during_selection, std::filesystem::path("/b.png"));
             EXPECT_EQ(h.app->screen_kind(), ScreenKind::Home);
         }},
        {"not a file", [](Harness&) {},
         [](Harness&) { return AppEvent{AppEventKind::ImageOpened, ImageOpenedPayload{0, NotRegularFile{}, "/d", ""}}; },
         [](Harness& h) { EXPECT_EQ(h.app->notice, tr_args("app.open.not_a_file", {"/d"})); }},
        {"open request during a selection replaces the pending path",
         [](Harness& h) {
             h.app->cover_session = some_session();
             // There is one place for a waiting file, and the newest request takes it. The first
             // path is replaced, not queued.
             h.app->open_requests.during_selection = "/first.png";
         },
         [](Harness&) { return AppEvent{AppEventKind::OpenRequest, PathPayload{"/second.png", nullptr}}; },
         [](Harness& h) { EXPECT_EQ(h.app->open_requests.during_selection, std::filesystem::path("/second.png")); }},
        {"ai check of the current generation", [](Harness& h) { h.app->ai.check_generation = 3; },
         [](Harness&) { return AppEvent{AppEventKind::AiCheck, AiCheckPayload{3, ai::Availability::Usable}}; },
         [](Harness& h) {
             EXPECT_EQ(h.app->ai.state, AiState::Usable);
             EXPECT_FALSE(h.app->ai.check_running);
         }},
        {"a locked keyring offers AI, saying so; a request that reads the key checks again",
         [](Harness& h) { h.app->ai.check_generation = 3; },
         [](Harness&) { return AppEvent{AppEventKind::AiCheck, AiCheckPayload{3, ai::Availability::KeyringFailed}}; },
         [](Harness& h) {
             EXPECT_EQ(h.app->ai.state, AiState::KeyringFailed);
             // The first answer says the keyring is still locked and changes nothing. The second
             // one carries neither flag, so the key could be read; the state then falls back to
             // Unknown, not straight to Usable, and availability has to be found out again.
             h.post(AppEvent{AppEventKind::AiAnswer, AiAnswerPayload{0, 1, true, "still locked", true}});
             EXPECT_EQ(h.app->ai.state, AiState::KeyringFailed);
             h.post(AppEvent{AppEventKind::AiAnswer, AiAnswerPayload{0, 2, false, "an answer", false}});
             EXPECT_EQ(h.app->ai.state, AiState::Unknown);
         }},
        {"a request that finds the keyring locked says so from then on",
         [](Harness& h) { h.app->ai.state = AiState::Usable; },
         [](Harness&) { return AppEvent{AppEventKind::AiAnswer, AiAnswerPayload{0, 1, true, "locked", true}}; },
         [](Harness& h) { EXPECT_EQ(h.app->ai.state, AiState::KeyringFailed); }},
        {"ai check of an older generation is ignored",
         [](Harness& h) {
             // Generation 3 is still running when the answer of generation 2 comes in. The old
             // answer may neither set the state nor clear check_running, since the check that
             // counts has not answered yet.
             h.app->ai.check_generation = 3;
             h.app->ai.check_running = true;
         },
         [](Harness&) { return AppEvent{AppEventKind::AiCheck, AiCheckPayload{2, ai::Availability::Usable}}; },
         [](Harness& h) {
             EXPECT_EQ(h.app->ai.state, AiState::Unknown);
             EXPECT_TRUE(h.app->ai.check_running);
         }},
        {"update info keeps a release, drops a failure", [](Harness&) {},
         [](Harness&) { return AppEvent{AppEventKind::UpdateInfo, UpdateCheckResult{Release{"1.2", true, {}}}}; },
         [](Harness& h) {
             ASSERT_TRUE(h.app->update_info);
             EXPECT_EQ(h.app->update_info->latest_version, "1.2");
             // A failed check after a good one must leave the known release in place, and it shows
             // no notice.
             h.post(AppEvent{AppEventKind::UpdateInfo, UpdateCheckResult{UpdateError{UpdateError::Kind::Timeout, 0, {}}}});
             EXPECT_EQ(h.app->update_info->latest_version, "1.2");
             EXPECT_FALSE(h.app->notice);
         }},
        {"notice and clipboard failure", [](Harness&) {},
         [](Harness&) { return AppEvent::text(AppEventKind::ClipboardFailed, "no owner"); },
         [](Harness& h) {
             EXPECT_EQ(h.app->notice, tr_args("app.clipboard_failed", {"no owner"}));
             h.post(AppEvent::text(AppEventKind::Notice, "ready text"));
             EXPECT_EQ(h.app->notice, "ready text");
             EXPECT_EQ(h.app->notice_time, 100.0);
         }},
        {"command event runs the command", [](Harness&) {}, [](Harness&) { return AppEvent::command(Command::Quit); },
         [](Harness& h) {
             EXPECT_TRUE(h.app->quitting);
             EXPECT_TRUE(h.sent_kind(gui::CommandKind::Close));
         }},
    };
    // A row sees nothing of the rows before it, because its App is built and destroyed inside the
    // loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        c.before(h);
        h.post(c.event(h));
        // An ASSERT in a check returns from that lambda alone, so the rows after a failing one
        // still run.
        c.check(h);
    }
}

// One row of the command table. After `before` and the command, the loop settles a running paste,
// so `check` finds the pasted picture or the worker's text already handled.
struct CommandCase {
    const char* name;
    std::function<void(Harness&)> before;
    std::optional<Command> command;  // none: the case runs its own
    std::function<void(Harness&)> check;
};

TEST(AppCommands, EachCommandAgainstState) {
    const std::vector<CommandCase> cases = {
        {"open last without capture: notice, window stays hidden", [](Harness&) {}, Command::OpenLast,
         [](Harness& h) {
             EXPECT_EQ(h.app->notice, tr("app.no_capture_to_open"));
             EXPECT_FALSE(h.sent_kind(gui::CommandKind::Visible));
         }},
        {"show editor without editor or capture", [](Harness&) {}, Command::ShowEditor,
         [](Harness& h) {
             EXPECT_EQ(h.app->notice, tr("app.no_capture_to_show"));
             EXPECT_FALSE(h.sent_kind(gui::CommandKind::Visible));
         }},
        {"during a selection open last, open file, paste and show editor do nothing",
         [](Harness& h) {
             h.app->cover_session = some_session();
             // Runs four commands in the preparation step, since a row has room for one command.
             // The check then asks for no sent command whatsoever, which is stricter than asking
             // for no Visible.
             for (Command c : {Command::OpenLast, Command::OpenFile, Command::PasteImage, Command::ShowEditor})
                 h.app->run_command(c);
         },
         std::nullopt, [](Harness& h) {
             EXPECT_TRUE(h.sent.empty());
             EXPECT_FALSE(h.app->notice);
         }},
        {"show parks the editor", [](Harness& h) { h.app->replace_screen_with_editor(editor(true)); }, Command::Show,
         [](Harness& h) {
             EXPECT_EQ(h.app->screen_kind(), ScreenKind::Home);
             ASSERT_TRUE(h.app->editors.parked());
             EXPECT_TRUE(h.app->editors.parked()->modified);
             EXPECT_TRUE(h.sent_kind(gui::CommandKind::Visible));
             EXPECT_TRUE(h.app->shared->window_shown.load());
         }},
        {"show with both editors modified keeps the current one",
         [](Harness& h) {
             h.app->replace_screen_with_editor(editor(true));
             // There is one parked place. With changes in the shown and in the parked editor,
             // going Home would have to drop one of them, so the command is refused and a notice
             // says why.
             h.app->editors.park(editor(true));
         },
         Command::Show, [](Harness& h) {
             EXPECT_EQ(h.app->screen_kind(), ScreenKind::Editor);
             EXPECT_EQ(h.app->notice, tr("app.another_editor_waiting"));
         }},
        {"show with a modified parked editor releases the clean current one",
         [](Harness& h) {
             // The shown editor has no changes, so it may be released. The parked one keeps its
             // place, because its changes exist nowhere else.
             h.app->replace_screen_with_editor(editor(false));
             h.app->editors.park(editor(true));
         },
         Command::Show, [](Harness& h) {
             EXPECT_EQ(h.app->screen_kind(), ScreenKind::Home);
             ASSERT_TRUE(h.app->editors.parked());
             EXPECT_TRUE(h.app->editors.parked()->modified);
         }},
        {"show editor brings the parked editor back", [](Harness& h) { h.app->editors.park(editor(true)); }, Command::ShowEditor,
         [](Harness& h) {
             EXPECT_EQ(h.app->screen_kind(), ScreenKind::Editor);
             EXPECT_FALSE(h.app->editors.parked());
             // Bringing an editor back counts the generation up from 0 to 1. A file that was still
             // being read under 0 is then stale and cannot replace the editor.
             EXPECT_EQ(h.app->open_requests.generation, 1u);
         }},
        {"a parked editor comes back with the tool, zoom, fit and scroll it was left with",
         [](Harness& h) {
             h.app->replace_screen_with_editor(editor(true));
             EditorView& v = *h.app->editors.view();
             v.tool = Tool::Arrow;
             v.zoom = 0.4f;
             v.fit = false;
             v.fitted = true;  // the zoom is the fit of this area
             v.fitted_avail = {880, 640};
             v.shown_scale = 0.4f;
             v.shown_scroll = {30, 50};
             v.visible = geom::Vec2{880, 640};
         },
         Command::Show, [](Harness& h) {
             ASSERT_TRUE(h.app->editors.parked());
             h.app->run_command(Command::ShowEditor);
             ASSERT_EQ(h.app->screen_kind(), ScreenKind::Editor);
             const EditorView& v = *h.app->editors.view();
             EXPECT_EQ(v.tool, Tool::Arrow);
             // An exact comparison of floats is right here: the value is only stored and handed
             // back, not calculated again.
             EXPECT_EQ(v.zoom, 0.4f);
             EXPECT_FALSE(v.fit);
             EXPECT_TRUE(v.fitted);
             EXPECT_EQ(v.fitted_avail.x, 880);
             EXPECT_EQ(v.fitted_avail.y, 640);
             // The scroll comes back as a request, not as a position already in force. It holds
             // the offset {30, 50} together with the visible area and the scale 0.4 at which that
             // offset was valid.
             ASSERT_TRUE(v.scroll_back);
             EXPECT_EQ(v.scroll_back->scroll.x, 30);
             EXPECT_EQ(v.scroll_back->scroll.y, 50);
             EXPECT_EQ(v.scroll_back->visible.x, 880);
             EXPECT_EQ(v.scroll_back->scale, 0.4f);
         }},
        {"preferences park a modified editor", [](Harness& h) { h.app->replace_screen_with_editor(editor(true)); }, Command::Preferences,
         [](Harness& h) {
             EXPECT_EQ(h.app->screen_kind(), ScreenKind::Preferences);
             ASSERT_TRUE(h.app->editors.parked());
         }},
        {"preferences do not open over two modified editors",
         [](Harness& h) {
             h.app->replace_screen_with_editor(editor(true));
             h.app->editors.park(editor(true));
         },
         Command::Preferences, [](Harness& h) {
             EXPECT_EQ(h.app->screen_kind(), ScreenKind::Editor);
             EXPECT_EQ(h.app->notice, tr("app.another_editor_waiting"));
             // The window is shown although preferences were refused, so that the user can see the
             // notice.
             EXPECT_TRUE(h.sent_kind(gui::CommandKind::Visible));
         }},
        {"preferences during a selection keep the screen and show the window once it ended",
         [](Harness& h) { h.app->cover_session = some_session(); }, Command::Preferences,
         [](Harness& h) {
             EXPECT_EQ(h.app->screen_kind(), ScreenKind::Home);
             EXPECT_FALSE(h.sent_kind(gui::CommandKind::Visible));
             // A frame while the selection is alive must hold the window back. The wish has to
             // outlast that frame, since the next one, after the session is gone, is expected to
             // carry it out.
             h.app->logic();
             EXPECT_FALSE(h.sent_kind(gui::CommandKind::Visible)) << "shown over the covers";
             h.app->cover_session.reset();
             h.app->logic();
             EXPECT_TRUE(h.sent_kind(gui::CommandKind::Visible));
         }},
        {"paste parks a modified editor and shows the picture",
         [](Harness& h) {
             h.app->replace_screen_with_editor(editor(true));
             // 8 by 8 differs from the 4 by 3 of the test editors, so the width in the check tells
             // the pasted picture from the one that was there.
             h.paste_answer = picture(8, 8);
             h.start_clipboard();
         },
         Command::PasteImage, [](Harness& h) {
             ASSERT_NE(h.app->editors.shown(), nullptr);
             EXPECT_EQ(h.app->editors.shown()->title, tr("app.title.clipboard"));
             EXPECT_EQ(h.app->editors.shown()->image->width, 8u);
             ASSERT_TRUE(h.app->editors.parked());
             EXPECT_TRUE(h.app->editors.parked()->modified);
         }},
        {"paste over two modified editors releases nothing",
         [](Harness& h) {
             h.app->replace_screen_with_editor(editor(true));
             h.app->editors.park(editor(true));
             h.paste_answer = picture(8, 8);
             h.start_clipboard();
         },
         Command::PasteImage, [](Harness& h) {
             ASSERT_NE(h.app->editors.shown(), nullptr);
             // Still 4 wide: the pasted picture was given up in favour of two editors with
             // changes.
             EXPECT_EQ(h.app->editors.shown()->image->width, 4u);
             EXPECT_TRUE(h.app->editors.parked()->modified);
             EXPECT_EQ(h.app->notice, tr("app.another_editor_waiting"));
         }},
        {"paste of an empty clipboard shows the worker's text",
         [](Harness& h) {
             h.paste_answer = std::string("no image");
             h.start_clipboard();
         },
         Command::PasteImage, [](Harness& h) {
             EXPECT_EQ(h.app->notice, "no image");
             EXPECT_EQ(h.app->screen_kind(), ScreenKind::Home);
         }},
        {"paste without a worker", [](Harness&) {}, Command::PasteImage,
         [](Harness& h) { EXPECT_EQ(h.app->notice, tr("clipboard.unavailable")); }},
        {"paste the worker has not answered yet: nothing waits, a second paste is ignored",
         [](Harness& h) {
             h.clipboard_silent = true;
             h.start_clipboard();
         },
         Command::PasteImage, [](Harness& h) {
             EXPECT_TRUE(h.app->paste_running);
             EXPECT_FALSE(h.app->notice);
             // Waits until the worker holds the first reply. Without that, held[0] might not exist
             // yet when it is called below, and the count of 1 after the second paste would mean
             // nothing.
             ASSERT_TRUE(testsupport::wait_until([&] { return h.held_count.load(std::memory_order_acquire) == 1; }, 10.0));
             h.app->run_command(Command::PasteImage);
             h.app->handle_events();
             EXPECT_EQ(h.held_count.load(), 1);
             // The late answer arrives as an event and ends the paste.
             h.held[0](std::string("late"));
             h.app->handle_events();
             EXPECT_EQ(h.app->notice, "late");
             EXPECT_FALSE(h.app->paste_running);
         }},
        {"open file cancelled only shows the window", [](Harness&) {}, Command::OpenFile,
         [](Harness& h) {
             EXPECT_TRUE(h.sent_kind(gui::CommandKind::Visible));
             EXPECT_FALSE(h.app->notice);
             // A cancelled dialog leaves the generation at 0, so a file that is already being read
             // does not become stale.
             EXPECT_EQ(h.app->open_requests.generation, 0u);
         }},
        {"a capture command goes to the capture channel, not the queue", [](Harness&) {}, Command::LastRegion,
         [](Harness& h) { EXPECT_TRUE(h.app->shared->take_events().empty()); }},
        {"first show moves the window once",
         [](Harness& h) {
             h.app->main_window.first_show_position = geom::Vec2{10, 20};
             h.app->main_window.hide_on_first_frame = true;
         },
         Command::Show, [](Harness& h) {
             ASSERT_FALSE(h.sent.empty());
             // The position has to be the first command sent. If the window became visible before
             // it was moved, it would appear in one place and jump to another.
             EXPECT_EQ(h.sent[0].kind, gui::CommandKind::OuterPosition);
             EXPECT_EQ(h.sent[0].vec.x, 10);
             // Both values are used up by the first show. A position left here would move the
             // window again at a later show, after the user had placed it.
             EXPECT_FALSE(h.app->main_window.first_show_position);
             EXPECT_FALSE(h.app->main_window.hide_on_first_frame);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        c.before(h);
        // The measured span ends before settle_paste, which may wait up to ten seconds for the
        // worker. It covers the command itself, the part that would block a frame.
        const auto t0 = std::chrono::steady_clock::now();
        if (c.command) h.app->run_command(*c.command);
        // Nothing the UI thread runs waits on a worker.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
        h.settle_paste();
        c.check(h);
    }
}

// A Show during a capture (the tray's grace time, a second start) would put
// the window into the picture or take the keyboard from the covers: it waits
// for the capture's end, however it ends, and is not dropped.
// A file named relative to the start folder: the editor keeps it absolute,
// so the header names the whole folder, not "Saved in files".
TEST(AppOpen, ARelativePathIsKeptAbsolute) {
    TempHome home;
    std::filesystem::create_directories(home.root / "files");
    // 4 by 3 pixels with 4 bytes each give the 48 bytes. The file has to hold a real picture,
    // since it is read and decoded on the way to the editor.
    auto bytes = output::encode_image(Image(4, 3, std::vector<std::uint8_t>(48, 200)), OutputFormat::Bmp);
    ASSERT_TRUE(bytes);
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the App reads it.
    std::ofstream(home.root / "files" / "a.bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    const auto before = std::filesystem::current_path();
    // The current folder belongs to the whole process, so it is changed for as short a time as
    // possible. Everything that can end the test early is done before this step or after the
    // folder is restored.
    std::filesystem::current_path(home.root);
    Harness h;
    h.app->open_path("files/a.bmp");
    testsupport::wait_until([&] {
        std::lock_guard lock(h.app->shared->events_mutex);
        return !h.app->shared->events.empty();
    }, 10.0);
    h.app->handle_events();
    // Restored after the answer was handled, so the name is not looked up against another folder
    // halfway through. It comes before the first ASSERT that follows, because a failure there
    // would leave later tests in a temporary folder.
    std::filesystem::current_path(before);
    Editor* ed = h.app->editors.shown();
    ASSERT_TRUE(ed);
    ASSERT_TRUE(ed->saved_path);
    EXPECT_EQ(*ed->saved_path, home.root / "files" / "a.bmp");
    EXPECT_EQ(editor::status_line(*ed, std::nullopt),
              i18n::tr_args("editor.state.saved_in", {(home.root / "files").string()}));
}

// Checks two kinds of capture, one with the busy flag alone and one with a cover session as well.
// The wait has to end with the last of these conditions, not with a particular event.
TEST(AppCommands, ShowDuringACaptureWaitsForItsEnd) {
    struct Case {
        const char* name;
        std::function<void(Harness&)> start, end;
    } cases[] = {
        {"while the worker grabs", [](Harness& h) { h.app->shared->busy.store(true); },
         [](Harness& h) { h.app->shared->busy.store(false); }},
        {"during a selection",
         [](Harness& h) {
             h.app->shared->busy.store(true);
             h.app->cover_session = some_session();
         },
         [](Harness& h) {
             h.app->cover_session.reset();
             h.app->shared->busy.store(false);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.app->main_window.first_show_position = geom::Vec2{10, 20};
        h.app->shared->window_shown.store(false);  // a hidden start
        c.start(h);
        h.app->run_command(Command::Show);
        // Two frames, so that a wish that is merely put off by one frame would be caught.
        h.app->logic();
        h.app->logic();
        EXPECT_FALSE(h.sent_kind(gui::CommandKind::Visible));
        EXPECT_FALSE(h.app->shared->window_shown.load());
        c.end(h);
        h.app->logic();
        EXPECT_TRUE(h.sent_kind(gui::CommandKind::Visible));
        // The held-back show is a full first show: the stored position is sent as well, not just
        // the visibility.
        EXPECT_TRUE(h.sent_kind(gui::CommandKind::OuterPosition));
        EXPECT_TRUE(h.app->shared->window_shown.load());
        // Remembers how much was sent up to the show. One more frame must add nothing, which
        // proves that the wish was used up.
        const std::size_t sent = h.sent.size();
        h.app->logic();
        EXPECT_EQ(h.sent.size(), sent) << "shown once";
    }
}

TEST(AppExit, ClosesTheChannelAndJoinsAfterQueuedJobsRan) {
    TempHome home;
    Harness h;
    std::atomic<int> done{0};
    std::atomic<bool> release{false};
    auto [tx, rx] = make_channel<deliver::DeliverJob>();
    h.app->deliver_link->sender = tx;
    // Drops the test's own sender. The worker's loop ends when recv has nothing more to give, and
    // a sender left alive here would keep the channel open while on_exit waits for the thread.
    tx.reset();
    // The thread holds references to `done` and `release`, which are destroyed before `h`. The
    // join inside on_exit is therefore what ends their use in time.
    h.app->deliver_link->thread.emplace([rx = std::move(rx), &done, &release]() mutable {
        while (!release.load()) std::this_thread::yield();
        while (auto job = rx.recv()) ++done;
    });
    // The worker is still held by `release`, so both jobs are sitting in the queue when the exit
    // begins.
    ASSERT_TRUE(h.app->deliver_link->send(deliver::DeliverJob{}));
    ASSERT_TRUE(h.app->deliver_link->send(deliver::DeliverJob{}));
    bool ended = false;
    // Stands in for the real end of the process, so the test goes on and can see that the exit
    // came this far.
    h.app->ports.end_process = [&] { ended = true; };
    // Has to come before on_exit, which joins the worker on this same thread. Nobody would be left
    // to release it afterwards.
    release.store(true);
    h.app->on_exit();
    EXPECT_EQ(done.load(), 2);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(h.app->deliver_link->send(deliver::DeliverJob{})) << "closed after exit";
}

// Saves that finish while exit waits for the worker: their events are
// handled as a frame would (the remembered capture reaches settings.json, the
// editor's count comes down), other queued events are not acted on, and
// --screenshot still writes no settings.json.
TEST(AppExit, SavesEndingDuringExitAreHandled) {
    for (bool documentation : {false, true}) {
        SCOPED_TRACE(documentation ? "--screenshot" : "normal");
        TempHome home;
        Harness h;
        // A picture path is what marks the --screenshot run, the one that must leave settings.json
        // alone.
        if (documentation) h.app->documentation.picture_path = home.root / "shot.png";
        h.app->replace_screen_with_editor(editor(true));
        Editor* ed = h.app->editors.shown();
        // Two of the three answers below name this editor, one saved and one failed, so the count
        // has to end at 0. The fresh capture names no editor and must not lower it.
        ed->saves_pending = 2;
        // The order decides what remains. edited.png comes after fresh.png and so is the last
        // saved file, and the failure comes last and so gives the final notice.
        const std::vector<AppEvent> answers = {
            AppEvent{AppEventKind::Saved, SavedPayload{10, 1, "/tmp/fresh.png", {}}},
            AppEvent{AppEventKind::Saved, SavedPayload{20, 1, "/tmp/edited.png", {true, ed->doc_id, ed->edit_count}}},
            AppEvent{AppEventKind::SaveFailed, SaveFailedPayload{"disk full", {true, ed->doc_id}}},
        };
        std::atomic<bool> release{false};
        auto [tx, rx] = make_channel<deliver::DeliverJob>();
        h.app->deliver_link->sender = tx;
        tx.reset();
        // The worker keeps its own reference to the shared state and posts through it, without
        // going through the App while that is exiting.
        auto shared = h.app->shared;
        h.app->deliver_link->thread.emplace([rx = std::move(rx), &release, &answers, shared]() mutable {
            while (!release.load()) std::this_thread::yield();
            // Job i brings answer i, so the events arrive in the order of the list. `at` would
            // throw if more jobs than answers were sent.
            for (std::size_t i = 0; rx.recv(); ++i) shared->post(answers.at(i));
        });
        for (std::size_t i = 0; i < answers.size(); ++i) ASSERT_TRUE(h.app->deliver_link->send(deliver::DeliverJob{}));
        h.app->shared->post(AppEvent::command(Command::Show));  // queued before exit
        bool ended = false;
        h.app->ports.end_process = [&] { ended = true; };
        release.store(true);
        h.app->on_exit();

        EXPECT_TRUE(ended);
        EXPECT_EQ(h.app->settings.last_saved, std::filesystem::path("/tmp/edited.png"));
        EXPECT_TRUE(h.app->has_last_capture);
        // `ed` may still be used here: on_exit leaves the App and its editors in place, and the
        // end of the process is only a flag in this test.
        EXPECT_EQ(ed->saves_pending, 0u);
        EXPECT_FALSE(ed->modified);
        EXPECT_EQ(ed->saved_path, std::filesystem::path("/tmp/edited.png"));
        EXPECT_EQ(ed->notice, tr_args("app.save_failed", {"disk full"}));
        EXPECT_EQ(h.app->notice, tr_args("app.save_failed", {"disk full"}));
        EXPECT_FALSE(h.sent_kind(gui::CommandKind::Visible)) << "only saves are handled at exit";
        const auto file = *Settings::path();
        if (documentation) {
            EXPECT_FALSE(std::filesystem::exists(file));
        } else {
            ASSERT_TRUE(std::filesystem::exists(file));
            EXPECT_EQ(Settings::load().last_saved, std::filesystem::path("/tmp/edited.png"));
        }
    }
}

// A change of the live settings that settings.json cannot take (here a
// file where its folder goes, as a full disk would refuse it) is told once
// where the user is, home window and shown editor, not at every frame, and
// is still written at the exit once it can be: it is not taken as written.
TEST(AppExit, ASettingsChangeThatCouldNotBeWrittenIsToldOnceAndWrittenAtTheExit) {
    for (bool with_editor : {false, true}) {
        SCOPED_TRACE(with_editor ? "editor shown" : "home window");
        TempHome home;
        Harness h;
        h.app->ports.end_process = [] {};
        if (with_editor) h.app->replace_screen_with_editor(editor(false));
        const std::filesystem::path folder = Settings::path()->parent_path();
        // A plain file under the folder's name makes the write fail for root as well, whom missing
        // permissions would not stop.
        write_bytes(folder, "in the way");
        // Changed directly, without a call to save. The next logic has to notice by itself that
        // the live settings differ from the written ones.
        h.app->settings.theme = Theme::Light;
        ::testing::internal::CaptureStderr();
        h.app->logic();
        EXPECT_EQ(h.app->notice, tr("app.prefs_not_written"));
        if (with_editor) EXPECT_EQ(h.app->editors.shown()->notice, tr("app.prefs_not_written"));
        // Cleared by hand, so that a second telling in the next five frames would show up. On
        // standard error the same is checked by counting one line.
        h.app->notice.reset();
        for (int i = 0; i < 5; ++i) h.app->logic();
        EXPECT_FALSE(h.app->notice) << "told once";
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

        // Clears the way for the folder. No logic runs in between, so the write that succeeds is
        // the one made by on_exit.
        std::filesystem::remove(folder);
        h.app->on_exit();
        EXPECT_EQ(Settings::load().theme, Theme::Light);
    }
}

// Where the last write at the exit still fails, no later try comes: the
// lost change is said on standard error (not "tried again later").
TEST(AppExit, AChangeTheLastWriteCannotTakeIsToldLost) {
    TempHome home;
    Harness h;
    h.app->ports.end_process = [] {};
    write_bytes(Settings::path()->parent_path(), "in the way");
    h.app->settings.theme = Theme::Light;
    ::testing::internal::CaptureStderr();
    // No frame ran before this, so the write at the exit is the first try and also the last. The
    // whole of standard error is compared, which rules out an additional line that promises
    // another try.
    h.app->on_exit();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Orvanta : r\u00e9glages non \u00e9crits dans settings.json ; la modification est perdue.\n");
}

// The first start's write refused: it is told, and tried again like any
// later one instead of being taken as written; the session start is
// switched on only by that first write landing.
TEST(AppStart, AFirstWriteThatFailsIsToldAndTriedAgain) {
    TempHome home;
    const std::filesystem::path folder = Settings::path()->parent_path();
    write_bytes(folder, "in the way");
    ::testing::internal::CaptureStderr();
    app::StartSettings start = app::start_settings(StartInfo{});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(start.first_write, settings::SaveOutcome::Failed);
    EXPECT_NE(err.find("settings.json could not be written"), std::string::npos) << err;
    // The flag is already set in memory although the file could not be written. The later write at
    // the exit is what carries it to the disk.
    EXPECT_TRUE(start.loaded.settings.autostart_initialized);
    EXPECT_TRUE(start.retry.failing);

    AppParts parts;
    parts.settings = std::move(start.loaded.settings);
    // The loaded and the written settings are handed over separately, along with the state of the
    // retries. Passing the loaded ones in both places would make the App take the refused change
    // as written.
    parts.saved_settings = std::move(start.written);
    parts.save_retry = start.retry;
    parts.ports.time = [] { return 100.0; };
    parts.ports.end_process = [] {};
    App app(std::move(parts));
    // The first write happened before there was an App to show anything, so its outcome is handed
    // in afterwards and becomes a notice.
    app.tell_settings_write(start.first_write);
    EXPECT_EQ(app.notice, tr("app.prefs_not_written"));
    std::filesystem::remove(folder);
    app.on_exit();
    EXPECT_TRUE(Settings::load().autostart_initialized);
    const auto entry = Autostart::desktop_file_path();
    ASSERT_TRUE(entry);
    EXPECT_FALSE(std::filesystem::exists(*entry)) << "switched on after a failed first write";
    // This App is built without the Harness, whose destructor would close the clipboard link, so
    // the test does it itself.
    app.clipboard_link->close_and_join();
}

TEST(AppExit, InstanceFileRemovedOnlyWhenOurs) {
    for (int ours : {1, 0}) {
        TempHome home;
        const auto port_file = instance::port_file_path(*Settings::path());
        write_bytes(port_file, "4242\n0123456789abcdef0123456789abcdef\n");
        Harness h;
        h.app->ports.end_process = [] {};
        h.app->instance_running = true;
        // The file names port 4242. With 4243 as its own port, the ending program finds another
        // instance's file and must leave it, or that instance could no longer be reached.
        h.app->instance_port = ours ? 4242 : 4243;
        h.app->on_exit();
        EXPECT_EQ(std::filesystem::exists(port_file), !ours) << "ours=" << ours;
    }
}

// The exit may wait long for saves (up to the signal limit); from its start
// a second start gets no "ok" for a request nobody would carry out: the
// server no longer answers and its port file is gone, so the start fails
// saying why (or becomes the next instance once this one ended).
TEST(AppExit, ASecondStartDuringASlowExitIsNeverAnsweredOk) {
    using namespace std::chrono_literals;
    TempHome home;
    Harness h;
    const auto port_file = instance::port_file_path(*Settings::path());
    const auto started = instance::start_server(app::instance_ports(h.app->shared), Settings::path());
    ASSERT_TRUE(started.running);
    h.app->instance_running = true;
    h.app->instance_port = started.port;
    h.app->instance_stop = started.stop;
    // Taken now because the exit removes the file. The copy later plays a start that had read the
    // port just before that.
    const std::string port_text = read_bytes(port_file);
    // Proves that the server does answer before the exit. Without this, the refusals further down
    // could come from a server that was never reachable.
    ASSERT_TRUE(InstanceClient::send(port_file, "show\n")) << "not serving";
    // Throws away the event of the trial request above, so the last check of the test sees
    // requests from the exit alone.
    h.app->shared->take_events();

    // A save that holds the exit until the test lets it go.
    std::atomic<bool> release{false};
    auto [tx, rx] = make_channel<deliver::DeliverJob>();
    h.app->deliver_link->sender = tx;
    tx.reset();
    h.app->deliver_link->thread.emplace([rx = std::move(rx), &release]() mutable {
        while (!release.load()) std::this_thread::sleep_for(1ms);
        while (rx.recv()) {
        }
    });
    ASSERT_TRUE(h.app->deliver_link->send(deliver::DeliverJob{}));
    h.app->ports.end_process = [] {};
    // on_exit blocks until the held worker ends, so it runs on a thread of its own while this one
    // plays the second start.
    std::thread exiting([&] { h.app->on_exit(); });

    // From here to the join the results are stored, not asserted. An ASSERT that returned with the
    // thread still joinable would end the whole test program.
    const bool file_gone = testsupport::wait_until([&] { return !std::filesystem::exists(port_file); }, 10.0);
    // A start that read the file just before: the old port answers nothing.
    const auto kept_copy = home.root / "read-before.port";
    write_bytes(kept_copy, port_text);
    const bool capture_ok = InstanceClient::send(kept_copy, "capture all\n");
    const bool show_ok = InstanceClient::send(kept_copy, "show\n");
    const auto why = InstanceClient::hand_over(port_file, "show\n", 200ms);
    const bool still_exiting = !release.load();
    // The worker has to be released before the join; in the other order each thread would wait for
    // the other for ever.
    release.store(true);
    exiting.join();

    EXPECT_TRUE(still_exiting);
    EXPECT_TRUE(file_gone) << "instance.port stayed while the exit waited for its save";
    EXPECT_FALSE(capture_ok) << "a capture was answered ok during the exit";
    EXPECT_FALSE(show_ok) << "a show was answered ok during the exit";
    ASSERT_TRUE(why.has_value());
    EXPECT_EQ(why->kind, HandOverFailure::Kind::NoAnswer) << why->why;
    EXPECT_NE(why->why.find("could not be read"), std::string::npos) << why->why;
    EXPECT_TRUE(h.app->shared->take_events().empty()) << "a request was handed on to an ending program";
}

// A worker whose thread the system refuses is said once at start, a line
// on standard error and a lasting notice on the home window, and a capture
// that no worker takes says it was not saved. The refusal is a stand-in
// (core::start_thread's test hook): tests run as root, whom no thread limit
// binds.
TEST(AppStart, AWorkerThatCannotStartIsSaidOnceAndItsCapturesAreNotLostSilently) {
    const struct Case {
        core::ThreadRole role;
        const char* key;
    } cases[] = {
        {core::ThreadRole::Capture, "app.worker_failed.capture"},
        {core::ThreadRole::Deliver, "app.worker_failed.deliver"},
        {core::ThreadRole::Clipboard, "app.worker_failed.clipboard"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        TempHome home;
        auto [capture_tx, capture_rx] = make_channel<CaptureRequest>();
        AppParts parts;
        parts.shared = std::make_shared<AppShared>();
        parts.shared->capture_sender = capture_tx;
        // The hook is set for this one call and taken away right after it, before the App runs. It
        // refers to the loop's row and must not outlive it.
        core::refuse_thread_starts([&](core::ThreadRole role) { return role == c.role; });
        const std::vector<WorkerFailure> failed = app::start_workers(parts, std::move(capture_rx));
        core::refuse_thread_starts({});
        // One failure for one refused role: the other workers start in spite of it.
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].key, c.key);

        parts.settings = Settings::make_default();
        parts.settings.output_dir = home.root / "shots";
        // Copying is switched off so that no clipboard notice can cover the one about the save,
        // which is compared below.
        parts.settings.copy_to_clipboard = false;
        parts.ports.send = [](gui::ViewportCommand) {};
        parts.ports.info = [] { return gui::ViewportInfo{}; };
        parts.ports.time = [] { return 100.0; };
        App app(std::move(parts));
        ::testing::internal::CaptureStderr();
        app.report_start_failures(failed);
        const std::string err = ::testing::internal::GetCapturedStderr();
        // EAGAIN is the error a thread start gives when the system's limit is reached. Its text is
        // asked from the system, so the check does not depend on the library's wording.
        EXPECT_EQ(err, "Orvanta : " + tr(c.key) + " (" + std::system_category().message(EAGAIN) + ")\n");
        EXPECT_EQ(app.notice, tr(c.key));
        EXPECT_EQ(app.fresh_notice(), tr(c.key)) << "the notice must stay";

        app.after_capture(picture(), "t", LocalDateTime::now(), EditorChoice::Open);
        ASSERT_NE(app.editors.shown(), nullptr) << "the capture is still shown";
        const std::string not_saved = tr_args("app.save_failed", {tr("app.no_save_worker")});
        // Without the deliver worker nobody takes the save, and both notices have to say so. In
        // the other two rows that worker runs, and the same words would be a false alarm.
        if (c.role == core::ThreadRole::Deliver) {
            EXPECT_EQ(app.notice, not_saved);
            EXPECT_EQ(app.editors.shown()->notice, not_saved);
        } else {
            EXPECT_NE(app.notice, not_saved);
        }
        // No Harness here either, so workers that did start are joined by hand before the App is
        // destroyed.
        app.deliver_link->close_and_join();
        app.clipboard_link->close_and_join();
    }
}

// A close of the main window: with a tray it hides the window; without one
// nothing could bring it back, so it is the tray's Quit, which asks first
// where an editor holds changes.
TEST(AppWindow, CloseHidesToTheTrayElseQuitsKeepingTheWork) {
    const struct Case {
        const char* name;
        bool tray;
        bool changed_editor;
        bool hides, quits, asks;
    } cases[] = {
        {"a tray: hidden, changes and all", true, true, true, false, false},
        {"no tray, home: ends", false, false, false, true, false},
        {"no tray, an editor with changes: asks", false, true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.app->shared->tray_running.store(c.tray);
        if (c.changed_editor) h.app->replace_screen_with_editor(editor(true));
        bool close = true;
        h.app->ports.info = [&close] {
            gui::ViewportInfo i;
            // exchange hands out true once and false from then on, like a single click on the
            // close button. A constant true would be a new close request at every frame.
            i.close_requested = std::exchange(close, false);
            return i;
        };
        h.app->logic();
        // Looks at the flag inside the command, since sent_kind cannot tell hiding from showing.
        const auto hidden = [&] {
            for (const auto& cmd : h.sent)
                if (cmd.kind == gui::CommandKind::Visible && !cmd.shown) return true;
            return false;
        };
        // Expected in every row, the quitting one too: the window's own close is refused first,
        // and the App then decides whether to hide, ask or end.
        EXPECT_TRUE(h.sent_kind(gui::CommandKind::CancelClose));
        EXPECT_EQ(hidden(), c.hides);
        EXPECT_EQ(h.app->quitting, c.quits);
        EXPECT_EQ(h.sent_kind(gui::CommandKind::Close), c.quits);
        EXPECT_EQ(h.app->editors.confirm_close, c.asks);
        if (!c.asks) continue;
        // Don't save: the quit goes on and ends the program.
        h.app->editors.apply_close_choice(editor::CloseChoice::Discard);
        h.app->logic();
        EXPECT_TRUE(h.app->quitting);
        EXPECT_TRUE(h.sent_kind(gui::CommandKind::Close));
    }
}

TEST(AppWindow, FileStems) {
    struct {
        const char* path;
        // One extension is cut, so "b.tar.gz" keeps "b.tar", and a leading dot starts a name, not
        // an extension. For "/a/.." the result is empty, where the standard library's stem would
        // give "..", which is no use as a title.
        const char* stem;
    } stems[] = {{"/a/b.tar.gz", "b.tar"}, {"/a/.hidden", ".hidden"}, {"/a/noext", "noext"}, {"/a/..", ""}};
    for (auto& s : stems) EXPECT_EQ(app::file_stem(s.path), s.stem) << s.path;
}

// The System theme follows the desktop at each theme change, whatever the
// program's own look is at that moment; explicit themes never ask it.
TEST(AppWindow, SystemThemeFollowsTheDesktopAtEachChange) {
    // ImGui keeps its style in a context, so one has to exist before a look is applied. It is
    // destroyed at the end so that no other test finds it as the current one.
    ImGuiContext* ctx = ImGui::CreateContext();
    Harness h;
    bool desktop_dark = true;
    int asked = 0;
    h.app->ports.desktop_dark = [&] {
        ++asked;
        return desktop_dark;
    };
    // The fifth step asks for Light on a dark desktop and the last for Dark on a light one, so an
    // explicit theme that followed the desktop would fail. The five System steps must account for
    // all the questions put to the desktop.
    struct {
        Theme theme;
        bool desktop_dark, look_dark;
    } steps[] = {
        {Theme::System, true, true},  {Theme::System, false, false}, {Theme::System, false, false},
        {Theme::System, true, true},  {Theme::Light, true, false},   {Theme::System, false, false},
        {Theme::Dark, false, true},
    };
    int system_steps = 0;
    for (auto& s : steps) {
        desktop_dark = s.desktop_dark;
        h.app->apply_look(s.theme);
        system_steps += s.theme == Theme::System;
        EXPECT_EQ(ui::look_is_dark(), s.look_dark) << int(s.theme) << s.desktop_dark;
    }
    EXPECT_EQ(asked, system_steps);
    ImGui::DestroyContext(ctx);
}

// The window picture in each format its extension names, read back by PIL;
// unknown or missing extensions write nothing.
TEST(AppWindow, WindowPictureFormatsByExtension) {
    // The process id keeps two test runs at the same time out of each other's folder.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("orv-shot-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    Image picture(3, 2);
    // Four bytes per pixel, all pixels alike and opaque, so it does not matter which pixel is read
    // back.
    for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
        picture.pixels[i] = 200;
        picture.pixels[i + 1] = 100;
        picture.pixels[i + 2] = 0;
        picture.pixels[i + 3] = 255;
    }
    struct {
        const char* name;
        const char* format;  // nullptr: nothing written
    } cases[] = {{"a.png", "PNG"},   {"b.JPG", "JPEG"},  {"c.webp", "WEBP"}, {"d.WebP", "WEBP"}, {"e.bmp", "BMP"},
                 {"f.gif", "GIF"},   {"g.tiff", "TIFF"}, {"h", nullptr},     {"i.xyz", nullptr}};
    for (auto& c : cases) {
        const auto path = dir / "new" / c.name;  // the folder is made on the way
        EXPECT_EQ(app::write_window_picture(path, picture), c.format != nullptr) << c.name;
        if (!c.format) {
            EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
            continue;
        }
        // The script prints one line such as "PNG 3 2 (200, 100, 0)". The path is passed as an
        // argument in single quotes, so it must not contain one itself.
        const std::string cmd = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                "print(im.format, im.size[0], im.size[1], im.convert('RGB').getpixel((1, 1)))\" '" +
                                path.string() + "'";
        FILE* p = ::popen(cmd.c_str(), "r");
        ASSERT_TRUE(p);
        char line[256] = {};
        // False when the script printed nothing, for example because Python or PIL is not
        // installed or the file could not be opened. The pipe is closed before the check, so a
        // failure does not leave it open.
        const bool got = std::fgets(line, sizeof line, p) != nullptr;
        ::pclose(p);
        ASSERT_TRUE(got) << c.name;
        std::istringstream in(line);
        std::string format, rest;
        int w = 0, h = 0;
        in >> format >> w >> h;
        // Takes the rest of the line from where reading the height stopped, which is why the
        // expected colour below begins with a space.
        std::getline(in, rest);
        EXPECT_EQ(format, c.format) << c.name;
        EXPECT_EQ(w, 3) << c.name;
        EXPECT_EQ(h, 2) << c.name;
        // JPEG is lossy and GIF goes through a palette, so their colours may shift a little. The
        // other formats, WebP included, have to return the exact values.
        if (format != "JPEG" && format != "GIF") { EXPECT_EQ(rest, " (200, 100, 0)") << c.name; }
    }
    std::filesystem::remove_all(dir);
}

TEST(AppWindow, FirstShowCentresOnThePrimaryMonitor) {
    using gui::DisplayRect;
    using geom::Vec2;
    // A rectangle is given as its corner and its size, so the right one covers x from 1920 to
    // 3200.
    const DisplayRect left{{0, 0}, {1920, 1080}}, right{{1920, 200}, {1280, 1024}};
    struct {
        std::optional<DisplayRect> holding, primary;
        Vec2 outer;
        std::optional<Vec2> at;
    } cases[] = {
        // The off-screen window is nearest the left monitor; the primary is on the right.
        {left, right, {720, 548}, Vec2{1920 + 280, 200 + 238}},
        {right, left, {722, 549}, Vec2{599, 265.5f}},          // the outer size, not the inner
        {left, std::nullopt, {720, 520}, Vec2{600, 280}},      // no primary: the holding monitor
        {std::nullopt, std::nullopt, {720, 520}, std::nullopt},
    };
    for (auto& c : cases) {
        gui::ViewportInfo vi;
        vi.inner_size = {720, 520};
        // The outer size differs from the inner 720 by 520 in the first two rows. For 722 by 549
        // the place is (1920 - 722) / 2 = 599 and (1080 - 549) / 2 = 265.5, while the inner size
        // would give 600 and 280.
        vi.outer_size = c.outer;
        vi.monitor = c.holding;
        vi.primary_monitor = c.primary;
        const auto at = app::first_show_position(vi);
        ASSERT_EQ(at.has_value(), c.at.has_value());
        // Without a monitor there is no position, and both sides are known to be empty at this
        // point.
        if (!at) continue;
        EXPECT_FLOAT_EQ(at->x, c.at->x);
        EXPECT_FLOAT_EQ(at->y, c.at->y);
    }
}

TEST(AppWindow, ScreenChangesSendTheirSizeOnce) {
    Harness h;
    h.app->logic();
    h.app->logic();
    // Two frames and two commands: the first frame sends the smallest size and then the size, the
    // second sends nothing because the screen is the same.
    ASSERT_EQ(h.sent.size(), 2u);
    EXPECT_EQ(h.sent[0].kind, gui::CommandKind::MinInnerSize);
    EXPECT_EQ(h.sent[1].vec.x, 720);
    h.app->open_preferences(PrefsTab::Shortcuts);
    h.app->logic();
    ASSERT_EQ(h.sent.size(), 4u);
    // Commands 2 and 3 belong to the preferences: at least 860 wide, then 960 by 680. In this
    // order the new lower limit is known before the size that has to respect it.
    EXPECT_EQ(h.sent[2].vec.x, 860);
    EXPECT_EQ(h.sent[3].vec.x, 960);
    EXPECT_EQ(h.sent[3].vec.y, 680);
}

}  // namespace
