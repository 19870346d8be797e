#pragma once
// EditorSession: the editor screen's side of the App. It owns the shown
// editor with its view, the parked editor and the save-changes question
// with the quit that waits for it, and carries out what the editor screen
// chose: saves, copy, the folder, the PDF export, print, the AI requests with
// their consent. The save-changes and quit rules live here and nowhere else.
//
// What it works with beyond the editors comes in through EditorPorts, so
// tests drive a session without an App.
//
// [SECTION] Ports
// [SECTION] The session

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/ai.h"
#include "app/app_shared.h"
#include "clipboard/clipboard.h"
#include "core/result.h"
#include "deliver/deliver.h"
#include "editor/commands.h"
#include "editor/screen.h"
#include "render/render.h"
#include "settings/settings.h"

// [SECTION] Ports --------------------------------------------------------------

struct SaveDialogRequest {
    std::string title;
    std::filesystem::path folder;
    std::string proposed_name;
    std::vector<std::string> extensions;  // one filter each, in order
    std::vector<std::string> filter_names;  // beside `extensions`; a missing name is the extension
};

// A dialog answers a path, nothing (cancelled), or an error when no dialog
// can be shown.
using DialogAnswer = Result<std::optional<std::filesystem::path>>;

// Save writes the document where it came from (a new name from the template
// for a capture never saved); SaveAs asks for the name first.
enum class SaveMode : std::uint8_t { Save, SaveAs };

struct EditorPorts {
    std::function<DialogAnswer(const SaveDialogRequest&)> save_dialog;  // none: nothing is asked
    std::shared_ptr<deliver::DeliverLink> deliver;
    std::shared_ptr<clipboard::ClipboardLink> clipboard;
    std::shared_ptr<AppShared> answers;  // where the export, print and AI threads answer
    std::array<std::shared_ptr<const render::OutlineFont>, 4> fonts;
    AiTransport ai_transport;
    std::function<ai::KeySource()> key_source;  // the AI key source now; none: the keyring's
    std::function<void(const std::string&, NoticeKind)> notice;  // the home window's notice
};

// [SECTION] The session ----------------------------------------------------------

class EditorSession {
public:
    // `settings` are the live ones, read at each use; they outlive the session.
    EditorSession(EditorPorts ports, Settings& settings);

    // --- the editors ---
    Editor* shown() { return shown_.get(); }
    const Editor* shown() const { return shown_.get(); }
    EditorView* view() { return view_.get(); }
    Editor* parked() { return parked_.get(); }
    // `e` is shown, with the view the document kept; the one shown before is released.
    void show(std::unique_ptr<Editor> e);
    // The shown editor is released: the screen goes home.
    void release_shown();
    void park(std::unique_ptr<Editor> e) { parked_ = std::move(e); }
    std::unique_ptr<Editor> take_parked() { return std::move(parked_); }
    // The shown editor, then the parked one; id 0 means the shown one.
    Editor* find(std::uint64_t id);
    bool any_modified() const;
    // The shown editor goes back home, parked by the show rule with its drag
    // and its text box ended; false (and the notice
    // app.another_editor_waiting) when both editors are modified.
    bool steps_aside();
    // The shown editor's notice and the home window's.
    void notice_everywhere(const std::string& text, NoticeKind kind = NoticeKind::Info);

    // --- the frame ---
    // What the editor screen reads this frame beside its document and view.
    editor::EditorInputs inputs() const;
    // The screen, its action, then the dialogs and their answers. True when
    // the action asked for the about window, which is the App's.
    bool frame();
    // Carries out the editor frame's action; true for About, as frame().
    bool apply_action(const EditorAction& action);
    // A button of the save-changes dialog: Save sends the save without asking
    // and, only when a job went out, closes once that save succeeds; Don't save
    // releases the editor; every button ends the dialog. Cancel, and a Save
    // that sent nothing, also drop a quit waiting for the answer.
    void apply_close_choice(editor::CloseChoice choice);
    // The consent dialog's answer for the task waiting for it.
    void apply_consent(ConsentChoice choice);
    // True when a job went to the delivery worker.
    bool save(SaveMode mode);
    // One AI request of the shown editor on its own thread; a thread that
    // cannot start fails the new entry at once.
    void run_ai_task(AiTask task);
    // A consent asked for a document that has since been replaced goes with it.
    void drop_stale_consent();
    // Both editors' requests in flight are let go: the exit may wait long
    // for saves, and no answer would be shown any more.
    void stop_ai_requests();

    // --- the delivery's answers ---
    // The editor's share of a save's answer; `said` is what the home window says.
    void saved(const SavedPayload& p, const std::string& said);
    void save_failed(const SaveFailedPayload& p, const std::string& said);

    // --- quitting ---
    void ask_quit() { quit_asked = true; }
    // A quit asked whose question was answered and whose closing save (if
    // any) has closed its editor: it goes on.
    bool quit_goes_on() const { return quit_asked && !confirm_close && !close_after_save; }
    enum class QuitStep : std::uint8_t { Ends, Asks, AsksParked };
    // Whether the program may end: else the first editor with changes (the
    // shown one, then the parked one, which is shown for it: AsksParked)
    // asks the save-changes question.
    QuitStep before_quit();

    // --- the close question's state ---
    // The save in flight whose success closes its editor: the editor's id and
    // its edit count when that save was sent.
    struct SaveToClose {
        std::uint64_t editor_id = 0;
        std::uint64_t edit_count = 0;
        friend bool operator==(const SaveToClose&, const SaveToClose&) = default;
    };
    std::optional<SaveToClose> close_after_save;
    bool confirm_close = false;  // the editor's save-changes dialog shows
    // An AI task waiting for the user's consent: the editor it is for, and the task.
    std::optional<std::pair<std::uint64_t, AiTask>> pending_ai_task;
    // A Quit waits for the save-changes question of each editor with
    // changes (the shown one, then the parked one); Cancel drops it.
    bool quit_asked = false;

    EditorPorts ports;

private:
    // The PDF export: default name, the save dialog, then a detached thread
    // writing the file. A cancelled dialog does nothing.
    void export_pdf();
    // An AI answer into a file: the save dialog, then a detached thread.
    void save_ai_answer(const Editor& ed, const EditorAction& action);
    // The task once consent is known; an Ask puts the focus back into the
    // question field.
    void start_ai_task(AiTask task);
    // The chosen path; none when cancelled, or when no dialog can be shown
    // (then the failure notice says why, in `failed_key`'s text).
    std::optional<std::filesystem::path> ask_save_path(const SaveDialogRequest& req, std::string_view failed_key);
    // The same with `extension` ensured.
    std::optional<std::filesystem::path> ask_save_path(const SaveDialogRequest& req, const std::string& extension,
                                                       std::string_view failed_key);

    Settings* settings_;
    std::unique_ptr<Editor> shown_;
    std::unique_ptr<EditorView> view_;  // the shown editor's texture, zoom and tool
    std::unique_ptr<Editor> parked_;
};

namespace app {
// The path of a save dialog's answer: `path` when its file name already ends
// with "." and `extension` (any ASCII case; a name whose only dot is its
// first character has none), else the path with "." and the extension
// appended; an appended name that exists becomes unique (" (2)"), since no
// chooser confirmed overwriting it.
std::filesystem::path ensure_extension(std::filesystem::path path, const std::string& extension);
}  // namespace app
