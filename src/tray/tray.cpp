// The tray thread: GTK 3, the indicator or the XEmbed fallback icon, the menu.
//
// [SECTION] menu table and labels
// [SECTION] indicator library
// [SECTION] tray thread state
// [SECTION] icon up or down
// [SECTION] building the menu and the icons
// [SECTION] thread body and start
// [SECTION] relabelling
// [SECTION] looking at the live tray

#include "tray/tray.h"

#include <dlfcn.h>
#include <unistd.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>

#include "core/slots.h"
#include "core/threads.h"
#include "ui/program_icon.h"
#include "i18n/i18n.h"
#include "platform/session_bus.h"

namespace tray {

// [SECTION] menu table and labels

const std::array<MenuRow, 16> MENU{{
    {MenuRowKind::Item, "region", "tray.region", Command::Region},
    {MenuRowKind::Item, "window", "tray.window", Command::WindowPick},
    {MenuRowKind::Item, "screen", "tray.screen", Command::ScreenPick},
    {MenuRowKind::Item, "all", "tray.all_screens", Command::AllScreens},
    {MenuRowKind::Item, "last", "tray.last_region", Command::LastRegion},
    {MenuRowKind::Separator, {}, {}, std::nullopt},
    {MenuRowKind::Item, "open-last", "tray.open_last", Command::OpenLast},
    {MenuRowKind::Item, "open-file", "tray.open_file", Command::OpenFile},
    {MenuRowKind::Item, "paste-image", "tray.paste_image", Command::PasteImage},
    {MenuRowKind::Item, "folder", "tray.folder", Command::OpenFolder},
    {MenuRowKind::Separator, {}, {}, std::nullopt},
    {MenuRowKind::Item, "show", "tray.show", Command::Show},
    {MenuRowKind::Item, "editor", "tray.editor", Command::ShowEditor},
    {MenuRowKind::Item, "prefs", "tray.preferences", Command::Preferences},
    {MenuRowKind::Separator, {}, {}, std::nullopt},
    {MenuRowKind::Item, "quit", "tray.quit", Command::Quit},
}};

std::string gtk_label(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 4);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '_') {
            out += "__";
        } else if (c == '&') {
            if (i + 1 < text.size() && text[i + 1] == '&') {
                out += '&';
                ++i;
            } else {
                out += '_';
            }
        } else {
            out += c;
        }
    }
    return out;
}

void handle_menu_event(CommandSink& commands, std::string_view id) {
    for (const auto& row : MENU)
        if (row.kind == MenuRowKind::Item && row.id == id) {
            commands.request(*row.command);
            return;
        }
}

namespace {

constexpr const char* k_watcher_name = "org.kde.StatusNotifierWatcher";

// [SECTION] indicator library

// The few entry points used, resolved from whichever library loads.
struct IndicatorLib {
    using NewFn = GObject* (*)(const char* id, const char* icon_name, int category);
    using SetStatusFn = void (*)(GObject*, int status);
    using SetMenuFn = void (*)(GObject*, GtkMenu*);
    using SetTitleFn = void (*)(GObject*, const char*);

    NewFn create = nullptr;
    SetStatusFn set_status = nullptr;
    SetMenuFn set_menu = nullptr;
    SetTitleFn set_title = nullptr;

    static constexpr int k_category_application_status = 0;
    static constexpr int k_status_active = 1;
};

// The library is kept loaded for the process's life: its objects may still
// have GLib sources pending when the tray changes form.
std::optional<IndicatorLib> load_indicator(const std::vector<std::string>& names, std::string& reason) {
    reason = "no indicator library";
    for (const auto& name : names) {
        void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            if (const char* e = ::dlerror()) reason = e;
            continue;
        }
        IndicatorLib lib;
        lib.create = reinterpret_cast<IndicatorLib::NewFn>(::dlsym(handle, "app_indicator_new"));
        lib.set_status = reinterpret_cast<IndicatorLib::SetStatusFn>(::dlsym(handle, "app_indicator_set_status"));
        lib.set_menu = reinterpret_cast<IndicatorLib::SetMenuFn>(::dlsym(handle, "app_indicator_set_menu"));
        lib.set_title = reinterpret_cast<IndicatorLib::SetTitleFn>(::dlsym(handle, "app_indicator_set_title"));
        if (lib.create && lib.set_status && lib.set_menu && lib.set_title) return lib;
        reason = name + ": missing entry points";
        ::dlclose(handle);
    }
    return std::nullopt;
}

// [SECTION] tray thread state

struct Item {
    std::string id;
    std::string key;
    std::string text;  // the catalog text last set
    GtkWidget* widget = nullptr;
};

struct TrayState {
    Ports ports;
    Options options;
    IndicatorLib lib;
    GtkWidget* menu = nullptr;
    std::vector<Item> items;
    GdkPixbuf* pixbuf = nullptr;
    std::string icon_file;                 // PNG for the indicator, made on first use
    GObject* indicator = nullptr;          // while a watcher is on the bus
    GtkStatusIcon* status_icon = nullptr;  // XEmbed fallback otherwise
    bool watcher = false;
    bool up = false;
    guint grace_source = 0;
};

// The slot of the tray thread; only that thread reads or writes it. The
// objects live until the process ends.
thread_local TrayState* t_state = nullptr;

// Process-wide: whether the tray thread holds an icon (relabelling is worth
// queueing), and whether a tray thread was ever started (GTK allows one).
std::atomic<bool> g_holds_icon{false};
std::atomic<bool> g_started{false};

// Where the tray thread is with GTK: runs_gtk_loop() reads it.
enum class GtkState : std::uint8_t { NotStarted = 0, Starting = 1, Loop = 2, Gone = 3 };
std::atomic<GtkState> g_gtk_state{GtkState::NotStarted};

// Marks the thread gone from GTK on every way out of run().
struct GoneOnExit {
    ~GoneOnExit() { g_gtk_state.store(GtkState::Gone); }
};

// [SECTION] icon up or down

void cancel_grace(TrayState& s) {
    if (s.grace_source) g_source_remove(s.grace_source);
    s.grace_source = 0;
}

gboolean on_grace_expired(gpointer data) {
    auto& s = *static_cast<TrayState*>(data);
    s.grace_source = 0;
    if (!s.up && !s.ports.window_shown()) s.ports.commands->request(Command::Show);
    return G_SOURCE_REMOVE;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
bool status_icon_up(const TrayState& s) {
    return s.status_icon && gtk_status_icon_get_visible(s.status_icon) && gtk_status_icon_is_embedded(s.status_icon);
}
G_GNUC_END_IGNORE_DEPRECATIONS

// Publishes whether the icon is really shown; while it is not, a hidden
// main window is shown once the grace time has passed.
void update_up(TrayState& s) {
    bool up = (s.indicator && s.watcher) || status_icon_up(s);
    s.up = up;
    s.ports.icon_up(up);
    if (up) cancel_grace(s);
    else if (!s.grace_source)
        s.grace_source = g_timeout_add(static_cast<guint>(s.options.show_grace.count()), on_grace_expired, &s);
}

// [SECTION] building the menu and the icons

void on_item_activate(GtkMenuItem* item, gpointer) {
    if (!t_state) return;
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "orvanta-id"));
    if (id) handle_menu_event(*t_state->ports.commands, id);
}

void build_menu(TrayState& s) {
    s.menu = gtk_menu_new();
    g_object_ref_sink(s.menu);
    for (const auto& row : MENU) {
        GtkWidget* w;
        if (row.kind == MenuRowKind::Separator) {
            w = gtk_separator_menu_item_new();
        } else {
            Item item{std::string(row.id), std::string(row.label_key), i18n::tr(row.label_key), nullptr};
            w = gtk_menu_item_new_with_mnemonic(gtk_label(item.text).c_str());
            item.widget = w;
            // The id lives in the item list, which is never shrunk.
            g_object_set_data_full(G_OBJECT(w), "orvanta-id", g_strdup(item.id.c_str()), g_free);
            g_signal_connect(w, "activate", G_CALLBACK(on_item_activate), nullptr);
            s.items.push_back(std::move(item));
        }
        gtk_widget_set_sensitive(w, TRUE);
        gtk_menu_shell_append(GTK_MENU_SHELL(s.menu), w);
    }
    gtk_widget_show_all(s.menu);
}

GdkPixbuf* make_pixbuf() {
    auto* rgba = new std::vector<std::uint8_t>(ui::icon());
    return gdk_pixbuf_new_from_data(
        rgba->data(), GDK_COLORSPACE_RGB, TRUE, 8, ui::kIconSize, ui::kIconSize, ui::kIconSize * 4,
        [](guchar*, gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, rgba);
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

void on_status_popup(GtkStatusIcon* icon, guint button, guint time, gpointer) {
    if (!t_state) return;
    gtk_menu_popup(GTK_MENU(t_state->menu), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

gboolean on_status_button(GtkStatusIcon*, GdkEventButton* event, gpointer) {
    if (t_state && event->type == GDK_2BUTTON_PRESS && event->button == 1) {
        t_state->ports.commands->request(Command::Show);
        return TRUE;
    }
    return FALSE;
}

void on_status_embedded(GObject*, GParamSpec*, gpointer) {
    if (t_state) update_up(*t_state);
}

#ifdef GDK_WINDOWING_X11
// A tray that ends in the moment after it took our icon in (before it made
// sure the icon would outlive it) destroys the icon's window with its own.
// GTK would then destroy the icon's widget while the status icon still
// points at it, and no later tray could ever embed it. Kept alive instead,
// it gets a new window the way GTK renews it when a tray ends normally.
gboolean renew_icon_window(gpointer data) {
    auto* plug = static_cast<GtkWidget*>(data);
    gtk_widget_hide(plug);
    gtk_widget_unrealize(plug);
    gtk_widget_show(plug);
    g_object_unref(plug);
    return G_SOURCE_REMOVE;
}

gboolean on_icon_window_destroyed(GtkWidget* plug, GdkEvent*, gpointer) {
    g_idle_add(renew_icon_window, g_object_ref(plug));
    return TRUE;
}

void keep_icon_widget(GtkStatusIcon* icon) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    const guint32 xid = gtk_status_icon_get_x11_window_id(icon);
    GdkWindow* window = xid ? gdk_x11_window_lookup_for_display(display, xid) : nullptr;
    gpointer widget = nullptr;
    if (window) gdk_window_get_user_data(window, &widget);
    if (widget && GTK_IS_WIDGET(widget))
        g_signal_connect(widget, "destroy-event", G_CALLBACK(on_icon_window_destroyed), nullptr);
}
#endif

void show_status_icon(TrayState& s) {
    if (!s.status_icon) {
        s.status_icon = gtk_status_icon_new_from_pixbuf(s.pixbuf);
#ifdef GDK_WINDOWING_X11
        keep_icon_widget(s.status_icon);
#endif
        gtk_status_icon_set_name(s.status_icon, "orvanta");
        gtk_status_icon_set_title(s.status_icon, "Orvanta");
        gtk_status_icon_set_tooltip_text(s.status_icon, i18n::tr("tray.tooltip").c_str());
        g_signal_connect(s.status_icon, "popup-menu", G_CALLBACK(on_status_popup), nullptr);
        g_signal_connect(s.status_icon, "button-press-event", G_CALLBACK(on_status_button), nullptr);
        g_signal_connect(s.status_icon, "notify::embedded", G_CALLBACK(on_status_embedded), nullptr);
    }
    gtk_status_icon_set_visible(s.status_icon, TRUE);
}

void hide_status_icon(TrayState& s) {
    if (s.status_icon) gtk_status_icon_set_visible(s.status_icon, FALSE);
}

G_GNUC_END_IGNORE_DEPRECATIONS

// The indicator takes its picture from a file: a private folder of the
// user's runtime directory holds it.
const std::string& icon_file(TrayState& s) {
    if (s.icon_file.empty()) {
        std::string dir = std::string(g_get_user_runtime_dir()) + "/orvanta";
        if (g_mkdir_with_parents(dir.c_str(), 0700) == 0) {
            std::string path = dir + "/tray-icon.png";
            if (gdk_pixbuf_save(s.pixbuf, path.c_str(), "png", nullptr, nullptr)) s.icon_file = path;
        }
    }
    return s.icon_file;
}

void show_indicator(TrayState& s) {
    if (s.indicator) return;
    const std::string& file = icon_file(s);
    s.indicator = s.lib.create("orvanta", file.empty() ? "image-x-generic" : file.c_str(),
                               IndicatorLib::k_category_application_status);
    if (!s.indicator) return;
    s.lib.set_title(s.indicator, i18n::tr("tray.tooltip").c_str());
    s.lib.set_menu(s.indicator, GTK_MENU(s.menu));
    s.lib.set_status(s.indicator, IndicatorLib::k_status_active);
}

void drop_indicator(TrayState& s) {
    if (!s.indicator) return;
    // Dropping it before its own fallback would appear keeps one icon only.
    g_object_unref(s.indicator);
    s.indicator = nullptr;
}

// The form follows the watcher: an indicator while one is on the bus, the
// XEmbed icon otherwise.
void follow_watcher(TrayState& s) {
    if (s.watcher) show_indicator(s);
    else drop_indicator(s);
    if (s.indicator) {
        hide_status_icon(s);
    } else {
        show_status_icon(s);
    }
    update_up(s);
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto& s = *static_cast<TrayState*>(data);
    s.watcher = true;
    follow_watcher(s);
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto& s = *static_cast<TrayState*>(data);
    s.watcher = false;
    follow_watcher(s);
}

void fail(const Ports& ports, const char* format, const std::string& reason) {
    std::fprintf(stderr, format, reason.c_str());
    std::fflush(stderr);
    if (!ports.window_shown()) ports.commands->request(Command::Show);
}

// The tray keeps one GDK error trap pushed for the thread's life (below),
// and the windowing layer of the UI thread swaps Xlib's process-wide error
// handler around some of its own calls; each of its handlers hands on what
// it does not expect. GDK notices the swap at its next trap and warns on
// every start; that one warning is dropped, everything else is written as
// GLib would.
GLogWriterOutput log_writer(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
    constexpr std::string_view kSwapWarning = "XSetErrorHandler() called with a GDK error trap pushed";
    for (gsize i = 0; i < count; ++i) {
        if (std::string_view(fields[i].key) != "MESSAGE" || !fields[i].value) continue;
        const auto* text = static_cast<const char*>(fields[i].value);
        const std::string_view message =
            fields[i].length < 0 ? std::string_view(text) : std::string_view(text, std::size_t(fields[i].length));
        if (message.starts_with(kSwapWarning)) return G_LOG_WRITER_HANDLED;
    }
    return g_log_writer_default(level, fields, count, data);
}

#ifdef GDK_WINDOWING_X11
// Xlib ends the process when this returns: the exit steps run on the UI
// thread, which ends it.
void connection_lost(Display*, void*) {
    core::request_quit();
    for (;;) pause();
}
#endif

}  // namespace

// [SECTION] thread body and start

void run(Ports ports, Options options) {
    const GoneOnExit gone_on_exit;
    // GTK must not switch the whole process to the desktop locale (decimal
    // commas in the settings file and in sizes).
    gtk_disable_setlocale();
    if (!gtk_init_check(nullptr, nullptr)) {
        fail(ports, "Orvanta : interface GTK indisponible (%s) ; pas d'ic\u00f4ne dans la barre syst\u00e8me.\n",
             "Failed to initialize GTK");
        return;
    }
    if (!g_main_context_acquire(g_main_context_default())) {
        fail(ports, "Orvanta : interface GTK indisponible (%s) ; pas d'ic\u00f4ne dans la barre syst\u00e8me.\n",
             "Failed to acquire default main context");
        return;
    }
#ifdef GDK_WINDOWING_X11
    // A tray that goes away destroys the window our icon sits in while GTK
    // still talks to it; GDK's default answer to that X error is to end the
    // whole process. One trap, never popped, keeps every later error of this
    // thread's own connection harmless.
    if (GdkDisplay* display = gdk_display_get_default(); display && GDK_IS_X11_DISPLAY(display)) {
        static std::once_flag writer_set;  // GLib takes one writer per process
        std::call_once(writer_set, [] { g_log_set_writer_func(log_writer, nullptr, nullptr); });
        gdk_x11_display_error_trap_push(display);
        // GDK's answer to a broken connection ends the whole process at once
        // (a save in flight lost, instance.port left). Xlib's first handler
        // is process-wide: ours returns, so each connection's own exit
        // handler decides; the tray's asks for the normal exit.
        XSetIOErrorHandler([](Display*) { return 0; });
        XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(display), connection_lost, nullptr);
    }
#endif
    // The indicator and the watcher below use the shared connection, which
    // must not end the program when the bus goes.
    platform::hold_session_bus();
    std::string reason;
    auto lib = load_indicator(options.libraries, reason);
    if (!lib) {
        g_main_context_release(g_main_context_default());
        fail(ports, "Orvanta : ic\u00f4ne de barre syst\u00e8me indisponible (%s) ; le programme continue sans.\n",
             reason);
        return;
    }

    auto* s = new TrayState{};  // lives until the process ends
    s->ports = std::move(ports);
    s->options = std::move(options);
    s->lib = *lib;
    s->pixbuf = make_pixbuf();
    t_state = s;
    build_menu(*s);
    g_holds_icon.store(true);

    // Only an existing session bus is watched: GIO would otherwise try to
    // launch one for us.
    if (platform::session_bus_known()) {
        // The first answer (appeared or vanished) picks the icon's form.
        g_bus_watch_name(G_BUS_TYPE_SESSION, k_watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                         on_watcher_vanished, s, nullptr);
        update_up(*s);
    } else {
        follow_watcher(*s);
    }
    // From here on the default main context is this thread's for good.
    g_gtk_state.store(GtkState::Loop);
    gtk_main();
}

std::optional<bool> runs_gtk_loop(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        switch (g_gtk_state.load()) {
        case GtkState::NotStarted:
        case GtkState::Gone: return false;
        case GtkState::Loop: return true;
        case GtkState::Starting: break;
        }
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool start(Ports ports, Options options) {
    if (g_started.exchange(true)) return false;
    g_gtk_state.store(GtkState::Starting);
    // Detached: GTK's main loop runs until the process ends; nothing it
    // touches is destroyed before that.
    if (!core::start_detached(core::ThreadRole::Tray, [ports = std::move(ports), options = std::move(options)]() mutable {
            run(std::move(ports), std::move(options));
        })) {
        g_started.store(false);
        g_gtk_state.store(GtkState::NotStarted);
        return false;
    }
    return true;
}

// [SECTION] relabelling

namespace {

gboolean retranslate(gpointer) {
    TrayState* s = t_state;
    if (!s) return G_SOURCE_REMOVE;
    for (auto& item : s->items) {
        item.text = i18n::tr(item.key);
        gtk_menu_item_set_label(GTK_MENU_ITEM(item.widget), gtk_label(item.text).c_str());
    }
    const std::string& tip = i18n::tr("tray.tooltip");
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (s->status_icon) gtk_status_icon_set_tooltip_text(s->status_icon, tip.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (s->indicator) s->lib.set_title(s->indicator, tip.c_str());
    return G_SOURCE_REMOVE;
}

}  // namespace

void retranslate_later() {
    if (!g_holds_icon.load()) return;
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, retranslate, nullptr, nullptr);
}

// [SECTION] looking at the live tray

namespace {

// Runs `f` on the tray thread and waits for its answer; the default answer
// when the tray thread does not answer in time.
template <typename R, typename F>
R on_tray_thread(F f) {
    struct Job {
        F f;
        std::promise<R> answer;
    };
    auto job = std::make_shared<Job>(Job{std::move(f), {}});
    auto future = job->answer.get_future();
    auto* held = new std::shared_ptr<Job>(job);
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto& j = **static_cast<std::shared_ptr<Job>*>(data);
            // Off the tray thread (no tray runs) the slot is empty: answer the default.
            j.answer.set_value(t_state ? j.f(*t_state) : R{});
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::shared_ptr<Job>*>(data); });
    if (future.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return R{};
    return future.get();
}

}  // namespace

std::vector<std::string> menu_labels() {
    return on_tray_thread<std::vector<std::string>>([](TrayState& s) {
        std::vector<std::string> out;
        for (const auto& item : s.items) out.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(item.widget)));
        return out;
    });
}

std::optional<Area> icon_area() {
    return on_tray_thread<std::optional<Area>>([](TrayState& s) -> std::optional<Area> {
        if (!status_icon_up(s)) return std::nullopt;
        GdkRectangle r{};
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (!gtk_status_icon_get_geometry(s.status_icon, nullptr, &r, nullptr)) return std::nullopt;
        G_GNUC_END_IGNORE_DEPRECATIONS
        return Area{r.x, r.y, r.width, r.height};
    });
}

std::optional<Area> item_area(std::string_view id) {
    return on_tray_thread<std::optional<Area>>([id = std::string(id)](TrayState& s) -> std::optional<Area> {
        for (const auto& item : s.items) {
            if (item.id != id) continue;
            if (!gtk_widget_get_mapped(item.widget)) return std::nullopt;
            GtkWidget* top = gtk_widget_get_toplevel(item.widget);
            GdkWindow* window = gtk_widget_get_window(top);
            int ox = 0, oy = 0, x = 0, y = 0;
            if (!window || !gtk_widget_translate_coordinates(item.widget, top, 0, 0, &x, &y)) return std::nullopt;
            gdk_window_get_origin(window, &ox, &oy);
            GtkAllocation a;
            gtk_widget_get_allocation(item.widget, &a);
            return Area{ox + x, oy + y, a.width, a.height};
        }
        return std::nullopt;
    });
}

std::string tooltip() {
    return on_tray_thread<std::string>([](TrayState& s) -> std::string {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (s.status_icon) {
            gchar* t = gtk_status_icon_get_tooltip_text(s.status_icon);
            std::string out = t ? t : "";
            g_free(t);
            return out;
        }
        G_GNUC_END_IGNORE_DEPRECATIONS
        return {};
    });
}

}  // namespace tray
