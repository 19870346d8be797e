#pragma once
// The delivery worker "orvanta-deliver" writes every saved picture: render,
// encode into a temporary file beside the target, put it in place, then
// answer Saved or SaveFailed. Also the PDF export, AI answer file and print
// threads and the desktop openers (xdg-open).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "core/result.h"
#include "core/channel.h"
#include "core/worker_link.h"
#include "render/render.h"
#include "settings/settings.h"

namespace deliver {

// Where a job writes: its target as given, or a name made unique from it.
enum class Naming : std::uint8_t {
    Exact,   // the target, replaced if it exists
    Unique,  // unique_path(target), chosen just before writing
};

struct DeliverJob {
    std::optional<std::uint64_t> editor_id;  // none for a fresh capture
    std::filesystem::path target;
    render::RenderDoc doc;
    Naming naming = Naming::Exact;
    OutputFormat format = OutputFormat::Png;
    std::uint8_t jpeg_quality = 80;
    std::uint64_t edit_count = 0;            // the editor's edit counter when the save was asked
    // A fresh capture's save: the editor shown on it (it takes the written
    // file as its own), 0 for none.
    std::uint64_t capture_editor_id = 0;
    // An editor's save asked before its capture's own save was answered:
    // it goes over the file that save writes (the target when that failed).
    bool over_capture = false;
    // The name the user asked for, when `target` is another (a format that
    // cannot be written); the answer carries it.
    std::optional<std::filesystem::path> asked = std::nullopt;
};

// Whose save an answer is.
struct JobOrigin {
    bool from_editor = false;
    std::uint64_t editor_id = 0;
    std::uint64_t edit_count = 0;  // the editor's edit counter when the save was asked
    std::uint64_t capture_editor_id = 0;  // a capture's own save: the editor shown on it, 0 for none
};
// A written job.
struct Saved {
    std::uint64_t size = 0;
    std::uint64_t write_ms = 0;
    std::filesystem::path path;
    JobOrigin origin;
    // The name asked for, when the save went under another (its format cannot be written).
    std::optional<std::filesystem::path> asked = std::nullopt;
};
// A job that could not be written, with the user's text.
struct SaveFailed {
    std::string text;
    JobOrigin origin;
};
using Delivered = std::variant<Saved, SaveFailed>;
// Called on the worker with each job's outcome.
using Answer = std::function<void(Delivered)>;
// A ready notice of an export, answer-file or print thread.
struct Notice {
    std::string text;
    bool failure = false;  // it says something did not happen
};
// Called on that thread with each of its notices.
using Notify = std::function<void(Notice)>;

// The App's hold on the worker: the job sender and the thread, each under
// its own mutex; the sender is emptied at exit.
using DeliverLink = WorkerLink<DeliverJob>;

// Hands one job to the worker; true when it was sent. False, without a
// word, when the worker is gone (exit). Never blocks beyond the lock.
bool submit(DeliverLink& link, DeliverJob job);
// The same job made of its common fields.
bool submit(DeliverLink& link, render::RenderDoc doc, std::filesystem::path target, OutputFormat format,
            std::uint8_t jpeg_quality, Naming naming, std::optional<std::uint64_t> editor_id,
            std::uint64_t edit_count = 0);

// The body of "orvanta-deliver": jobs in order until the channel is closed
// and empty. It remembers the file of the last capture saved for an editor,
// for that editor's saves sent before it knew the file.
void worker(Receiver<DeliverJob> jobs, Answer answer);

// Creates the channel and starts "orvanta-deliver" into `link`; the
// system's reason when the thread cannot be started (saving then does
// nothing: every submit is refused).
Result<void> start_worker(DeliverLink& link, Answer answer);

// Closes the channel (what was sent is still written) and joins the worker.
void stop_worker(DeliverLink& link);

// One job as the worker does it: Saved or SaveFailed. Blocking.
Delivered write_job(const DeliverJob& job);

// What the worker remembers between jobs: the file the last capture's own
// save wrote, and for which editor.
struct CaptureFile {
    std::uint64_t editor_id = 0;
    std::filesystem::path path;
};
// `job` as it is written after `last`: an editor's save sent before its
// capture's answer goes over that capture's file.
DeliverJob resolve_job(DeliverJob job, const std::optional<CaptureFile>& last);
// The job written: `last` remembers a capture's file.
Delivered write_and_remember(const DeliverJob& job, std::optional<CaptureFile>& last);

// The body of a PDF export thread: renders, writes the one-page PDF through
// a temporary file renamed over `target`, tells app.pdf_exported or
// app.pdf_failed.
void export_pdf_worker(std::filesystem::path target, render::RenderDoc doc, Notify notify);

// The body of the AI answer-save thread: writes through a temporary sibling
// renamed over the target, then tells app.ai_saved or app.ai_save_failed.
void save_ai_answer_worker(std::filesystem::path target, std::string text, Notify notify);

// The body of a print thread: a private 0600 PDF handed to xdg-open; tells
// app.print_opening, and app.print_failed when that fails or xdg-open ends
// with a non-zero status.
void print_worker(render::RenderDoc doc, Notify notify);

// The folder the print files go to (not created).
std::filesystem::path print_folder();

// Opens `path` in the file manager when it is a folder, else the folder
// holding it, without waiting. The error's detail, "xdg-open : <why>", when
// the opener cannot start (none installed).
Result<void> open_folder(const std::filesystem::path& path);
// Opens the maker's web site.
void open_web_site();

}  // namespace deliver
