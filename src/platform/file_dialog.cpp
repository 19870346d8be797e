// The file dialogs' choice of way and the portal's FileChooser (OpenFile,
// SaveFile). The GTK dialog is in file_dialog_gtk.cpp.

#include "platform/file_dialog.h"

#include <cctype>
#include <cstdio>
#include <sys/wait.h>

#include <gio/gio.h>

#include "platform/portal_request.h"

namespace file_dialog {

namespace {

// Shows a file or folder dialog by trying one way after another until one gives an Answer. run and
// choose_folder both ask run_portal first; only Unavailable moves them on, to run_gtk or
// run_zenity_folder, while a path, a cancel or an error ends the search. run_portal sends what
// call_params builds over a PrivateBus connection, and chosen_file turns the response into a path,
// passing a saved name through with_chosen_extension. Cancelling is a successful Answer that holds
// no path, so callers must tell it apart from an error.
constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";

// D-Bus errors that mean the portal has no file chooser at all.
bool no_such_interface(const std::string& dbus_error) {
    // Only the wording of the reason depends on this: run_portal gives Unavailable either way.
    return dbus_error == "org.freedesktop.DBus.Error.UnknownMethod" ||
           dbus_error == "org.freedesktop.DBus.Error.UnknownInterface" ||
           dbus_error == "org.freedesktop.DBus.Error.UnknownObject";
}

// (sa(us)): a named filter of glob patterns.
GVariant* filter_variant(const Filter& f) {
    // g_variant_new ends this builder when it reads the a(us) part, so it is not cleared here. The
    // 0 in each pair marks the text as a glob pattern. The result is a floating reference, taken
    // over by the container it is added to.
    GVariantBuilder patterns;
    g_variant_builder_init(&patterns, G_VARIANT_TYPE("a(us)"));
    for (const auto& ext : f.extensions)
        g_variant_builder_add(&patterns, "(us)", 0u, extension_glob(ext).c_str());
    return g_variant_new("(sa(us))", f.name.c_str(), &patterns);
}

GVariant* call_params(const Request& r, const std::string& token) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
    if (r.kind != Kind::Save) g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    if (r.kind == Kind::Folder) g_variant_builder_add(&options, "{sv}", "directory", g_variant_new_boolean(TRUE));
    if (!r.filters.empty()) {
        GVariantBuilder filters;
        g_variant_builder_init(&filters, G_VARIANT_TYPE("a(sa(us))"));
        for (const auto& f : r.filters) g_variant_builder_add_value(&filters, filter_variant(f));
        g_variant_builder_add(&options, "{sv}", "filters", g_variant_builder_end(&filters));
        // Built a second time from the first filter, so that it equals an entry of the list above,
        // as the portal requires.
        g_variant_builder_add(&options, "{sv}", "current_filter", filter_variant(r.filters.front()));
    }
    if (r.kind == Kind::Save && !r.proposed_name.empty())
        g_variant_builder_add(&options, "{sv}", "current_name", g_variant_new_string(r.proposed_name.c_str()));
    // Sent as bytes with the closing NUL, so a path that is not UTF-8 still gets through. When
    // nothing of the folder exists, the option is left out.
    if (auto folder = start_folder(r.folder))
        g_variant_builder_add(&options, "{sv}", "current_folder", g_variant_new_bytestring(folder->c_str()));
    return g_variant_new("(ssa{sv})", parent_window_text(r.parent_x11).c_str(), r.title.c_str(), &options);
}

Answer chosen_file(const Request& r, const portal::Response& response) {
    // 1 is the Cancel button; 2 is the dialog ended another way (Escape, its
    // window closed): the user chose nothing in both, and neither is a fault.
    if (response.code() == 1 || response.code() == 2) return std::optional<std::filesystem::path>{};
    if (response.code() != 0) return make_error("", "the file dialog failed: " + portal::response_text(response.code()));
    const char** uris = nullptr;
    // "^a&s" allocates only the array and borrows the strings from the response, hence a single
    // g_free and no freeing of the elements. An empty list counts as no file.
    if (!g_variant_lookup(response.results(), "uris", "^a&s", &uris) || !uris || !uris[0]) {
        g_free(uris);
        return make_error("", "the file dialog answered no file");
    }
    const std::string uri = uris[0];
    g_free(uris);
    auto path = portal::local_path_of_uri(uri);
    if (!path) return make_error("", "the chosen file is not on this computer: " + uri);
    if (r.kind != Kind::Save) return std::optional<std::filesystem::path>(*path);
    std::string filter;  // an answer of another shape counts as none
    // The lookup and the child each return a reference of their own; both are released once the
    // name has been copied into filter.
    if (GVariant* chosen = g_variant_lookup_value(response.results(), "current_filter", G_VARIANT_TYPE("(sa(us))"))) {
        GVariant* name = g_variant_get_child_value(chosen, 0);
        filter = g_variant_get_string(name, nullptr);
        g_variant_unref(name);
        g_variant_unref(chosen);
    }
    return std::optional<std::filesystem::path>(with_chosen_extension(*path, r.filters, filter));
}

// A private main context, the thread default for the object's life, and
// the connection made on it, closed and drained at the end.
class PrivateBus {
public:
    // The context becomes the thread default before connect runs, so that the connection's
    // callbacks arrive on it. The default belongs to the thread, so the object must be destroyed
    // on the thread that made it.
    PrivateBus() : m_ctx(g_main_context_new()) { g_main_context_push_thread_default(m_ctx); }
    ~PrivateBus() {
        if (m_conn) {
            g_dbus_connection_close_sync(m_conn, nullptr, nullptr);
            g_object_unref(m_conn);
        }
        // Runs what closing left queued, without blocking. The limit of 1000 rounds keeps a source
        // that is always ready from holding the destructor forever.
        for (int i = 0; i < 1000 && g_main_context_iteration(m_ctx, FALSE); ++i) {
        }
        g_main_context_pop_thread_default(m_ctx);
        g_main_context_unref(m_ctx);
    }
    // A copy would pop the context and drop both references a second time.
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // The pointer returned is borrowed: the destructor closes and releases it, so the caller must
    // not. Call this once per object, as m_conn keeps one connection.
    Result<GDBusConnection*> connect() {
        auto c = portal::open_session_bus();
        if (c) m_conn = *c;
        return c;
    }
    GMainContext* context() const { return m_ctx; }

private:
    GMainContext* m_ctx;
    GDBusConnection* m_conn = nullptr;
};

}  // namespace

std::string parent_window_text(std::optional<std::uint32_t> x11_window) {
    if (!x11_window || *x11_window == 0) return "";
    // The longest text, "x11:ffffffff" with its NUL, takes 13 bytes. Window 255 gives "x11:ff".
    char text[24];
    std::snprintf(text, sizeof text, "x11:%x", unsigned(*x11_window));
    return text;
}

std::string extension_glob(const std::string& extension) {
    std::string glob = "*.";
    // "mp4" gives "*.[mM][pP]4", and a star in the extension becomes "[*]", which matches a real
    // star. The loop uses unsigned char because isalpha is undefined for negative values.
    for (unsigned char c : extension) {
        if (std::isalpha(c)) {
            glob += '[';
            glob += char(std::tolower(c));
            glob += char(std::toupper(c));
            glob += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            glob += '[';
            glob += char(c);
            glob += ']';
        } else {
            glob += char(c);
        }
    }
    return glob;
}

std::filesystem::path with_chosen_extension(std::filesystem::path path, const std::vector<Filter>& filters,
                                            const std::string& chosen_filter) {
    const std::filesystem::path name = path.filename();
    // "photo" goes on to the filters, while "photo.v2" stays as typed, since "v2" already counts
    // as an extension.
    if (name.empty() || name.has_extension()) return path;
    for (const Filter& f : filters) {
        if (f.name != chosen_filter || f.extensions.empty()) continue;
        std::filesystem::path named = path;
        // += joins the text straight onto the name, where / would start a new path component.
        named += "." + f.extensions.front();
        // The dialog asked about the name typed, not this one: never over it.
        std::error_code ec;
        // symlink_status looks at the link itself, so a dangling link counts as a file already
        // there. When the check fails for another reason the type is not not_found either, and the
        // typed name is kept.
        const auto there = std::filesystem::symlink_status(named, ec).type();  // not_found sets ec too
        if (there != std::filesystem::file_type::not_found) return path;
        return named;
    }
    return path;
}

std::optional<std::filesystem::path> start_folder(const std::filesystem::path& folder) {
    if (folder.empty()) return std::nullopt;
    std::error_code ec;
    // Climbs one level at a time: with only "/home/a" present, "/home/a/gone/deep" gives
    // "/home/a".
    for (std::filesystem::path p = folder;; p = p.parent_path()) {
        if (std::filesystem::is_directory(p, ec)) return p;
        // The root is its own parent, which ends the climb. A relative path ends at its first
        // part: "gone/deep" tries both levels and then gives none.
        if (p == p.parent_path() || p.parent_path().empty()) return std::nullopt;
    }
}

std::variant<Answer, Unavailable> run_portal(const Request& request) {
    // Declared first so that it is destroyed last, after the outcome that came over its
    // connection.
    PrivateBus bus;
    auto conn = bus.connect();
    if (!conn) return Unavailable{"no session bus (" + conn.error().detail + ")"};
    portal::Call call;
    call.interface = kFileChooser;
    call.method = request.kind == Kind::Save ? "SaveFile" : "OpenFile";
    // A callback, because the token is known only inside portal::request.
    call.params = [&request](const std::string& token) { return call_params(request, token); };
    auto outcome = portal::request(*conn, bus.context(), call);
    if (auto* failed = std::get_if<portal::RequestFailure>(&outcome)) {
        switch (failed->kind) {
        case portal::Failure::Unreachable:
            // The portal showed nothing: another way may still work.
            if (no_such_interface(failed->dbus_error)) return Unavailable{"no file chooser portal (" + failed->detail + ")"};
            return Unavailable{"no desktop portal (" + failed->detail + ")"};
        // From here on the dialog may have been on screen, so the failure is an Answer holding an
        // error, and the callers open no second dialog.
        case portal::Failure::Lost:
            return Answer(make_error("", "the file dialog stopped before answering (" + failed->detail + ")"));
        case portal::Failure::TimedOut:
        case portal::Failure::Unreadable:
            return Answer(make_error("", "the file dialog failed: " + failed->detail));
        }
    }
    return chosen_file(request, std::get<portal::Response>(outcome));
}

std::variant<Answer, Unavailable> run_zenity_folder(const Request& request) {
    // Only the request's folder is used here; its title, filters and parent window do not reach
    // zenity.
    const auto folder = start_folder(request.folder);
    char arg0[] = "zenity", arg1[] = "--file-selection", arg2[] = "--directory";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    gchar* out = nullptr;
    gint status = 0;
    GError* error = nullptr;
    // The tool starts in its working folder: the start folder.
    const bool started = g_spawn_sync(folder ? folder->c_str() : nullptr, argv, nullptr,
                                      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                                      &out, nullptr, &status, &error);
    if (!started) {
        Unavailable why{std::string("zenity cannot be started (") + (error ? error->message : "?") + ")"};
        if (error) g_error_free(error);
        return why;
    }
    std::string text = out ? out : "";
    g_free(out);
    // WEXITSTATUS has a meaning only after a normal exit, so that is tested first; a tool ended by
    // a signal counts as cancelled too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Answer(std::optional<std::filesystem::path>{});
    // Takes off just the newline that ends the output: "/home/a\n" gives "/home/a", and a newline
    // belonging to the folder's name stays.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.empty()) return Answer(std::optional<std::filesystem::path>{});
    return Answer(std::optional<std::filesystem::path>(text));
}

Answer choose_folder(const Request& request) {
    // Changed on a copy, so the caller's request stays as it was. Kind::Folder makes call_params
    // add "directory", and the empty filters keep both filter options out.
    Request r = request;
    r.kind = Kind::Folder;
    r.filters.clear();
    auto portal = run_portal(r);
    if (auto* answer = std::get_if<Answer>(&portal)) return std::move(*answer);
    auto tool = run_zenity_folder(r);
    if (auto* answer = std::get_if<Answer>(&tool)) return std::move(*answer);
    return make_error("", "no folder chooser can be shown (" + std::get<Unavailable>(portal).why + "; " +
                              std::get<Unavailable>(tool).why + ")");
}

Answer run(const Request& request, const Options& options) {
    auto portal = run_portal(request);
    if (auto* answer = std::get_if<Answer>(&portal)) return std::move(*answer);
    // Kept for the last error, which joins both reasons so that it tells why each way failed.
    const std::string portal_why = std::get<Unavailable>(portal).why;
    const GtkLoop loop = options.gtk_loop ? options.gtk_loop() : GtkLoop::Nobody;
    auto gtk = run_gtk(request, loop);
    if (auto* answer = std::get_if<Answer>(&gtk)) return std::move(*answer);
    return make_error("", "no file dialog can be shown (" + portal_why + "; " + std::get<Unavailable>(gtk).why + ")");
}

}  // namespace file_dialog
