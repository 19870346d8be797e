// The preferences screen's ports bound to the desktop: the keyring, the
// folder chooser with the main window as parent, named threads, repaints.

#include "ai/ai.h"
#include "core/threads.h"
#include "i18n/i18n.h"
#include "platform/file_dialog.h"
#include "ui/prefs/prefs.h"

namespace {

// The key under ("orvanta", the provider's id); the keyring's own text on failure.
KeyringResult keyring_store(AiProvider provider, const std::string& key) {
    auto stored = ai::keyring_set("orvanta", ai::provider::id(provider), key);
    if (!stored) return stored.error().text;
    return std::nullopt;
}

}  // namespace

PrefsPorts PrefsPorts::desktop() {
    PrefsPorts p;
    p.key_store = keyring_store;
    p.choose_folder = [parent = gui::main_x11_window()](const std::filesystem::path& start) {
        file_dialog::Request r;
        r.kind = file_dialog::Kind::Folder;
        r.title = i18n::tr("prefs.folder");
        r.folder = start;
        r.parent_x11 = parent;
        return file_dialog::choose_folder(r);
    };
    p.repaint = [] { gui::request_repaint(); };
    // Detached: each job answers on a channel the screen may have dropped
    // (a closed channel is fine) and holds what it uses itself.
    p.start_thread = [](core::ThreadRole role, std::function<void()> body) -> KeyringResult {
        std::string why;
        if (!core::start_detached(role, std::move(body), &why)) return why;  // start_job words an empty one
        return std::nullopt;
    };
    return p;
}
