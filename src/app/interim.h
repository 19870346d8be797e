#pragma once
// INTERIM declarations of neighbours' interfaces that are not in the tree
// yet, written against the names their owners give them. When a module
// lands, delete its block here (and its weak stand-in in interim_stub.cpp)
// and include the module's own header instead.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/app_shared.h"
#include "app/worker_link.h"
#include "core/channel.h"
#include "core/local_time.h"
#include "render/render.h"
#include "settings/settings.h"

// ---- deliver (delivery worker) -------------------------------------------
namespace deliver {

struct DeliverJob {
    std::optional<std::uint64_t> editor_id;
    std::filesystem::path target;
    render::RenderDoc doc;
    bool make_unique = false;
    OutputFormat format = OutputFormat::Png;
    std::uint8_t jpeg_quality = 80;
    std::uint64_t edit_count = 0;  // the editor's edit counter, echoed in Saved
};

using DeliverLink = WorkerLink<DeliverJob>;

// Body of "orvanta-deliver": writes jobs until the channel closes.
void worker(Receiver<DeliverJob> jobs, PostEventCallback post);
// True when the job was handed to the worker.
bool submit(DeliverLink& link, DeliverJob job);
void open_folder(const std::filesystem::path& folder);
void open_with_default_app(const std::string& target);

}  // namespace deliver

// ---- clipboard worker -----------------------------------------------------
namespace clipboard {

using PasteReply = std::variant<SharedImage, std::string>;  // picture, or ready failure text
struct CopyJob {
    render::RenderDoc doc;
};
struct PasteJob {
    Sender<PasteReply> reply;
};
using ClipboardJob = std::variant<CopyJob, PasteJob>;
using ClipboardLink = WorkerLink<ClipboardJob>;

void thread_main(Receiver<ClipboardJob> jobs, PostEventCallback post);
void submit_copy(ClipboardLink& link, render::RenderDoc doc);

}  // namespace clipboard

// ---- capture worker -------------------------------------------------------
namespace capture {
void capture_thread(Receiver<std::uint8_t> jobs, std::shared_ptr<AppShared> shared);
}

// ---- output paths ---------------------------------------------------------
namespace output {
std::optional<std::filesystem::path> output_path(const std::string& title, const LocalDateTime& time, Settings& s);
std::optional<std::filesystem::path> newest_capture(Settings& s);
bool is_capture_file(const std::filesystem::directory_entry& entry);
std::optional<OutputFormat> format_from_path(const std::filesystem::path& p);
std::string expand_file_name(const std::string& pattern, const std::string& title, const LocalDateTime& time,
                             Settings& s);
}  // namespace output
