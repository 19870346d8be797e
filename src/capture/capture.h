#pragma once
// The capture worker: the thread "orvanta-capture" takes capture requests
// from the capture channel, runs one job at a time on the session's back-end
// and answers with a JobResult: a Snapshot, or the failure text.
//
// busy: set when a request is accepted. The worker clears it only after it
// answered a failure; after a snapshot the UI thread clears it once it has
// dealt with the capture, and never for a failure, so it cannot wipe the
// flag of a job the worker accepted meanwhile.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "capture/backend.h"
#include "capture/flags.h"
#include "capture/snapshot.h"
#include "core/channel.h"
#include "core/command.h"

namespace capture {

struct JobDone {
    CaptureMode mode = CaptureMode::Region;  // the effective mode: LastRegion without a stored region runs as Region
    Snapshot snapshot;
};
// A finished job, or the user's failure text.
using JobResult = std::variant<JobDone, std::string>;
// Called on the capture thread with each job's result.
using Answer = std::function<void(JobResult)>;

// Body of the thread "orvanta-capture" on the
// session `session`. Returns when every sender of the channel is gone.
void capture_thread(Receiver<CaptureRequest> requests, std::shared_ptr<Flags> flags, SessionPort session,
                    Answer answer);

// One job: hides the main window and waits for it to go, waits the delay,
// (re)opens the back-end when it is missing, then lists and grabs the
// monitors, windows and pointer. Blocking.
JobResult run_job(Flags& flags, const SessionPort& session, std::unique_ptr<CaptureBackend>& backend,
                  CaptureMode mode);

}  // namespace capture
