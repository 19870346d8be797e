#pragma once
// App: the application object of the main window. It owns what the window
// shows, the live settings and their reference copies, the status notice and
// the handles of the workers. It lives on the UI thread only; every other
// thread reaches it through AppShared. The editors with their save-changes
// and quit question are its EditorSession's (app/editor_session.h), the
// idle-time memory work its Upkeep's (app/upkeep.h).
//
// The window, the clock, the file dialogs and the end of the process reach
// the App through AppPorts, so the logic runs (and is tested) without a
// window; make_app() binds them to the gui layer.
//
// [SECTION] Ports and parts
// [SECTION] The App record
// [SECTION] Operations

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/ai.h"
#include "app/app_shared.h"
#include "app/editor_session.h"
#include "app/upkeep.h"
#include "core/command.h"
#include "capture/capture.h"
#include "clipboard/clipboard.h"
#include "core/channel.h"
#include "core/local_time.h"
#include "core/worker_link.h"
#include "deliver/deliver.h"
#include "editor/commands.h"
#include "editor/screen.h"
#include "gui/gui.h"
#include "hotkeys/hotkeys.h"
#include "output/output.h"
#include "render/render.h"
#include "settings/settings.h"
#include "ui/prefs/prefs.h"
#include "update/release.h"

namespace overlay {
class CoverSession;  // a selection session (the selection cover's)
}
namespace instance {
class ServerStop;  // instance/instance.h
}
enum class EditorChoice : std::uint8_t;  // overlay/overlay.h

// [SECTION] Ports and parts ---------------------------------------------------

struct AppPorts {
    std::function<void(gui::ViewportCommand)> send;      // to the main window; any thread
    std::function<gui::ViewportInfo()> info;             // the main window this frame
    std::function<double()> time;                        // UI input time, seconds
    std::function<void()> repaint;                       // a frame soon
    std::function<DialogAnswer(const std::string& filter_name, const std::vector<std::string>& extensions)> open_dialog;
    std::function<DialogAnswer(const SaveDialogRequest&)> save_dialog;
    std::function<void()> end_process;                   // after on_exit: ends without static destructors
    std::function<bool()> desktop_dark;                  // the desktop prefers a dark look (none: dark)

    static AppPorts gui_ports();  // the real window and the process
};

enum class ScreenKind : std::uint8_t { Home = 0, Preferences = 1, Editor = 2 };

// The home or the preferences screen; the editor screen is the session's
// (App::screen_kind says which shows).
struct Screen {
    ScreenKind kind = ScreenKind::Home;
    std::unique_ptr<PrefsState> prefs;  // Preferences

    static Screen home() { return {}; }
    static Screen of(std::unique_ptr<PrefsState> p) { return {ScreenKind::Preferences, std::move(p)}; }
};

// Whether the AI service can be used, as the last check found. With
// KeyringFailed AI is offered all the same: a request reads the key again,
// and so the keyring asks to be unlocked again.
enum class AiState : std::uint8_t { NotUsable = 0, Usable = 1, Unknown = 2, KeyringFailed = 3 };

// Whether the session starts the program, as last read or written; NotKnown
// until the preferences first look, and again after a failed write.
enum class AutostartState : std::uint8_t { Off = 0, On = 1, NotKnown = 2 };

// How long a notice shows, on the home window and in the editor.
inline constexpr double kNoticeSeconds = 6.0;

// A requester waiting to learn what became of its open request.
struct OpenWaiter {
    std::uint64_t generation = 0;
    std::shared_ptr<std::promise<OpenAnswer>> answer;
};

// Files asked to be opened, and the one being read.
struct OpenRequests {
    std::vector<OpenWaiter> waiters;  // answered once their file is read
    // What the command line asked for beside its file and was not done: said
    // with the answer of that file (its generation), where the user looks.
    std::optional<std::pair<std::uint64_t, std::string>> start_note;
    std::optional<std::filesystem::path> during_selection;  // an open request that came during a selection
    std::optional<std::pair<std::uint64_t, std::filesystem::path>> queued;  // asked while another was read
    bool reading = false;                                  // a file is being read by "orvanta-open"
    std::uint64_t generation = 0;  // raised whenever a new document becomes the current screen
};

// The AI availability check and what restarts it.
struct AiAvailability {
    AiState state = AiState::Unknown;
    std::uint64_t check_generation = 0;  // answers of older checks are dropped
    bool check_running = false;
    ai::KeySource keys = ai::load_api_key;  // what the check asks; tests script it
    std::optional<Receiver<KeyringResult>> keyring_answer;  // a key save or clear in flight: check again after it
};

// The main window's own state.
struct MainWindowState {
    std::optional<geom::Vec2> first_show_position;  // where the first show after a hidden start puts it
    bool hide_on_first_frame = false;
    bool show_deferred = false;  // a Show that came during a capture, for its end
    std::optional<ScreenKind> applied_screen;  // the screen the window was last sized for; none: size again
    bool tray_hint_shown = false;
};

// --screenshot: default settings, nothing written, the window's picture
// taken after 120 frames.
struct DocumentationMode {
    std::optional<std::filesystem::path> picture_path;  // set: documentation mode
    bool picture_requested = false;
    std::uint32_t frames = 0;
};

// What make_app builds before it assembles the App; tests build their own.
struct AppParts {
    std::shared_ptr<AppShared> shared;
    std::shared_ptr<deliver::DeliverLink> deliver_link;
    std::shared_ptr<clipboard::ClipboardLink> clipboard_link;
    Settings settings;
    // What settings.json holds when the start could not write the settings,
    // and the failed write's next try; none: the settings themselves.
    std::optional<Settings> saved_settings;
    settings::SaveRetry save_retry;
    std::optional<std::filesystem::path> screenshot_path;
    bool start_hidden = false;
    bool tray_running = false;
    bool has_last_capture = false;
    std::array<std::shared_ptr<const render::OutlineFont>, 4> text_fonts;
    std::optional<geom::Vec2> first_show_position;
    AiTransport ai_transport;
    AppPorts ports;
    std::unique_ptr<hotkeys::Manager> hotkey_manager;  // none with --screenshot, under Wayland or without X
    std::shared_ptr<hotkeys::ShortcutTable> shortcut_table = std::make_shared<hotkeys::ShortcutTable>();  // its handler's
};

// A worker that start-up could not start: the message key of what the user
// loses by it, and the system's reason.
struct WorkerFailure {
    std::string key;
    std::string reason;
};

namespace app {
// Starts the capture, delivery and clipboard workers, their links into
// `parts` (a link whose thread did not start refuses every job). What could
// not be started, none when all run.
std::vector<WorkerFailure> start_workers(AppParts& parts, Receiver<CaptureRequest> capture_rx);
}  // namespace app

// [SECTION] The App record ----------------------------------------------------

class App : public gui::Application {
public:
    // Tells the user where they are of the first failure of a run of writes.
    void tell_settings_write(settings::SaveOutcome outcome);
    explicit App(AppParts parts);
    ~App() override;

    // --- per frame (UI thread) ---
    void logic() override;
    void ui() override;
    void on_exit() override;
    // The exit steps without the end of the process: also what runs when
    // the display is lost. Runs once.
    void finish_exit();

    // Says once what start-up could not start: a line each on standard
    // error, and one lasting notice on the home window.
    void report_start_failures(const std::vector<WorkerFailure>& failures);
    // A failure notice beside the one start-up set already, kept until
    // another notice replaces it.
    void add_lasting_failure(const std::string& text);
    void handle_events();
    // The one place a command takes effect; captures leave for the capture worker.
    void run_command(Command command, Claimed claimed = Claimed::No);
    void show_main_window();
    void set_notice(std::string text, NoticeKind kind = NoticeKind::Info);
    // set_notice, and the shown editor's notice too.
    void notice_everywhere(const std::string& text, NoticeKind kind = NoticeKind::Info);
    // The shown editor's notice goes once it has shown as long as the home's
    // does; "Saving…" stays while its save runs.
    void expire_editor_notice();

    // --- capture follow-up, opening and saving ---
    void after_capture(SharedImage picture, std::string title, LocalDateTime time, EditorChoice editor_choice);
    // The request's generation. `waiter` learns what became of the file.
    std::uint64_t open_path(const std::filesystem::path& path,
                            std::shared_ptr<std::promise<OpenAnswer>> waiter = nullptr);
    void open_file(std::uint64_t generation, const std::filesystem::path& path);
    // False when refused: an editor holds changes (the notice says so).
    // `waiter` learns what became of the file once it is read.
    bool open_external(const std::filesystem::path& path,
                       std::shared_ptr<std::promise<OpenAnswer>> waiter = nullptr);
    // Said beside the answer of the file the command line opens.
    void note_ignored_request(std::uint64_t generation, std::string text);
    // `e` becomes the shown editor, the screen that showed before gone.
    void replace_screen_with_editor(std::unique_ptr<Editor> e);
    // The editor when the session shows one, else the screen's own kind.
    ScreenKind screen_kind() const { return editors.shown() ? ScreenKind::Editor : screen.kind; }

    void open_preferences(PrefsTab tab);
    // One frame of the preferences screen and the one action it chose.
    void preferences_frame();
    void apply_prefs_action(PrefsAction action);
    // After the live settings changed: when their language differs from the
    // current one, it becomes current and the texts built earlier follow it
    // (the tray menu, the window title, the parked editor's size text).
    // False when the language stayed.
    bool apply_language();
    // Applies `theme`, resolving System from the desktop's preference now.
    void apply_look(Theme theme);
    void start_ai_check();
    // Ends the program, unless an editor holds changes: then the first one
    // is shown with the save-changes question, and the quit waits for it.
    void quit_keeping_work();

    // The notice as the home window shows it: none once 6 s old.
    std::optional<std::string> fresh_notice();

    // --- the record ---
    Screen screen;
    std::shared_ptr<overlay::CoverSession> cover_session;  // the open selection session, if any
    Settings settings;
    Settings saved_settings;
    settings::SaveRetry save_retry;  // after a failed write of settings.json
    hotkeys::Registry hotkeys;  // the manager, the registered shortcuts, their problems, the applied copy
    std::optional<std::string> notice;
    double notice_time = 0.0;
    NoticeKind notice_kind = NoticeKind::Info;
    // The shown editor's notice as last seen, and since when.
    struct EditorNoticeSeen {
        std::uint64_t doc_id = 0;
        std::string text;
        double since = 0.0;
    } editor_notice_seen;
    OpenRequests open_requests;
    DocumentationMode documentation;
    std::optional<Release> update_info;
    std::shared_ptr<AppShared> shared;
    std::shared_ptr<deliver::DeliverLink> deliver_link;
    std::shared_ptr<clipboard::ClipboardLink> clipboard_link;
    AiAvailability ai;
    MainWindowState main_window;
    std::uint32_t last_capture_ms = 0;
    bool editor_opened = false;
    bool about_open = false;  // the about window shows
    bool quitting = false;
    bool exit_done = false;
    bool has_last_capture = false;
    bool instance_running = false;
    std::uint16_t instance_port = 0;
    std::shared_ptr<instance::ServerStop> instance_stop;  // the running server's
    AutostartState autostart_state = AutostartState::NotKnown;  // launch at login
    std::uint64_t screen_generation = 0;
    std::function<PrefsPorts()> prefs_ports = PrefsPorts::desktop;

    AppPorts ports;
    bool paste_running = false;  // a paste asked of the clipboard worker is not answered yet
    std::shared_ptr<void> ui_fonts;  // font definitions the atlas reads in place
    // The shown and the parked editor with their save-changes question; the
    // editor's half of a quit.
    EditorSession editors;
    Upkeep upkeep;  // the idle-time memory work

    // Whether a tray runs: the tray thread sets AppShared's flag.
    bool tray_running() const;

private:
    void handle_event(AppEvent& e);
    void handle_capture_done(Snapshot snapshot, CaptureMode mode);
    // The capture ended without a session: the window comes back when it was
    // shown before. Only the capture's own result clears busy: after a failure
    // the worker has cleared it already and may have accepted the next job.
    enum class ClearBusy : bool { No = false, Yes = true };
    void restore_main_window(ClearBusy clear);
    // Takes a finished selection's outcome, before the frame is drawn.
    void take_selection_result();
    // At exit, after the workers ended: the saves nobody handled yet.
    void finish_saves();
    void stop_instance_server();
    void handle_saved(const SavedPayload& p);
    void handle_save_failed(const SaveFailedPayload& p);
    void handle_image_opened(ImageOpenedPayload& p);
    void paste_image();
    void handle_pasted(ImageOpenedPayload& p);
    void show_editor_command();
    void apply_window_size();
    // Once per frame: the capture options to the workers, the shortcuts
    // registered again when they changed, settings.json written when the
    // settings changed.
    void apply_settings_each_frame();
    // The grabs are let go while a shortcut field listens, and come back after.
    void keep_grabs_for_listening();
    void draw_home();
    void draw_update_and_about();
    // One frame of the editor screen: AI readiness, the notice's age, then
    // the session's frame. Nothing after the AI readiness when no editor is
    // shown.
    void editor_frame();
    // First in the editor's frame: the shown document's AI readiness.
    void refresh_ai_readiness();
};

// [SECTION] Operations --------------------------------------------------------

namespace app {

// The file stem: the last component up to its last "."; whole when it holds
// no "." or only a leading one; empty when the path ends in no name.
std::string file_stem(const std::filesystem::path& p);
// Body of "orvanta-open".
void open_image_worker(PostEventCallback post, std::uint64_t generation, std::filesystem::path path);
// Body of "orvanta-ai-check": posts one AiCheck with the answer and `generation`.
void ai_check_worker(Settings settings, std::shared_ptr<AppShared> shared, std::uint64_t generation,
                     const ai::KeySource& keys);
// Where the first show after a hidden start puts the window: centred, by its
// outer size, on the primary monitor, else on the monitor holding it; none
// without either.
std::optional<geom::Vec2> first_show_position(const gui::ViewportInfo& window);
// Writes the main window's picture to `path` in the format of its extension
// (folder created); every failure is silent. True when written.
bool write_window_picture(const std::filesystem::path& path, const Image& picture);

}  // namespace app
