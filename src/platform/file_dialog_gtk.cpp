// The GTK 3 file chooser, for sessions without a file-chooser portal.
//
// GTK allows one thread. When the tray's thread runs GTK's main loop, the
// dialog is built there (an idle source on the default main context) and the
// caller waits for its answer; otherwise a short-lived thread of ours takes
// the default main context, runs the dialog and gives the context back.


#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "core/threads.h"
#include "platform/file_dialog.h"
#include "platform/session_bus.h"

namespace file_dialog {

namespace {

// One dialog, shared by the caller and the GTK thread.
struct Job {
    Request request;
    std::promise<Answer> answer;
    bool answered = false;          // GTK thread only
    GdkWindow* parent = nullptr;    // the foreign parent window, kept while the dialog lives
};
using JobRef = std::shared_ptr<Job>;

Answer chosen_file(const Request& r, GtkFileChooser* chooser) {
    if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
        std::filesystem::path path(name);
        g_free(name);
        if (r.kind != Kind::Save) return std::optional<std::filesystem::path>(std::move(path));
        GtkFileFilter* chosen = gtk_file_chooser_get_filter(chooser);
        const char* filter = chosen ? gtk_file_filter_get_name(chosen) : nullptr;
        return std::optional<std::filesystem::path>(with_chosen_extension(std::move(path), r.filters, filter ? filter : ""));
    }
    gchar* uri = gtk_file_chooser_get_uri(chooser);
    std::string text = uri ? uri : "";
    g_free(uri);
    if (text.empty()) return make_error("", "the file dialog answered no file");
    return make_error("", "the chosen file is not on this computer: " + text);
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    const JobRef keep = *static_cast<JobRef*>(data);  // the handler's own copy goes with the dialog
    Job& job = *keep;
    if (job.answered) return;
    job.answered = true;
    if (response == GTK_RESPONSE_ACCEPT) job.answer.set_value(chosen_file(job.request, GTK_FILE_CHOOSER(dialog)));
    else job.answer.set_value(std::optional<std::filesystem::path>{});  // cancelled or closed
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (job.parent) g_object_unref(job.parent);
    job.parent = nullptr;
}

void set_parent(Job& job, GtkWidget* dialog) {
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gtk_widget_get_display(dialog);
    if (!job.request.parent_x11 || !GDK_IS_X11_DISPLAY(display)) return;
    gtk_widget_realize(dialog);
    // NULL when the window is gone; GDK traps the X error itself.
    job.parent = gdk_x11_window_foreign_new_for_display(display, Window(*job.request.parent_x11));
    if (job.parent) gdk_window_set_transient_for(gtk_widget_get_window(dialog), job.parent);
#else
    (void)job, (void)dialog;
#endif
}

// On the GTK thread: builds and shows the dialog; its answer ends the job.
void show_dialog(const JobRef& ref) {
    Job& job = *ref;
    const Request& r = job.request;
    const bool save = r.kind == Kind::Save;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        r.title.c_str(), nullptr, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
        g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL, g_dgettext("gtk30", save ? "_Save" : "_Open"),
        GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    for (const Filter& f : r.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, extension_glob(ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
        if (&f == &r.filters.front()) gtk_file_chooser_set_filter(chooser, filter);
    }
    if (auto folder = start_folder(r.folder)) gtk_file_chooser_set_current_folder(chooser, folder->c_str());
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!r.proposed_name.empty()) gtk_file_chooser_set_current_name(chooser, r.proposed_name.c_str());
    }
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new JobRef(ref),
                          [](gpointer data, GClosure*) { delete static_cast<JobRef*>(data); }, GConnectFlags(0));
    set_parent(job, dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

// The dialog on the thread that runs GTK's loop: an idle source on the
// default main context, then a wait for the answer.
Answer run_on_loop_thread(const JobRef& job) {
    auto answer = job->answer.get_future();
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle, [](gpointer data) -> gboolean { show_dialog(*static_cast<JobRef*>(data)); return G_SOURCE_REMOVE; },
        new JobRef(job), [](gpointer data) { delete static_cast<JobRef*>(data); });
    g_source_attach(idle, g_main_context_default());
    g_source_unref(idle);
    return answer.get();
}

// The body of our GTK thread: takes the default main context, runs the
// dialog and gives the context back.
std::variant<Answer, Unavailable> dialog_thread(const JobRef& job) {
    // GTK must not switch the whole process to the desktop locale. Once GTK
    // is up (the tray's, or an earlier dialog's) it is too late to ask.
    static std::once_flag locale_once;
    std::call_once(locale_once, [] {
        if (!gdk_display_get_default()) gtk_disable_setlocale();
    });
    if (!gtk_init_check(nullptr, nullptr)) return Unavailable{"GTK cannot open a display"};
    GMainContext* context = g_main_context_default();
    if (!g_main_context_acquire(context)) return Unavailable{"GTK runs on another thread"};
    auto answer = job->answer.get_future();
    show_dialog(job);
    while (!job->answered) g_main_context_iteration(context, TRUE);
    // What the destroyed dialog left pending runs now, not in a later dialog.
    for (int i = 0; i < 1000 && g_main_context_iteration(context, FALSE); ++i) {
    }
    g_main_context_release(context);
    return answer.get();
}

std::variant<Answer, Unavailable> run_on_own_thread(const JobRef& job) {
    std::variant<Answer, Unavailable> out = Unavailable{"GTK did not run"};
    std::string why;
    auto thread = core::start_thread(core::ThreadRole::Dialog, [&] { out = dialog_thread(job); }, &why);
    if (!thread) return Unavailable{"no thread for GTK: " + why};
    thread->join();
    return out;
}

}  // namespace

std::variant<Answer, Unavailable> run_gtk(const Request& request, GtkLoop loop) {
    // GTK's chooser reaches the desktop's services over the shared connection.
    platform::hold_session_bus();
    auto job = std::make_shared<Job>();
    job->request = request;
    switch (loop) {
    case GtkLoop::Elsewhere: return run_on_loop_thread(job);
    case GtkLoop::Nobody: return run_on_own_thread(job);
    case GtkLoop::Unusable: break;
    }
    return Unavailable{"GTK is not ready"};
}

}  // namespace file_dialog
