// The delivery worker: render, encode to a temporary file, rename into place.

#include "deliver/deliver.h"

#include <cerrno>
#include <chrono>

#include "deliver/file_write.h"
#include "i18n/i18n.h"
#include "output/image_codec.h"
#include "output/output.h"
#include "core/os_error.h"
#include "core/text.h"
#include "core/threads.h"
#include "core/timing.h"

namespace deliver {

namespace fs = std::filesystem;

bool submit(DeliverLink& link, DeliverJob job) { return link.send(std::move(job)); }

bool submit(DeliverLink& link, render::RenderDoc doc, fs::path target, OutputFormat format,
            std::uint8_t jpeg_quality, Naming naming, std::optional<std::uint64_t> editor_id,
            std::uint64_t edit_count) {
    DeliverJob job{editor_id, std::move(target), std::move(doc), naming, format, jpeg_quality, edit_count};
    return submit(link, std::move(job));
}

namespace {

// The path as a notice shows it: a long one is cut in its middle, so that
// the reason after it is never what gets cut off, and a control character
// (a NUL would end the text) shows as U+FFFD.
std::string shown_path(const fs::path& path) {
    constexpr std::size_t k_keep = 48;
    std::string shown;
    for (char c : path.native()) {
        if ((unsigned char)c < 0x20 || c == 0x7F)
            shown += "\xEF\xBF\xBD";
        else
            shown.push_back(c);
    }
    if (shown.size() <= 2 * k_keep + 3) return shown;
    const std::size_t head = text::boundary_at_or_before(shown, k_keep);
    const std::size_t tail = text::boundary_at_or_after(shown, shown.size() - k_keep);
    return shown.substr(0, head) + "…" + shown.substr(tail);
}

JobOrigin origin_of(const DeliverJob& job) {
    return {job.editor_id.has_value(), job.editor_id.value_or(0), job.edit_count, job.capture_editor_id};
}

Delivered failed(const DeliverJob& job, const std::string& detail) {
    return SaveFailed{shown_path(job.target) + " : " + detail, origin_of(job)};
}

}  // namespace

Delivered write_job(const DeliverJob& job) {
    core::timing_mark("delivery_started");
    SharedImage picture = render::flatten(job.doc);
    auto started = std::chrono::steady_clock::now();
    if (!picture) return failed(job, "no picture");
    // Before the folder is made: past a NUL it would be another folder.
    if (auto usable = output::check_path(job.target); !usable) return failed(job, usable.error().detail);
    const fs::path folder = job.target.parent_path();
    const std::size_t max_name = output::name_limit(folder);
    fs::path path = job.target;
    if (job.naming == Naming::Unique) {
        auto free_name = output::unique_path(job.target, max_name);
        if (!free_name) return failed(job, free_name.error().detail);
        path = std::move(*free_name);
    }
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return failed(job, "dossier " + folder.string() + " : " + core::system_error_text(ec.value()));
    }
    // A final name near the limit gets a shorter temporary, not a refusal.
    fs::path temp;
    auto replacement = Replacement::begin(path, max_name, &temp);
    if (!replacement) {
        const Error& e = replacement.error();
        if (e.key != "create") return failed(job, e.detail);
        return failed(job, i18n::tr_args("capture.create_file", {shown_path(temp), e.detail}));
    }
    // A failure removes the temporary file: on a full disk it would hold all
    // the space that was left. The earlier file under the name is untouched.
    auto bytes = output::encode_image(*picture, job.format, job.jpeg_quality);
    if (!bytes) return failed(job, bytes.error().detail);
    core::timing_mark("picture_encoded");
    if (auto w = replacement->commit(*bytes); !w) {
        if (w.error().key != "rename") return failed(job, w.error().detail);
        return failed(job, "renommage en " + shown_path(replacement->destination()) + " : " + w.error().detail);
    }

    Saved saved;
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    saved.size = ec ? 0 : size;
    auto elapsed = std::chrono::steady_clock::now() - started;
    saved.write_ms = elapsed.count() < 0 ? 0 : std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    saved.path = path;
    saved.origin = origin_of(job);
    saved.asked = job.asked;
    return saved;
}

DeliverJob resolve_job(DeliverJob job, const std::optional<CaptureFile>& last) {
    if (job.over_capture && job.editor_id && last && last->editor_id == *job.editor_id) {
        job.target = last->path;
        job.naming = Naming::Exact;
        if (auto f = output::format_from_path(last->path)) job.format = *f;
    }
    return job;
}

Delivered write_and_remember(const DeliverJob& given, std::optional<CaptureFile>& last) {
    const DeliverJob job = resolve_job(given, last);
    Delivered outcome = write_job(job);
    if (job.capture_editor_id != 0) {
        if (const auto* saved = std::get_if<Saved>(&outcome))
            last = CaptureFile{job.capture_editor_id, saved->path};
        else
            last.reset();
    }
    return outcome;
}

void worker(Receiver<DeliverJob> jobs, Answer answer) {
    std::optional<CaptureFile> last_capture;
    while (auto job = jobs.recv()) {
        Delivered outcome = write_and_remember(*job, last_capture);
        if (answer) answer(std::move(outcome));
    }
}

Result<void> start_worker(DeliverLink& link, Answer answer) {
    auto [tx, rx] = make_channel<DeliverJob>();
    auto rx_held = std::make_shared<Receiver<DeliverJob>>(std::move(rx));
    std::string why;
    // Joined at exit, after its channel closed: pending files are finished.
    if (auto t = core::start_thread(core::ThreadRole::Deliver,
                                    [rx_held, answer = std::move(answer)] { worker(std::move(*rx_held), answer); }, &why)) {
        {
            std::lock_guard lock(link.sender_mutex);
            link.sender = std::move(tx);
        }
        std::lock_guard lock(link.thread_mutex);
        link.thread = std::move(t);
        return {};
    }
    return make_error("", why);
}

void stop_worker(DeliverLink& link) { link.close_and_join(); }

}  // namespace deliver
