/*
 * Serves the capture channel on one thread, so the back-end is used by one job or chore at a time.
 * A capture passes from the request through the claim on busy to run_job, which hides the window,
 * waits, grabs and fills a Snapshot, and the answer callback takes the result. The UI thread
 * supplies delay and region through publish_capture_options. After a snapshot busy stays set, so
 * further unclaimed captures are dropped until it is cleared elsewhere.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <malloc.h>
#include <thread>

#include "capture/capture.h"
#include "capture/flags.h"
#include "core/timing.h"
#include "i18n/i18n.h"

namespace capture {

namespace {

// The smallest rectangle around all monitors, with edges in 64 bits so that x + width cannot
// overflow. Monitors of 1920×1080 at (0, 0) and 1280×1024 at (-1280, 0) give {-1280, 0, 3200,
// 1080}. Without monitors it is 1×1, never empty.
geom::Rect32 bounds_of(const std::vector<geom::MonitorInfo>& monitors) {
    if (monitors.empty()) return {0, 0, 1, 1};
    std::int64_t l = monitors[0].x, t = monitors[0].y;
    std::int64_t r = l + monitors[0].width, b = t + monitors[0].height;
    for (const auto& m : monitors) {
        l = std::min<std::int64_t>(l, m.x);
        t = std::min<std::int64_t>(t, m.y);
        r = std::max<std::int64_t>(r, std::int64_t(m.x) + m.width);
        b = std::max<std::int64_t>(b, std::int64_t(m.y) + m.height);
    }
    return {std::int32_t(l), std::int32_t(t), std::int32_t(r - l), std::int32_t(b - t)};
}

}  // namespace

JobResult run_job(Flags& flags, const SessionPort& session, std::unique_ptr<CaptureBackend>& backend,
                  CaptureMode mode) {
    using namespace std::chrono;
    if (mode == CaptureMode::LastRegion) {
        std::lock_guard lock(flags.last_region_mutex);
        if (!flags.last_region) mode = CaptureMode::Region;
    }

    // The exchange marks the window hidden and tells in one step whether it was shown; only then
    // is there anything to hide and wait for.
    const bool was_shown = flags.window_shown.exchange(false);
    flags.shown_before_capture.store(was_shown);
    if (was_shown) {
        if (flags.hide_main_window) flags.hide_main_window();
        session.wait_main_window_gone();
    }

    // The delay starts after the window has gone, so the wait for hiding does not eat into it.
    if (std::uint64_t delay = flags.capture_delay_ms.load()) std::this_thread::sleep_for(milliseconds(delay));

    // The caller owns the back-end, so one opened here serves later jobs too, and a failed opening
    // is tried again by the next job.
    if (!backend) {
        auto opened = session.open_backend();
        if (!opened) return i18n::failure_text(opened.error());
        backend = std::move(opened.value());
    }

    const auto start = steady_clock::now();
    Snapshot snap;
    snap.monitors = backend->list_monitors();
    auto images = backend->grab_monitors(snap.monitors);
    if (!images) return i18n::failure_text(images.error());
    snap.images = std::move(images.value());
    if (snap.monitors.size() == 1 && snap.images.size() == 1 && snap.images[0]) {
        // A back-end that cannot tell the size before the grab (the portal).
        snap.monitors[0].width = std::int32_t(snap.images[0]->width);
        snap.monitors[0].height = std::int32_t(snap.images[0]->height);
    }
    // Must follow the size correction above, or the bounds would keep the monitor's old size.
    snap.bounds = bounds_of(snap.monitors);
    const auto ms = duration_cast<milliseconds>(steady_clock::now() - start).count();
    snap.duration_ms = std::uint32_t(std::clamp<std::int64_t>(ms, 0, 0xffffffffll));

    auto top = backend->list_top_windows();
    snap.windows = std::move(top.windows);
    // Only these two modes read the active window in capture_result; for the others it stays
    // empty.
    if (mode == CaptureMode::ActiveWindow || mode == CaptureMode::AllScreens) snap.active_window = std::move(top.active);

    // The pointer's place comes from its picture, else from the session, else it is the middle of
    // the bounds: {-1280, 0, 3200, 1080} gives (320, 540).
    snap.pointer_picture = backend->pointer_picture();
    if (snap.pointer_picture) {
        snap.pointer_x = snap.pointer_picture->x;
        snap.pointer_y = snap.pointer_picture->y;
    } else if (auto p = session.pointer_position()) {
        snap.pointer_x = p->first;
        snap.pointer_y = p->second;
    } else {
        snap.pointer_x = snap.bounds.x + snap.bounds.width / 2;
        snap.pointer_y = snap.bounds.y + snap.bounds.height / 2;
    }
    snap.captured_at = LocalDateTime::now();
    return JobDone{mode, std::move(snap)};
}

void capture_thread(Receiver<CaptureRequest> requests, std::shared_ptr<Flags> flags, SessionPort session,
                    Answer answer) {
    std::unique_ptr<CaptureBackend> backend;
    // A failure here is not reported: the back-end stays null, and the first job opens it again
    // and answers with the error if that fails too.
    if (auto opened = session.open_backend()) backend = std::move(opened.value());

    while (auto next = requests.recv()) {
        if (const CaptureChore* chore = std::get_if<CaptureChore>(&*next)) {
            switch (*chore) {
                case CaptureChore::ReleaseSpareMemory:
                    // busy may already be set by a sender whose request still waits in the
                    // channel, so the chore leaves the back-end's storage alone for that capture.
                    if (backend && !flags->busy.load()) backend->release_spare_memory();
                    malloc_trim(0);  // the freed pictures' heap pages too
                    break;
                case CaptureChore::WarmUp:
                    if (backend && !flags->busy.load()) backend->warm_up();
                    break;
            }
            continue;
        }
        const CommandPayload& request = std::get<CommandPayload>(*next);
        const bool claimed = request.claimed == Claimed::Yes;  // busy was set for this one by its sender
        const std::optional<CaptureMode> mode = capture_mode_of(request.command);
        if (!mode) {
            // The sender set busy for a command that is no capture; without this reset every later
            // unclaimed capture would be dropped.
            if (claimed) flags->busy.store(false);
            continue;
        }
        // An unclaimed request claims busy itself; finding it already set, it is dropped, not
        // queued.
        if (!claimed && flags->busy.exchange(true)) continue;  // a capture or its follow-up is still running
        std::optional<JobResult> result;
        try {
            result = run_job(*flags, session, backend, *mode);
        } catch (...) {
            // An exception must not end the thread; the empty result becomes the general failure
            // text below.
            result.reset();
        }
        if (result && std::holds_alternative<JobDone>(*result)) {
            core::timing_mark("snapshot_pushed");
            if (answer) answer(std::move(*result));
            continue;  // busy stays set: the UI thread clears it when it is done with the capture
        }
        std::string text = result ? std::get<std::string>(*result) : i18n::tr("capture.unexpected_failure");
        if (answer) answer(std::move(text));
        flags->busy.store(false);
    }
}

void publish_capture_options(Flags& flags, std::uint64_t delay_ms, const std::optional<geom::Rect32>& last_region) {
    flags.capture_delay_ms.store(delay_ms);
    // The delay is a lone atomic, but the region has several fields and needs the lock that
    // run_job also takes.
    std::lock_guard lock(flags.last_region_mutex);
    flags.last_region = last_region;
}

}  // namespace capture
