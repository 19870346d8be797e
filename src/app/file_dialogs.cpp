// The App's file dialogs: the main window as parent, and GTK handed to the
// tray's thread while that runs GTK's main loop.

#include "app/file_dialogs.h"

#include <chrono>

#include "gui/gui.h"
#include "i18n/i18n.h"
#include "platform/file_dialog.h"
#include "tray/tray.h"

namespace app {

namespace {

file_dialog::Options desktop_options() {
    file_dialog::Options o;
    o.gtk_loop = [] {
        // The tray thread settles within a moment of the start; one that
        // does not is left alone rather than raced for GTK.
        const auto tray_loop = tray::runs_gtk_loop(std::chrono::seconds(5));
        if (!tray_loop) return file_dialog::GtkLoop::Unusable;
        return *tray_loop ? file_dialog::GtkLoop::Elsewhere : file_dialog::GtkLoop::Nobody;
    };
    return o;
}

}  // namespace

DialogAnswer run_open_dialog(const std::string& filter_name, const std::vector<std::string>& extensions) {
    file_dialog::Request r;
    r.kind = file_dialog::Kind::Open;
    r.title = i18n::tr("tray.open_file");
    r.filters.push_back({filter_name, extensions});
    r.parent_x11 = gui::main_x11_window();
    return file_dialog::run(r, desktop_options());
}

DialogAnswer run_save_dialog(const SaveDialogRequest& request) {
    file_dialog::Request r;
    r.kind = file_dialog::Kind::Save;
    r.title = request.title;
    r.folder = request.folder;
    r.proposed_name = request.proposed_name;
    for (std::size_t i = 0; i < request.extensions.size(); ++i) {
        const std::string& ext = request.extensions[i];
        const bool named = i < request.filter_names.size() && !request.filter_names[i].empty();
        r.filters.push_back({named ? request.filter_names[i] : ext, {ext}});
    }
    r.parent_x11 = gui::main_x11_window();
    return file_dialog::run(r, desktop_options());
}

}  // namespace app
