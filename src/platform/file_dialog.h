#pragma once
// Blocking open-file and save-file dialogs: the desktop's file-chooser portal
// when the session bus offers one, else a GTK 3 file chooser, else an error
// that says why neither could be shown. The folder chooser falls back on
// the dialog tool "zenity" instead of GTK.
//
// The portal is asked over a connection of our own on a private
// GMainContext; the wait has no time limit (the dialog is the user's) but
// ends with an error when the portal leaves the bus. GTK allows one thread:
// when another thread runs GTK's main loop (the tray's), the dialog is
// handed to it; otherwise a thread of our own runs GTK for the dialog.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/result.h"

namespace file_dialog {

enum class Kind : std::uint8_t { Open = 0, Save = 1, Folder = 2 };

struct Filter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot ("png"); matched in any case
};

struct Request {
    Kind kind = Kind::Open;
    std::string title;
    std::filesystem::path folder;        // start folder; its nearest existing parent when missing
    std::string proposed_name;           // Save only
    std::vector<Filter> filters;         // in this order; the first is preselected
    std::optional<std::uint32_t> parent_x11;  // the X11 window the dialog belongs to
};

// A path, nothing (cancelled), or an error whose detail says why.
using Answer = Result<std::optional<std::filesystem::path>>;

// Who runs GTK's main loop in this process.
enum class GtkLoop : std::uint8_t {
    Nobody = 0,     // a thread of ours runs GTK for the dialog
    Elsewhere = 1,  // another thread runs it on the default main context: the dialog goes there
    Unusable = 2,   // GTK must not be used now
};

struct Options {
    // Asked only when the portal cannot show the dialog; none: Nobody.
    std::function<GtkLoop()> gtk_loop;
};

// Blocking: the portal, else GTK, else the error.
Answer run(const Request& request, const Options& options = {});
// Blocking, any thread: a folder from the portal, else from "zenity
// --file-selection --directory" started in the start folder (a folder only
// on status 0 with a non-empty line; else cancelled), else the error.
Answer choose_folder(const Request& request);

// ---- The two ways, for tests.

// Why a way could not show the dialog: for the portal no session bus,
// nobody owning the portal's name or no file chooser; for GTK no display.
struct Unavailable {
    std::string why;
};
// Blocking: the portal's answer, or Unavailable.
std::variant<Answer, Unavailable> run_portal(const Request& request);
// Blocking: zenity's folder, or Unavailable when it cannot be started.
std::variant<Answer, Unavailable> run_zenity_folder(const Request& request);
// Blocking: the GTK dialog's answer, or Unavailable.
std::variant<Answer, Unavailable> run_gtk(const Request& request, GtkLoop loop);

// The portal's parent-window text: "x11:<hex id>", or "" for none.
std::string parent_window_text(std::optional<std::uint32_t> x11_window);
// A glob that matches `extension` in any case: "*.[pP][nN][gG]".
std::string extension_glob(const std::string& extension);
// A saved name without any extension ("photo") takes the first extension of
// the filter chosen in the dialog, found by its name among `filters`; any
// other name, no chosen filter, or a file already there under the longer
// name (the dialog confirmed only the name typed) leaves the path as it is.
std::filesystem::path with_chosen_extension(std::filesystem::path path, const std::vector<Filter>& filters,
                                            const std::string& chosen_filter);
// The start folder shown: `folder` or its nearest existing parent; none
// when nothing of it exists.
std::optional<std::filesystem::path> start_folder(const std::filesystem::path& folder);

}  // namespace file_dialog
