/*
 * Swaps Xlib's process-wide error handler from the calling thread, then has the default main
 * context run a callback that pushes and pops a GDK error trap while the swap is in force. A
 * promise in a heap-held job tells the caller that the callback ran, and the earlier handler goes
 * back in either case.
 */
#include "support/gdk_trap.h"

#include <chrono>
#include <future>
#include <string>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace testsupport {

bool trap_beside_a_swapped_error_handler(const char* warning) {
    struct Job {
        std::string warning;
        std::promise<void> done;
    };
    auto* job = new Job{warning, {}};  // freed once run; a loop that has not run it yet may still
    auto done = job->done.get_future();
    const XErrorHandler before = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // Runs the callback at once when this thread can own the default context, otherwise queues it
    // for the loop's owner.
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            auto* j = static_cast<Job*>(data);
            if (GdkDisplay* display = gdk_display_get_default(); display && GDK_IS_X11_DISPLAY(display)) {
                gdk_x11_display_error_trap_push(display);
                gdk_x11_display_error_trap_pop_ignored(display);
            }
            g_warning("%s", j->warning.c_str());
            j->done.set_value();
            return G_SOURCE_REMOVE;
        },
        job);
    const bool ran = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    XSetErrorHandler(before);
    if (ran) delete job;
    return ran;
}

}  // namespace testsupport
