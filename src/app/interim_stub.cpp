// INTERIM, weak stand-ins for the neighbours' modules named in interim.h:
// small honest behaviour so the shell runs end to end. Delete each block when
// its module lands (a static library may pick a weak stand-in over the real
// definition, so leaving them in is not safe).

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "app/interim.h"
#include "i18n/i18n.h"
#include "output/image_codec.h"
#include "platform/spawn.h"

#define ORV_WEAK __attribute__((weak))

namespace {

std::string lower_extension(const std::filesystem::path& p) {
    const std::string name = p.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext;
}

std::filesystem::path free_name(const std::filesystem::path& target) {
    std::error_code ec;
    if (!std::filesystem::exists(target, ec)) return target;
    for (int n = 2;; ++n) {
        auto p = target.parent_path() / (target.stem().string() + " (" + std::to_string(n) + ")" +
                                         target.extension().string());
        if (!std::filesystem::exists(p, ec)) return p;
    }
}

void open_with_desktop(const std::string& target) {
    auto child = platform::spawn_child({"xdg-open", target});
    if (child) platform::reap_detached(child.value().pid);
}

}  // namespace

namespace deliver {

ORV_WEAK void worker(Receiver<DeliverJob> jobs, PostEventCallback post) {
    while (auto job = jobs.recv()) {
        const std::uint64_t id = job->editor_id.value_or(0);
        auto fail = [&](const std::string& why) {
            (*post)(AppEvent{AppEventKind::SaveFailed, 0, SaveFailedPayload{why, job->editor_id.has_value(), id}});
        };
        SharedImage picture = render::flatten(job->doc);
        if (!picture) {
            fail("no picture");
            continue;
        }
        auto bytes = output::encode_image(*picture, job->format, job->jpeg_quality);
        if (!bytes) {
            fail(bytes.error().detail);
            continue;
        }
        std::error_code ec;
        std::filesystem::create_directories(job->target.parent_path(), ec);
        const auto target = job->make_unique ? free_name(job->target) : job->target;
        const auto part = target.string() + "." + std::to_string(getpid()) + ".part";
        {
            std::ofstream out(part, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.value().data()), std::streamsize(bytes.value().size()));
            if (!out.flush()) {
                std::filesystem::remove(part, ec);
                fail("dossier " + target.parent_path().string() + " : write failed");
                continue;
            }
        }
        std::filesystem::rename(part, target, ec);
        if (ec) {
            std::filesystem::remove(part, ec);
            fail("renommage en " + target.string() + " : " + ec.message());
            continue;
        }
        (*post)(AppEvent{AppEventKind::Saved, 0,
                         SavedPayload{bytes.value().size(), 0, target, job->editor_id.has_value(), id, job->edit_count}});
    }
}

ORV_WEAK bool submit(DeliverLink& link, DeliverJob job) { return link.send(std::move(job)); }
ORV_WEAK void open_folder(const std::filesystem::path& folder) { open_with_desktop(folder.string()); }
ORV_WEAK void open_with_default_app(const std::string& target) { open_with_desktop(target); }

}  // namespace deliver

namespace clipboard {

// No clipboard yet: copies are dropped, pastes answer that it is unavailable.
ORV_WEAK void thread_main(Receiver<ClipboardJob> jobs, PostEventCallback) {
    while (auto job = jobs.recv())
        if (auto* paste = std::get_if<PasteJob>(&*job)) (void)paste->reply.send(i18n::tr("clipboard.unavailable"));
}

ORV_WEAK void submit_copy(ClipboardLink& link, render::RenderDoc doc) { (void)link.send(CopyJob{std::move(doc)}); }

}  // namespace clipboard

namespace capture {
// No grabbing yet: requests are taken and dropped.
ORV_WEAK void capture_thread(Receiver<std::uint8_t> jobs, std::shared_ptr<AppShared>) {
    while (jobs.recv()) {
    }
}
}  // namespace capture

namespace output {

ORV_WEAK std::string expand_file_name(const std::string&, const std::string& title, const LocalDateTime& time,
                                      Settings&) {
    std::string name = title.empty() ? std::string("capture") : title;
    for (char& c : name)
        if (c == '/' || c == '\\' || c == '.') c = '_';
    return name + "-" + std::to_string(time.unix_ms);
}

ORV_WEAK std::optional<std::filesystem::path> output_path(const std::string& title, const LocalDateTime& time,
                                                          Settings& s) {
    if (s.output_dir.empty()) return std::nullopt;
    return s.output_dir / (expand_file_name(s.filename_pattern, title, time, s) + "." +
                           output_format_extension(s.format));
}

ORV_WEAK bool is_capture_file(const std::filesystem::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".part") == 0) return false;
    const std::string ext = lower_extension(entry.path());
    if (ext != "png" && ext != "jpg" && ext != "jpeg" && ext != "bmp" && ext != "gif" && ext != "tiff") return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(entry.path(), ec);
}

ORV_WEAK std::optional<std::filesystem::path> newest_capture(Settings& s) {
    std::error_code ec;
    if (s.last_saved && std::filesystem::is_regular_file(*s.last_saved, ec)) return s.last_saved;
    std::optional<std::filesystem::path> best;
    std::filesystem::file_time_type best_time;
    std::filesystem::directory_iterator it(s.output_dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (!is_capture_file(*it)) continue;
        std::error_code tec;
        const auto t = std::filesystem::symlink_status(it->path(), tec).type() == std::filesystem::file_type::none
                           ? std::filesystem::file_time_type{}
                           : it->last_write_time(tec);
        if (tec) continue;
        if (!best || t > best_time) best = it->path(), best_time = t;
    }
    if (best) s.last_saved = best;
    return best;
}

ORV_WEAK std::optional<OutputFormat> format_from_path(const std::filesystem::path& p) {
    const std::string ext = lower_extension(p);
    if (ext == "png") return OutputFormat::Png;
    if (ext == "jpg" || ext == "jpeg") return OutputFormat::Jpg;
    if (ext == "bmp") return OutputFormat::Bmp;
    if (ext == "gif") return OutputFormat::Gif;
    if (ext == "tif" || ext == "tiff") return OutputFormat::Tiff;
    return std::nullopt;
}

}  // namespace output
