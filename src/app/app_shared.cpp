/*
 * Carries events from other threads to the UI thread through a locked queue, while captures bypass
 * it for their own channel.
 */
#include "app/app_shared.h"

#include "gui/gui.h"
#include "core/slots.h"

namespace app {

void request_ui_frame() { gui::request_repaint(); }

// The callback shares ownership, so the queue outlives every worker still holding a copy.
PostEventCallback post_event_callback(std::shared_ptr<AppShared> shared) {
    return std::make_shared<std::function<void(AppEvent)>>(
        [shared = std::move(shared)](AppEvent e) { shared->post(std::move(e)); });
}

}  // namespace app

void AppShared::post(AppEvent event) {
    {
        std::lock_guard lock(events_mutex);
        events.push_back(std::move(event));
    }
    // Only after the push and the unlock, so the woken frame finds the event and needn't wait for
    // the mutex.
    app::request_ui_frame();
    core::wake_event_loop();
}

void AppShared::request(Command command, Claimed claimed) {
    if (is_capture(command)) {
        // No worker to take a claimed capture: nobody else would clear busy.
        if (!capture_sender.send(CommandPayload{command, claimed}) && claimed == Claimed::Yes) busy.store(false);
        return;
    }
    post(AppEvent::command(command, claimed));
}

std::vector<AppEvent> AppShared::take_events() {
    std::vector<AppEvent> out;
    std::lock_guard lock(events_mutex);
    // Swapping keeps the lock brief; events posted while this batch is handled wait for the next
    // call.
    out.swap(events);
    return out;
}
