// The editor session carrying out the editor screen's actions, without a
// window: Close and the save-changes dialog's buttons with the save that
// closes, the PDF export through a scripted save dialog writing a real file,
// a save in the middle of a run of nudges, and the extension rule of the save
// dialogs; the App around it where its events and commands take part.

#include <gtest/gtest.h>

#include <fstream>

#include "app/app.h"
#include "app/preview_screens.h"
#include "editor/canvas_logic.h"
#include "editor/keyboard.h"
#include "editor/screen.h"
#include "i18n/i18n.h"
#include "overlay/overlay.h"
#include "render/fixtures.h"
#include "support/process.h"
#include "support/settings_env.h"
#include "support/x_session.h"
#include "output/image_codec.h"

namespace {

namespace fs = std::filesystem;
using i18n::tr;
using i18n::tr_args;
using testsupport::wait_until;

// The document the cases edit: a picture with one rectangle on it.
std::unique_ptr<Editor> document(std::optional<fs::path> saved, bool modified) {
    auto e = Editor::make(share(render_test::pattern(20, 10)), "My window", LocalDateTime::now(), std::move(saved));
    e->elements.push_back(render_test::make(shape::Rect{}, {2, 2}, {8, 8}));
    if (modified) e->mark_edited();
    return e;
}

// A session on its own, with the ports the App gives it: the save dialog
// scripted, the delivery's jobs caught, the home window's notice kept.
struct Session {
    TempHome home;
    fs::path dir = fs::temp_directory_path() / ("orvanta-session-" + std::to_string(getpid()));
    Settings settings = Settings::make_default();
    std::vector<SaveDialogRequest> asked;
    DialogAnswer answer = std::optional<fs::path>{};  // the dialog's answer: cancelled
    std::optional<std::string> notice;                 // the home window's
    std::optional<Receiver<deliver::DeliverJob>> jobs;
    std::unique_ptr<EditorSession> s;

    Session() {
        fs::create_directories(dir);
        settings.output_dir = dir / "shots";
        EditorPorts ports;
        ports.save_dialog = [this](const SaveDialogRequest& r) {
            asked.push_back(r);
            return answer;
        };
        ports.notice = [this](const std::string& text, NoticeKind) { notice = text; };
        ports.deliver = std::make_shared<deliver::DeliverLink>();
        auto [tx, rx] = make_channel<deliver::DeliverJob>();
        ports.deliver->sender = tx;
        jobs.emplace(std::move(rx));
        s = std::make_unique<EditorSession>(std::move(ports), settings);
    }
    ~Session() {
        s->ports.clipboard->close_and_join();
        fs::remove_all(dir);
    }
    Editor& open(std::optional<fs::path> saved, bool modified) {
        s->show(document(std::move(saved), modified));
        return *s->shown();
    }
    std::size_t jobs_sent() {
        std::size_t n = 0;
        while (jobs->try_recv()) ++n;
        return n;
    }
};

// The App around a session, for what goes through its events and commands.
struct Harness {
    TempHome home;  // a frame may write settings.json
    fs::path dir = fs::temp_directory_path() / ("orvanta-screen-" + std::to_string(getpid()));
    std::unique_ptr<App> app;
    std::optional<Receiver<deliver::DeliverJob>> jobs;  // what reached the delivery worker
    std::vector<SaveDialogRequest> asked;
    DialogAnswer answer = std::optional<fs::path>{};     // the dialog's answer: cancelled
    bool closed = false;                                 // the window was asked to close
    double now = 100.0;                                  // the UI clock

    Harness() {
        fs::create_directories(dir);
        AppParts parts;
        parts.settings = Settings::make_default();
        parts.settings.output_dir = dir / "shots";
        parts.ports.send = [this](gui::ViewportCommand c) { closed |= c.kind == gui::CommandKind::Close; };
        parts.ports.info = [] { return gui::ViewportInfo{}; };
        parts.ports.time = [this] { return now; };
        parts.ports.save_dialog = [this](const SaveDialogRequest& r) {
            asked.push_back(r);
            return answer;
        };
        app = std::make_unique<App>(std::move(parts));
        auto [tx, rx] = make_channel<deliver::DeliverJob>();
        app->deliver_link->sender = tx;
        jobs.emplace(std::move(rx));
    }
    ~Harness() {
        app->clipboard_link->close_and_join();
        fs::remove_all(dir);
    }
    Editor& open(std::optional<fs::path> saved, bool modified) {
        app->replace_screen_with_editor(document(std::move(saved), modified));
        return *app->editors.shown();
    }
    std::unique_ptr<Editor> parked(bool modified) {
        auto e = Editor::make(share(render_test::pattern(20, 10)), "Parked", LocalDateTime::now(), std::nullopt);
        if (modified) e->mark_edited();
        return e;
    }
    // The delivery worker's answer to the save that went out last.
    void answer_save(bool ok) {
        std::optional<deliver::DeliverJob> job;
        while (auto j = jobs->try_recv()) job = std::move(*j);
        ASSERT_TRUE(job);
        if (ok) app->shared->post(AppEvent{AppEventKind::Saved,
                                           SavedPayload{10, 1, job->target, {true, job->editor_id.value_or(0), job->edit_count}}});
        else app->shared->post(AppEvent{AppEventKind::SaveFailed,
                                        SaveFailedPayload{"disk full", {true, job->editor_id.value_or(0), job->edit_count}}});
        app->logic();
    }
    // The next job written as the delivery worker writes it, its answer handled.
    void write_next(std::optional<deliver::CaptureFile>& last) {
        auto job = jobs->try_recv();
        ASSERT_TRUE(job);
        app::delivery_answers(app->shared)(deliver::write_and_remember(*job, last));
        app->handle_events();
    }
    bool ended() const { return app->quitting && closed; }
    std::size_t jobs_sent() {
        std::size_t n = 0;
        while (jobs->try_recv()) ++n;
        return n;
    }
};

TEST(EditorScreen, CloseAndTheSaveChangesButtons) {
    {
        SCOPED_TRACE("Close without changes goes home at once");
        Session h;
        h.open(std::nullopt, false);
        h.s->apply_action(EditorAction::of(EditorActionKind::Close));
        EXPECT_FALSE(h.s->shown());
        EXPECT_FALSE(h.s->parked());
    }
    {
        SCOPED_TRACE("Close with changes asks; the keyboard rests meanwhile; Cancel keeps all");
        Session h;
        h.open(std::nullopt, true);
        h.s->apply_action(EditorAction::of(EditorActionKind::Close));
        EXPECT_TRUE(h.s->confirm_close);
        EXPECT_FALSE(editor::keyboard_allowed(h.s->inputs()));
        h.s->apply_close_choice(editor::CloseChoice::Cancel);
        EXPECT_FALSE(h.s->confirm_close);
        EXPECT_TRUE(h.s->shown());
        EXPECT_TRUE(editor::keyboard_allowed(h.s->inputs()));
    }
    {
        SCOPED_TRACE("Don't save releases the editor");
        Session h;
        h.open(std::nullopt, true);
        h.s->confirm_close = true;
        h.s->apply_close_choice(editor::CloseChoice::Discard);
        EXPECT_FALSE(h.s->shown());
        EXPECT_FALSE(h.s->parked());
    }
    {
        SCOPED_TRACE("Save sends one job and binds the close to it");
        Session h;
        Editor& e = h.open(h.dir / "a.png", true);
        const EditorSession::SaveToClose want{e.doc_id, e.edit_count};
        h.s->confirm_close = true;
        h.s->apply_close_choice(editor::CloseChoice::Save);
        EXPECT_FALSE(h.s->confirm_close);
        EXPECT_EQ(h.s->close_after_save, want);
        EXPECT_EQ(h.jobs_sent(), 1u);
        EXPECT_TRUE(h.asked.empty());
    }
    {
        SCOPED_TRACE("Save of a .webp document whose dialog is cancelled leaves no close behind");
        Session h;
        h.open(h.dir / "a.webp", true);
        h.s->apply_close_choice(editor::CloseChoice::Save);
        EXPECT_EQ(h.asked.size(), 1u);
        EXPECT_FALSE(h.s->close_after_save);
        EXPECT_EQ(h.jobs_sent(), 0u);
        EXPECT_TRUE(h.s->shown());
    }
}

// The question asked while a save of the document was still running: when
// that save's answer leaves nothing unsaved, the Close (or the Quit) goes on;
// otherwise the question stays.
TEST(EditorScreen, QuestionAskedDuringASaveFollowsItsAnswer) {
    enum class Ask { Close, Quit };  // the editor's Close, or the tray's Quit
    struct Case {
        const char* name;
        Ask ask;
        bool edit_after_save; // an edit the running save does not hold
        bool save_written;
        bool question_stays;
    } cases[] = {
        {"the save holds everything: the editor closes", Ask::Close, false, true, false},
        {"an edit after the save: asked again", Ask::Close, true, true, true},
        {"the save failed: asked again", Ask::Close, false, false, true},
        {"a Quit goes on to the end", Ask::Quit, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        Editor& e = h.open(h.dir / "a.png", true);
        h.app->editors.apply_action(EditorAction::of(EditorActionKind::Save));
        if (c.edit_after_save) e.mark_edited();
        if (c.ask == Ask::Quit) h.app->run_command(Command::Quit);
        else h.app->editors.apply_action(EditorAction::of(EditorActionKind::Close));
        ASSERT_TRUE(h.app->editors.confirm_close);
        ASSERT_NO_FATAL_FAILURE(h.answer_save(c.save_written));
        h.app->logic();
        EXPECT_EQ(h.app->editors.confirm_close, c.question_stays);
        EXPECT_EQ(h.app->screen_kind(), c.question_stays ? ScreenKind::Editor : ScreenKind::Home);
        EXPECT_FALSE(h.app->editors.parked());
        EXPECT_EQ(h.ended(), c.ask == Ask::Quit && !c.question_stays);
    }
}

// Open the folder runs the desktop's opener (a script on PATH recording its
// argument) on the saved file's folder when the file lies inside the
// captures folder, else on the captures folder; an opener that is missing or
// cannot start is told in the status line.
TEST(EditorScreen, OpenFolderOpensTheRightFolderOrSaysWhyNot) {
    Session h;
    const fs::path bin = h.dir / "bin", log = h.dir / "opened";
    write_bytes(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    write_bytes(h.dir / "broken" / "xdg-open", "not a program");  // no execute bit
    struct Restore {  // PATH and the working folder, whatever the test's end
        std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
        fs::path cwd = fs::current_path();
        ~Restore() {
            setenv("PATH", path.c_str(), 1);
            fs::current_path(cwd);
        }
    } restore;
    fs::current_path(h.dir);  // for the relative captures folder
    const auto open_folder = [&](const fs::path& output_dir, std::optional<fs::path> saved) {
        h.settings.output_dir = output_dir;
        h.open(saved, false);
        h.s->apply_action(EditorAction::of(EditorActionKind::OpenFolder));
    };
    const fs::path shots = h.dir / "shots";
    fs::create_directories(shots / "sub");
    struct Case {
        const char* name;
        fs::path output_dir;
        std::optional<fs::path> saved;
        fs::path opened;
    } cases[] = {
        {"never saved", shots, std::nullopt, shots},
        {"saved inside", shots, shots / "sub" / "a.png", shots / "sub"},
        {"a trailing slash on the captures folder", h.dir / "shots/", shots / "sub" / "a.png", shots / "sub"},
        {"saved outside", shots, h.dir / "elsewhere" / "a.png", shots},
        {"a folder whose name only begins the same", shots, h.dir / "shots2" / "a.png", shots},
        {"a relative captures folder", "shots", shots / "sub" / "a.png", shots / "sub"},
    };
    setenv("PATH", bin.c_str(), 1);
    std::size_t runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open_folder(c.output_dir, c.saved);
        ++runs;
        const auto lines = [&] {
            const std::string all = read_bytes(log);
            return std::size_t(std::count(all.begin(), all.end(), '\n'));
        };
        ASSERT_TRUE(wait_until([&] { return lines() == runs; }, 10.0));
        const std::string all = read_bytes(log);
        std::string last = all.substr(0, all.size() - 1);
        last = last.substr(last.rfind('\n') + 1);
        EXPECT_EQ(last, c.opened.string());
        EXPECT_TRUE(h.s->shown()->notice.empty()) << h.s->shown()->notice;
    }
    for (const fs::path& dir : {h.dir / "none", h.dir / "broken"}) {
        SCOPED_TRACE(dir.filename().string());
        setenv("PATH", dir.c_str(), 1);
        open_folder(shots, std::nullopt);
        const std::string notice = h.s->shown()->notice;
        EXPECT_EQ(notice.rfind(tr_args("app.open_folder_failed", {"xdg-open : "}), 0), 0u) << notice;
        EXPECT_GT(notice.size(), tr_args("app.open_folder_failed", {"xdg-open : "}).size());
        EXPECT_NE(editor::status_line(*h.s->shown(), std::nullopt).find(notice), std::string::npos);
    }
}

// A task waiting for consent belongs to its document: a capture that
// replaces the document takes the question with it.
TEST(EditorScreen, ConsentGoesWithItsDocument) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced by a capture" : "still shown");
        Harness h;
        h.app->settings.ai_consent = false;
        const Editor& e = h.open(std::nullopt, false);
        h.app->editors.pending_ai_task = std::make_pair(e.doc_id, AiTask::Describe);
        if (replaced)
            h.app->after_capture(share(render_test::pattern(4, 4)), "t", LocalDateTime::now(), EditorChoice::Open);
        h.app->logic();
        ASSERT_NE(h.app->editors.shown(), nullptr);
        EXPECT_EQ(h.app->editors.pending_ai_task.has_value(), !replaced);
        EXPECT_EQ(editor::keyboard_allowed(h.app->editors.inputs()), replaced);
    }
}

// The tray's Quit with work in an editor: the save-changes question first,
// for the shown editor, then the parked one; its answers decide whether the
// program ends. A signal's quit asks nothing.
TEST(EditorScreen, QuitAsksForEachEditorWithChanges) {
    using editor::CloseChoice;
    struct Answer {
        const char* asked;  // the title of the editor the question is about
        CloseChoice choice;
        std::optional<bool> save_written;  // Save: the worker's answer
    };
    struct Case {
        const char* name;
        bool shown_changed, parked, parked_changed;
        std::vector<Answer> answers;
        bool ends;
    } cases[] = {
        {"nothing changed: ends at once", false, true, false, {}, true},
        {"Cancel keeps the program and the drawing", true, false, false, {{"My window", CloseChoice::Cancel, {}}}, false},
        {"Don't save ends it", true, false, false, {{"My window", CloseChoice::Discard, {}}}, true},
        {"Save ends it once the file is written", true, false, false, {{"My window", CloseChoice::Save, true}}, true},
        {"a failed save keeps the program", true, false, false, {{"My window", CloseChoice::Save, false}}, false},
        {"a parked editor with changes comes forward to be asked", false, true, true,
         {{"Parked", CloseChoice::Discard, {}}}, true},
        {"both: Cancel at the parked one keeps it", true, true, true,
         {{"My window", CloseChoice::Save, true}, {"Parked", CloseChoice::Cancel, {}}}, false},
        {"both answered: ends", true, true, true,
         {{"My window", CloseChoice::Discard, {}}, {"Parked", CloseChoice::Save, true}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.open(h.dir / "a.png", c.shown_changed);
        if (c.parked) h.app->editors.park(h.parked(c.parked_changed));
        h.app->run_command(Command::Quit);
        for (const Answer& a : c.answers) {
            ASSERT_FALSE(h.ended());
            ASSERT_TRUE(h.app->editors.confirm_close) << "no question for " << a.asked;
            ASSERT_NE(h.app->editors.shown(), nullptr);
            EXPECT_EQ(h.app->editors.shown()->title, a.asked);
            h.app->editors.apply_close_choice(a.choice);
            h.app->logic();
            if (a.save_written) {
                EXPECT_FALSE(h.ended()) << "ended before the save was written";
                ASSERT_NO_FATAL_FAILURE(h.answer_save(*a.save_written));
            }
        }
        h.app->logic();
        EXPECT_EQ(h.ended(), c.ends);
        if (c.ends) continue;
        EXPECT_FALSE(h.app->editors.confirm_close);
        EXPECT_FALSE(h.app->editors.quit_asked);
        ASSERT_NE(h.app->editors.shown(), nullptr);
        EXPECT_TRUE(h.app->editors.shown()->modified);
        EXPECT_EQ(h.app->editors.shown()->elements.size(), 1u - (h.app->editors.shown()->title == "Parked"));
    }
    {
        SCOPED_TRACE("a signal's quit");
        Harness h;
        h.open(std::nullopt, true);
        h.app->shared->quit_at_once.store(true);
        h.app->run_command(Command::Quit);
        EXPECT_TRUE(h.ended());
        EXPECT_FALSE(h.app->editors.confirm_close);
    }
}

// The header's Size row of each new document: "\u2014" until it is saved, the
// file's size for a file opened from disk.
TEST(EditorScreen, SizeRowOfEveryNewDocument) {
    const auto picture = [] { return share(render_test::pattern(20, 10)); };
    struct Case {
        const char* name;
        std::function<void(Harness&)> open;
        bool from_disk;
    } cases[] = {
        {"a capture", [&](Harness& h) { h.app->after_capture(picture(), "t", LocalDateTime::now(), EditorChoice::Open); }, false},
        {"a paste",
         [&](Harness& h) {
             h.app->shared->post(AppEvent{AppEventKind::Pasted, ImageOpenedPayload{0, picture(), {}, {}}});
             h.app->handle_events();
         },
         false},
        {"the viewer preview", [](Harness& h) { app::open_preview_screen(*h.app, {app::PreviewKind::Viewer}); }, false},
        {"the AI preview", [](Harness& h) { app::open_preview_screen(*h.app, {app::PreviewKind::Ai}); }, false},
        {"a file",
         [&](Harness& h) {
             write_bytes(h.dir / "on disk.png", std::string(3000, 'x'));
             h.app->shared->post(AppEvent{AppEventKind::ImageOpened,
                                          ImageOpenedPayload{h.app->open_requests.generation, picture(),
                                                             h.dir / "on disk.png", "on disk"}});
             h.app->handle_events();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        c.open(h);
        ASSERT_NE(h.app->editors.shown(), nullptr);
        EXPECT_EQ(h.app->editors.shown()->size_text, c.from_disk ? "3 KB \u00b7 PNG" : "\u2014");
    }
}

// With a changed document shown, what became of the user's request shows
// in its status line, not only on the hidden home window; a refused open
// answers its requester so.
TEST(EditorScreen, StatusLineTellsWhatBecameOfTheRequest) {
    struct Case {
        const char* name;
        std::function<void(Harness&)> act;
        std::string told;
    } cases[] = {
        {"a capture saved beside the changes",
         [](Harness& h) {
             h.app->after_capture(share(render_test::pattern(4, 4)), "t", LocalDateTime::now(), EditorChoice::Open);
         },
         tr("app.capture_saved_editor_kept")},
        {"an open refused",
         [](Harness& h) {
             auto taken = std::make_shared<std::promise<OpenAnswer>>();
             auto decided = taken->get_future();
             h.app->shared->post(AppEvent{AppEventKind::OpenRequest, PathPayload{"/other.png", taken}});
             h.app->handle_events();
             ASSERT_EQ(decided.wait_for(std::chrono::seconds(0)), std::future_status::ready);
             EXPECT_EQ(decided.get(), OpenAnswer::Refused) << "the requester was told it was opened";
         },
         i18n::tr_args("app.open.editor_keeps_changes", {"/other.png"})},
        {"a failed save, with its reason",
         [](Harness& h) {
             ASSERT_TRUE(h.app->editors.save(SaveMode::Save));
             ASSERT_NO_FATAL_FAILURE(h.answer_save(false));
         },
         i18n::tr_args("app.save_failed", {"disk full"})},
        // The worker gone (its receiving end dropped), as when its thread
        // never started: the job is refused.
        {"a save no worker takes",
         [](Harness& h) {
             h.jobs.reset();
             EXPECT_FALSE(h.app->editors.save(SaveMode::Save));
             EXPECT_EQ(h.app->editors.shown()->saves_pending, 0u);
         },
         i18n::tr_args("app.save_failed", {tr("app.no_save_worker")})},
        {"a capture no worker takes, beside the changes",
         [](Harness& h) {
             h.jobs.reset();
             h.app->after_capture(share(render_test::pattern(4, 4)), "t", LocalDateTime::now(), EditorChoice::Open);
         },
         i18n::tr_args("app.save_failed", {tr("app.no_save_worker")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        Editor& e = h.open(h.dir / "a.png", true);
        ASSERT_NO_FATAL_FAILURE(c.act(h));
        ASSERT_EQ(h.app->editors.shown(), &e);
        const std::string line = editor::status_line(e, h.dir);
        EXPECT_TRUE(line.ends_with(" \u00b7 " + c.told)) << line;
        EXPECT_EQ(h.app->notice, c.told);
    }
}

// The editor on a fresh capture takes the file the capture's own save
// wrote, as one opened from disk: Save writes over it, also when it was
// asked before that save's answer; the status says when the shown picture
// differs from the file.
TEST(EditorScreen, ACapturesEditorSavesOverItsOwnFile) {
    for (const bool save_before_answer : {false, true}) {
        SCOPED_TRACE(save_before_answer ? "Save asked before the capture's answer" : "Save after it");
        Harness h;
        std::optional<deliver::CaptureFile> last;
        h.app->after_capture(share(render_test::pattern(20, 10)), "My window", LocalDateTime::now(), EditorChoice::Open);
        Editor* e = h.app->editors.shown();
        ASSERT_NE(e, nullptr);
        e->elements.push_back(render_test::make(shape::Rect{}, {2, 2}, {8, 8}));
        e->mark_edited();
        if (save_before_answer) {
            ASSERT_TRUE(h.app->editors.save(SaveMode::Save));
        }
        ASSERT_NO_FATAL_FAILURE(h.write_next(last));
        const auto files = [&] { return testsupport::files_with_extension(h.dir / "shots", ".png"); };
        ASSERT_EQ(files().size(), 1u);
        const fs::path capture = files()[0];
        EXPECT_EQ(e->saved_path, capture);
        EXPECT_EQ(e->size_text, editor::size_text(capture));
        EXPECT_NE(e->size_text, "\u2014");
        const std::string saved_in = tr_args("editor.state.saved_in", {(h.dir / "shots").string()});
        EXPECT_EQ(editor::status_line(*e, std::nullopt),
                  saved_in + " \u00b7 " + tr("editor.state.unsaved_changes") +
                      (save_before_answer ? " \u00b7 " + tr("app.saving") : ""))
            << "after an edit";
        if (!save_before_answer) {
            ASSERT_TRUE(h.app->editors.save(SaveMode::Save));
        }
        ASSERT_NO_FATAL_FAILURE(h.write_next(last));
        EXPECT_EQ(files(), std::vector<fs::path>{capture}) << "one file, the capture's own name";
        const std::string bytes = read_bytes(capture);
        auto written = output::decode_image(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        ASSERT_TRUE(written);
        EXPECT_NE(written->pixels, render_test::pattern(20, 10).pixels) << "the annotation is in the file";
        EXPECT_FALSE(e->modified);
        EXPECT_EQ(editor::status_line(*e, std::nullopt), saved_in);
    }
}

// A capture whose save failed stays "Not saved" in its editor, which says
// why, drawn as a failure; a file that cannot be opened and a worker's
// failure are said there too.
TEST(EditorScreen, FailuresReachTheShownEditorAsFailures) {
    struct Case {
        const char* name;
        std::function<void(Harness&)> act;
        std::string told_starts;
    } cases[] = {
        {"a capture whose save failed",
         [](Harness& h) {
             std::ofstream(h.dir / "shots") << "a file where the folder should be";
             h.app->after_capture(share(render_test::pattern(4, 4)), "t", LocalDateTime::now(), EditorChoice::Open);
             std::optional<deliver::CaptureFile> last;
             ASSERT_NO_FATAL_FAILURE(h.write_next(last));
         },
         tr_args("app.save_failed", {(fs::temp_directory_path() / "x").string()}).substr(0, 8)},
        {"a file that is none",
         [](Harness& h) {
             h.app->shared->post(AppEvent{AppEventKind::ImageOpened,
                                          ImageOpenedPayload{h.app->open_requests.generation, NotRegularFile{}, "/d", ""}});
             h.app->handle_events();
         },
         tr_args("app.open.not_a_file", {"/d"})},
        {"a file that does not decode",
         [](Harness& h) {
             h.app->shared->post(AppEvent{AppEventKind::ImageOpened,
                                          ImageOpenedPayload{h.app->open_requests.generation, std::string("truncated"),
                                                             "/t.tiff", "t"}});
             h.app->handle_events();
         },
         tr_args("app.open.failed", {"truncated"})},
        {"a save dialog that cannot be shown",
         [](Harness& h) {
             h.answer = make_error("dialog", "no chooser");
             EXPECT_FALSE(h.app->editors.save(SaveMode::SaveAs));
         },
         tr_args("app.save_failed", {"no chooser"})},
        {"a worker's failure notice",
         [](Harness& h) {
             h.app->shared->post(AppEvent::failure_notice("PDF failed"));
             h.app->handle_events();
         },
         "PDF failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        if (std::string_view(c.name) != "a capture whose save failed") h.open(std::nullopt, false);
        ASSERT_NO_FATAL_FAILURE(c.act(h));
        Editor* e = h.app->editors.shown();
        ASSERT_NE(e, nullptr);
        EXPECT_FALSE(e->saved_path);
        const std::string line = editor::status_line(*e, std::nullopt);
        EXPECT_TRUE(line.starts_with(tr("editor.state.not_saved") + " \u00b7 " + c.told_starts)) << line;
        EXPECT_EQ(e->notice_kind, NoticeKind::Failure);
        EXPECT_EQ(h.app->notice_kind, NoticeKind::Failure);
        ASSERT_TRUE(h.app->notice);
        EXPECT_TRUE(h.app->notice->starts_with(c.told_starts)) << *h.app->notice;
    }
}

// What the command line asked for beside its file, and was not done, is
// said with what became of the file: in the editor that opened on it, or
// after the reason it did not open.
TEST(EditorScreen, ACommandLinesSetAsideRequestIsSaidWithItsFile) {
    const std::string note = tr_args("app.command_line_ignored", {"--capture region"});
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens ? "the file opens" : "the file is none");
        Harness h;
        const std::uint64_t generation = h.app->open_path(h.dir / "a.png");
        h.app->note_ignored_request(generation, "--capture region");
        ImageOpenedPayload p{generation, NotRegularFile{}, h.dir / "a.png", "a"};
        if (opens) p.outcome = share(render_test::pattern(4, 4));
        // The worker open_path started answers too (there is no such file):
        // its answer is set aside first, or it may be handled before this one.
        ASSERT_TRUE(wait_until([&] {
            for (const AppEvent& e : h.app->shared->take_events())
                if (e.kind == AppEventKind::ImageOpened) return true;
            return false;
        }, 10.0));
        h.app->shared->post(AppEvent{AppEventKind::ImageOpened, std::move(p)});
        h.app->handle_events();
        ASSERT_TRUE(h.app->notice);
        EXPECT_TRUE(h.app->notice->ends_with(note)) << *h.app->notice;
        EXPECT_EQ(h.app->notice_kind, NoticeKind::Failure);
        if (opens) {
            ASSERT_NE(h.app->editors.shown(), nullptr);
            EXPECT_EQ(h.app->editors.shown()->notice, note);
        } else {
            EXPECT_TRUE(h.app->notice->starts_with(tr_args("app.open.not_a_file", {(h.dir / "a.png").string()})));
        }
    }
}

// The editor's notice leaves after the home's time; "Saving…" stays while
// its save runs.
TEST(EditorScreen, NoticesLeaveAfterTheHomesTime) {
    Harness h;
    Editor& e = h.open(h.dir / "a.png", false);
    h.app->notice_everywhere("PDF failed", NoticeKind::Failure);
    for (const double t : {100.0, 105.9}) {
        h.now = t;
        h.app->expire_editor_notice();
        EXPECT_EQ(e.notice, "PDF failed") << t;
        EXPECT_TRUE(h.app->fresh_notice()) << t;
    }
    h.now = 106.0;
    h.app->expire_editor_notice();
    EXPECT_EQ(e.notice, "");
    EXPECT_EQ(e.notice_kind, NoticeKind::Info);
    EXPECT_FALSE(h.app->fresh_notice()) << "the home's leaves at the same time";

    ASSERT_TRUE(h.app->editors.save(SaveMode::Save));
    h.app->expire_editor_notice();
    h.now = 200.0;
    h.app->expire_editor_notice();
    EXPECT_EQ(e.notice, tr("app.saving")) << "while the save runs";
    ASSERT_NO_FATAL_FAILURE(h.answer_save(false));
    h.app->expire_editor_notice();
    h.now = 206.0;
    h.app->expire_editor_notice();
    EXPECT_EQ(e.notice, "");
}

// Save as a name whose format cannot be written says which name and format
// were written instead.
TEST(EditorScreen, SaveAsAFormatThatCannotBeWrittenSaysWhatWasWritten) {
    Harness h;
    Editor& e = h.open(std::nullopt, true);
    write_bytes(h.dir / "test.png", "an earlier file");
    h.answer = std::optional<fs::path>{h.dir / "test.webp"};
    ASSERT_TRUE(h.app->editors.save(SaveMode::SaveAs));
    std::optional<deliver::CaptureFile> last;
    ASSERT_NO_FATAL_FAILURE(h.write_next(last));
    const fs::path written = h.dir / "test (2).png";
    ASSERT_TRUE(fs::exists(written));
    EXPECT_EQ(read_bytes(h.dir / "test.png"), "an earlier file");
    const std::string told = tr_args("app.saved_other_name", {"test.webp", written.string(), "PNG"});
    EXPECT_EQ(h.app->notice, told);
    EXPECT_EQ(editor::status_line(e, std::nullopt),
              tr_args("editor.state.saved_in", {h.dir.string()}) + " \u00b7 " + told);
}

TEST(EditorScreen, AboutAndActionsWithoutAnEditor) {
    Session h;
    EXPECT_TRUE(h.s->apply_action(EditorAction::of(EditorActionKind::About))) << "About is the App's";
    for (auto k : {EditorActionKind::Save, EditorActionKind::Copy, EditorActionKind::Close, EditorActionKind::ExportPdf})
        EXPECT_FALSE(h.s->apply_action(EditorAction::of(k)));
    EXPECT_FALSE(h.s->shown());
    EXPECT_TRUE(h.asked.empty());
    EXPECT_EQ(h.jobs_sent(), 0u);
}

// A notice of the export thread, waited for.
std::optional<std::string> next_notice(AppShared& shared) {
    std::optional<std::string> got;
    wait_until([&] {
        for (AppEvent& e : shared.take_events())
            if (e.kind == AppEventKind::Notice) got = std::get<TextPayload>(e.payload).text;
        return got.has_value();
    }, 20.0);
    return got;
}

TEST(EditorScreen, PdfExportAsksOnceAndNeverOverwritesAnAppendedName) {
    Session h;
    h.settings.filename_pattern = "${title} ${NUM}";
    h.settings.next_number = 7;
    Editor& e = h.open(h.dir / "saved" / "a.png", false);
    (void)e;
    std::ofstream(h.dir / "report.pdf") << "keep me";
    h.answer = std::optional<fs::path>{h.dir / "report"};
    h.s->apply_action(EditorAction::of(EditorActionKind::ExportPdf));
    ASSERT_EQ(h.asked.size(), 1u);
    const SaveDialogRequest& r = h.asked[0];
    EXPECT_EQ(r.title, tr("app.dialog.export_pdf"));
    EXPECT_EQ(r.folder, h.dir / "saved");
    EXPECT_EQ(r.proposed_name, "My window 000007.pdf");
    EXPECT_EQ(r.extensions, std::vector<std::string>{"pdf"});
    EXPECT_EQ(r.filter_names, std::vector<std::string>{"PDF"});
    EXPECT_EQ(h.settings.next_number, 7u) << "a proposal never advances the number";
    const fs::path written = h.dir / "report (2).pdf";
    EXPECT_EQ(next_notice(*h.s->ports.answers), i18n::tr_args("app.pdf_exported", {written.string()}));
    EXPECT_TRUE(fs::exists(written));
    std::ifstream kept(h.dir / "report.pdf");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");

    h.asked.clear();
    h.answer = std::optional<fs::path>{};
    h.s->apply_action(EditorAction::of(EditorActionKind::ExportPdf));
    EXPECT_EQ(h.asked.size(), 1u);
    EXPECT_EQ(h.asked[0].folder, h.dir / "saved");
    h.answer = make_error("", "no portal and no GTK");
    h.s->apply_action(EditorAction::of(EditorActionKind::ExportPdf));
    EXPECT_EQ(h.s->shown()->notice, i18n::tr_args("app.pdf_failed", {"no portal and no GTK"}));
}

// Select, →, save, → five times: the save's answer leaves the document
// modified, and Close asks.
TEST(EditorScreen, EditsAfterASaveInARunOfNudgesAreKept) {
    Harness h;
    Editor& e = h.open(h.dir / "a.png", false);
    e.selection = 0;
    EditorView& view = *h.app->editors.view();
    const std::vector<gui::KeyEvent> right{{gui::Key::Right, true, false, {}}};
    editor::keyboard(e, view, right, false);
    ASSERT_TRUE(h.app->editors.save(SaveMode::Save));
    const std::uint64_t saved_count = e.edit_count;
    for (int i = 0; i < 5; ++i) editor::keyboard(e, view, right, false);
    EXPECT_EQ(e.undo.size(), 2u) << "the save ended the run";
    h.app->shared->post(AppEvent{AppEventKind::Saved, SavedPayload{10, 1, h.dir / "a.png", {true, e.doc_id, saved_count}}});
    h.app->handle_events();
    ASSERT_EQ(h.app->screen_kind(), ScreenKind::Editor);
    EXPECT_TRUE(e.modified);
    h.app->editors.apply_action(EditorAction::of(EditorActionKind::Close));
    EXPECT_TRUE(h.app->editors.confirm_close);
}

// A Text or Bubble box open for typing when the editor steps aside ends as
// Escape ends it: the parked document holds the typed text as an element
// with no box open, one undo step takes the typing back and redo gives it
// again; a box left blank goes. Refused (both editors have changes), the
// box stays open for the typing to go on.
TEST(EditorScreen, AnOpenTextBoxEndsWhenTheEditorStepsAside) {
    struct Case {
        const char* name;
        Tool tool;
        std::string typed;
        bool reopened;  // typed into an existing "Old" Text by a double click
    };
    const Case cases[] = {
        {"new text", Tool::Text, "First line\nSecond line", false},
        {"new bubble", Tool::Bubble, "First line\nSecond line", false},
        {"text reopened", Tool::Select, "Old and more", true},
        {"blank text", Tool::Text, "  \n", false},
    };
    const auto click = [](Editor& e, EditorView& v, Tool tool, int clicks) {
        const geom::PointF at{40, 40};
        const editor::CanvasEvent events[] = {{editor::PointerStep::Press, at, 1, true, true},
                                              {editor::PointerStep::Release, at, clicks, true, true}};
        editor::canvas_pointer(e, tool, v.canvas, {events, true, 1.0f});
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool refused : {false, true}) {
            SCOPED_TRACE(refused ? "refused" : "parked");
            Session h;
            if (refused) {
                auto other = Editor::make(share(render_test::pattern(20, 10)), "Parked", LocalDateTime::now(), std::nullopt);
                other->mark_edited();
                h.s->park(std::move(other));
            }
            auto doc = Editor::make(share(render_test::pattern(400, 300)), "Doc", LocalDateTime::now(), std::nullopt);
            if (c.reopened) doc->elements.push_back(render_test::make(shape::Text{"Old"}, {20, 20}, {180, 60}));
            h.s->show(std::move(doc));
            Editor& e = *h.s->shown();
            EditorView& v = *h.s->view();
            if (c.reopened) {
                click(e, v, Tool::Select, 1);
                click(e, v, Tool::Select, 2);
            } else {
                click(e, v, c.tool, 1);
            }
            ASSERT_TRUE(e.text_edit);
            const std::size_t index = *e.text_edit;
            *editor::text_of(e.elements[index]) = c.typed;  // what the field writes
            editor::text_changed(e, v.canvas, index);
            const std::size_t steps = e.undo.size();

            if (refused) {
                EXPECT_FALSE(h.s->steps_aside());
                ASSERT_TRUE(h.s->shown());
                EXPECT_EQ(h.s->shown()->text_edit, index) << "the box closed under the typing";
                continue;
            }
            ASSERT_TRUE(h.s->steps_aside());
            ASSERT_TRUE(h.s->parked());
            Editor& p = *h.s->parked();
            EXPECT_FALSE(p.text_edit) << "the box came back open without its focus";
            // Opened in the frame before the park, the box had not taken the
            // focus yet: its request went on holding every key.
            EXPECT_FALSE(p.text_focus) << "the keys stay held for a box that is gone";
            EXPECT_TRUE(p.modified);
            if (c.typed == "  \n") {
                EXPECT_TRUE(p.elements.empty()) << "a blank box stayed";
                continue;
            }
            ASSERT_EQ(p.elements.size(), 1u);
            EXPECT_EQ(*editor::text_of(p.elements[0]), c.typed);
            ASSERT_EQ(p.undo.size(), steps) << "the park made an undo step of its own";
            p.undo_step();
            if (c.reopened) {
                ASSERT_EQ(p.elements.size(), 1u);
                EXPECT_EQ(*editor::text_of(p.elements[0]), "Old");
            } else {
                EXPECT_TRUE(p.elements.empty());
            }
            p.redo_step();
            ASSERT_EQ(p.elements.size(), 1u);
            EXPECT_EQ(*editor::text_of(p.elements[0]), c.typed);
        }
    }
}

// A park while the button is down ends the drag as its release would: the
// view that knew what was dragged goes, and a release seen after the return
// ended the drag on the first element instead (a Rect drawn earlier became
// the undo step, a move of another element lost its step, and a half-drawn
// Text stayed as an empty framed box).
TEST(EditorScreen, AParkDuringADragEndsItAsItsRelease) {
    struct Case {
        const char* name;
        Tool tool;
        geom::PointF from;           // the press; the drag goes 80, 40 from it
        std::size_t elements_after;  // the Rect and the Text, and what the drag made
    };
    const Case cases[] = {
        {"text being drawn", Tool::Text, {150, 150}, 2},  // a blank box goes
        {"rect being drawn", Tool::Rect, {150, 150}, 3},
        {"first element moved", Tool::Select, {10, 30}, 2},
        {"second element moved", Tool::Select, {250, 220}, 2},
    };
    const auto run = [](const Case& c) {
        Session h;
        auto doc = Editor::make(share(render_test::pattern(400, 300)), "Doc", LocalDateTime::now(), std::nullopt);
        doc->elements.push_back(render_test::make(shape::Rect{}, {10, 10}, {60, 60}));
        doc->elements.push_back(render_test::make(shape::Text{"Old"}, {200, 200}, {300, 240}));
        h.s->show(std::move(doc));
        Editor& e = *h.s->shown();
        const editor::CanvasEvent down[] = {
            {editor::PointerStep::Press, c.from, 1, true, true},
            {editor::PointerStep::Move, geom::PointF{c.from.x + 80, c.from.y + 40}, 1, true, true}};
        editor::canvas_pointer(e, c.tool, h.s->view()->canvas, {down, true, 1.0f});
        ASSERT_NE(e.interaction, Interaction::Idle);

        ASSERT_TRUE(h.s->steps_aside());
        h.s->show(h.s->take_parked());
        Editor& back = *h.s->shown();
        EXPECT_EQ(back.interaction, Interaction::Idle);
        EXPECT_FALSE(back.text_focus) << "the keys stay held for a box that is gone";
        // The first move after the return, the button long released.
        const editor::CanvasEvent up[] = {{editor::PointerStep::Move, geom::PointF{390, 290}, 1, true, false}};
        editor::canvas_pointer(back, Tool::Select, h.s->view()->canvas, {up, true, 1.0f});
        ASSERT_EQ(back.elements.size(), c.elements_after);
        for (Element& el : back.elements)
            if (const std::string* text = editor::text_of(el)) EXPECT_NE(*text, "") << "a blank box stayed";
        if (c.tool == Tool::Text) return;
        // One undo takes back exactly the drag: both elements where they were.
        back.undo_step();
        ASSERT_EQ(back.elements.size(), 2u);
        EXPECT_EQ(back.elements[0].a.x, 10.0f) << "the undo step is not the drag's";
        EXPECT_EQ(back.elements[1].a.x, 200.0f) << "the undo step is not the drag's";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(c);
    }
}

TEST(EnsureExtension, KeepsAddsAndNeverOverwritesAnAddedName) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("orvanta-ext-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "taken.pdf") << "x";
    std::ofstream(dir / "kept.pdf") << "x";
    const struct {
        std::filesystem::path in;
        const char* ext;
        std::filesystem::path want;
    } cases[] = {
        {"/d/notes.TXT", "txt", "/d/notes.TXT"},
        {"/d/notes", "txt", "/d/notes.txt"},
        {"/d/.txt", "txt", "/d/.txt.txt"},
        {"/d/notes.md", "txt", "/d/notes.md.txt"},
        {"/d/report.txt", "pdf", "/d/report.txt.pdf"},
        {"/d/scan.PDF", "pdf", "/d/scan.PDF"},
        {"/d/a.b.pdf", "pdf", "/d/a.b.pdf"},
        {dir / "taken", "pdf", dir / "taken (2).pdf"},      // appended onto an existing file
        {dir / "kept.pdf", "pdf", dir / "kept.pdf"},        // chosen as it stands: the chooser asked
    };
    for (const auto& c : cases) EXPECT_EQ(app::ensure_extension(c.in, c.ext), c.want) << c.in;
    std::filesystem::remove_all(dir);
}

}  // namespace
