#pragma once
// The capture worker: the thread "orvanta-capture" takes capture requests
// from the capture channel, runs one job at a time on the session's back-end
// and answers the UI thread with CaptureDone (a Snapshot) or CaptureFailed.
//
// busy: set when a request is accepted. The worker clears it only after it
// posted CaptureFailed; after CaptureDone the UI thread clears it once it has
// dealt with the capture, and never for CaptureFailed, so it cannot wipe the
// flag of a job the worker accepted meanwhile.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "app/app_shared.h"
#include "capture/backend.h"
#include "capture/snapshot.h"
#include "core/channel.h"
#include "core/command.h"

namespace capture {

// Body of the thread "orvanta-capture" on the
// session `session`. Returns when every sender of the channel is gone.
void capture_thread(Receiver<CaptureRequest> requests, std::shared_ptr<AppShared> shared, SessionPort session);

struct JobDone {
    CaptureMode mode;  // the effective mode: LastRegion without a stored region runs as Region
    Snapshot snapshot;
};
// A finished job, or the user's failure text.
using JobResult = std::variant<JobDone, std::string>;

// One job: hides the main window and waits for it to go, waits the delay,
// (re)opens the back-end when it is missing, then lists and grabs the
// monitors, windows and pointer. Blocking.
JobResult run_job(AppShared& shared, const SessionPort& session, std::unique_ptr<CaptureBackend>& backend,
                  CaptureMode mode);

}  // namespace capture
