#pragma once
// The clipboard worker: one thread ("orv-clipboard") copies rendered pictures
// to the desktop's clipboard and reads pictures from it, strictly in order, so
// a paste sent after a copy sees the copied picture.
//
// Under X11 the program owns the CLIPBOARD selection itself on its own
// connection and serving thread (image/png, INCR for large pictures) for as
// long as it runs. Under a Wayland session where that fails, copies fall back
// to `wl-copy --type image/png`. Copy failures go to the failure callback
// with a ready text; paste answers travel on the reply channel of the
// request, or to the callback it came with.
//
//   clipboard::ClipboardLink link;                 // the App's WorkerLink
//   clipboard::start_worker(link, on_failure);     // on_failure(std::string)
//   clipboard::submit_copy(link, doc);
//   auto answer = clipboard::request_paste(link, 5s);  // picture or notice text
//   link.close_and_join();                         // queued jobs run first

#include <chrono>
#include <functional>
#include <cstddef>
#include <string>
#include <variant>

#include "core/worker_link.h"
#include "core/channel.h"
#include "core/result.h"
#include "render/image.h"
#include "render/render.h"

namespace clipboard {

// A paste answer: the clipboard's picture, or a ready failure text.
using PasteReply = std::variant<SharedImage, std::string>;

// Called on the worker with the ready text of a failed copy.
using FailureSink = std::function<void(std::string)>;

struct CopyJob {
    render::RenderDoc doc;  // flattened on the worker
};
struct PasteJob {
    std::function<void(PasteReply)> answer;  // called once on the worker
};
using ClipboardJob = std::variant<CopyJob, PasteJob>;

// The App's hold on the worker: the job sender (present while the worker
// runs, emptied when exit begins) and the thread. The worker never takes
// its mutexes.
using ClipboardLink = WorkerLink<ClipboardJob>;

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

// Starts "orv-clipboard" and puts its sender and thread into `link`. The
// session kind (Wayland or not) is decided once by the worker. Fails only
// when the thread cannot be started (the link then stays empty).
Result<void> start_worker(ClipboardLink& link, FailureSink failed, Options options = {});

// The worker's body: takes jobs until the channel is closed and empty.
void thread_main(Receiver<ClipboardJob> jobs, FailureSink failed, Options options = {});

// Sends a copy job; dropped without a word when exit has begun or the worker
// has ended.
void submit_copy(ClipboardLink& link, render::RenderDoc doc);

// Asks the worker for the clipboard's picture and waits at most `wait`
// (blocking). Failure texts: clipboard.unavailable when the worker is gone,
// clipboard.not_responding when no answer came in time or the reply was
// dropped, else the worker's own text.
PasteReply request_paste(ClipboardLink& link, std::chrono::milliseconds wait = std::chrono::seconds(5));
// Asks the worker for the clipboard's picture without waiting: `answer` is
// called with it on the worker. False when the worker is gone.
bool submit_paste(ClipboardLink& link, std::function<void(PasteReply)> answer);

}  // namespace clipboard
