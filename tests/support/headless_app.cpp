/*
 * Builds an App from default settings with stub viewport and clock ports, and counts its shared
 * events under their mutex, since other threads may be posting meanwhile.
 */
#include "support/headless_app.h"

#include <mutex>

namespace testsupport {

std::unique_ptr<App> headless_app(const std::string& output_dir) {
    AppParts parts;
    parts.settings = Settings::make_default();
    parts.settings.output_dir = output_dir;
    parts.ports.send = [](gui::ViewportCommand) {};
    parts.ports.info = [] { return gui::ViewportInfo{}; };
    parts.ports.time = [] { return 100.0; };
    return std::make_unique<App>(std::move(parts));
}

std::size_t queued_events(App& app) {
    std::lock_guard lock(app.shared->events_mutex);
    return app.shared->events.size();
}

}  // namespace testsupport
