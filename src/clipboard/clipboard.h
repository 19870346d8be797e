#pragma once
// The clipboard worker: one thread ("orv-clipboard") copies rendered pictures
// to the desktop's clipboard and reads pictures from it, strictly in order, so
// a paste sent after a copy sees the copied picture.
//
// Under X11 the program owns the CLIPBOARD selection itself on its own
// connection and serving thread (image/png, INCR for large pictures) for as
// long as it runs. Under a Wayland session where that fails, copies fall back
// to `wl-copy --type image/png`. Copy failures are posted as ClipboardFailed
// events with a ready text; paste answers travel on the reply channel of the
// request.
//
//   auto started = clipboard::start_worker(app::post_event_callback(shared));
//   link.sender = std::move(started->sender);      // under the link's mutex
//   clipboard::submit_copy(link, doc);
//   auto answer = clipboard::request_paste(link);  // picture or notice text
//   clipboard::close(link); started->thread.join();

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "app/app_shared.h"
#include "core/channel.h"
#include "core/result.h"
#include "render/image.h"
#include "render/render.h"

namespace clipboard {

// A paste answer: the clipboard's picture, or a ready failure text.
using PasteReply = std::variant<SharedImage, std::string>;

struct CopyJob {
    render::RenderDoc doc;  // flattened on the worker
};
struct PasteJob {
    Sender<PasteReply> reply;  // answered once; dropped when the asker stopped waiting
};
using ClipboardJob = std::variant<CopyJob, PasteJob>;

// The UI side of the worker: the job sender, present while the worker runs
// and emptied when exit begins. The worker never takes this mutex.
struct JobSender {
    std::mutex mutex;
    std::optional<Sender<ClipboardJob>> sender;  // guarded by mutex
};

struct Options {
    // Reading the clipboard of another owner ends after this long, so a
    // silent owner cannot hold the worker past the UI's wait.
    std::chrono::milliseconds paste_timeout{3000};
    // A reader of a large picture that stops fetching its pieces is dropped
    // after this long; other readers are served meanwhile.
    std::chrono::milliseconds transfer_timeout{4000};
    // Pictures up to this many PNG bytes go in one property, larger ones in
    // pieces of this size (never above what the X server accepts).
    std::size_t piece_bytes = 1u << 20;
    // The X display to own the clipboard on; empty: $DISPLAY.
    std::string x11_display;
};

struct Worker {
    Sender<ClipboardJob> sender;
    std::thread thread;  // join after closing every sender
};

// Starts "orv-clipboard". The session kind (Wayland or not) is decided once
// here. Fails only when the thread cannot be started.
Result<Worker> start_worker(PostEventCallback post, Options options = {});

// The worker's body: takes jobs until the channel is closed and empty.
void thread_main(Receiver<ClipboardJob> jobs, PostEventCallback post, Options options);

// Sends a copy job; dropped without a word when exit has begun or the worker
// has ended.
void submit_copy(JobSender& link, render::RenderDoc doc);

// Asks the worker for the clipboard's picture and waits at most `wait`
// (blocking). Failure texts: clipboard.unavailable when the worker is gone,
// clipboard.not_responding when no answer came in time or the reply was
// dropped, else the worker's own text.
PasteReply request_paste(JobSender& link, std::chrono::milliseconds wait = std::chrono::seconds(5));

// Empties the sender under the lock; once every sender is gone the worker
// finishes the jobs already sent and ends.
void close(JobSender& link);

}  // namespace clipboard
