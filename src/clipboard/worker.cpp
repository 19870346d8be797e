// The clipboard worker "orv-clipboard": copy and paste jobs in arrival order,
// the X11 handle reopened before a job when there is none, and the wl-copy
// fallback for copies under a Wayland session.

#include "clipboard/clipboard.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/threads.h"
#include "clipboard/x11_clipboard.h"
#include "i18n/i18n.h"
#include "output/image_codec.h"
#include "platform/platform.h"
#include "platform/spawn.h"
#include "core/os_error.h"

namespace clipboard {

namespace {

using detail::Bytes;
using detail::X11Clipboard;

// The session rule of platform::detect_wayland, decided once per worker
// rather than once per process, so a worker started in a test's session
// sees that session.
bool wayland_session() {
    return platform::is_wayland_session(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"));
}

// Writes all of `data`; the errno text on failure.
std::optional<std::string> write_all(int fd, const std::vector<std::uint8_t>& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return core::system_error_text(errno);
        if (n == 0) return core::system_error_text(EIO);
        done += std::size_t(n);
    }
    return std::nullopt;
}

// A write to a pipe whose reader has gone raises SIGPIPE; this thread blocks
// it and takes back what is pending, so the write only fails with EPIPE.
void drop_pending_sigpipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    timespec zero{0, 0};
    while (sigtimedwait(&set, nullptr, &zero) > 0) {
    }
}

// Hands the PNG to `wl-copy`, which keeps serving it after we return. The
// ready failure text otherwise.
std::optional<std::string> copy_with_wl_copy(const Result<std::vector<std::uint8_t>>& png) {
    if (!png) return i18n::tr_args("clipboard.wl_copy.encode", {png.error().detail});
    auto child = platform::spawn_child({"wl-copy", "--type", "image/png"}, platform::ChildStdin::Pipe,
                                       platform::ChildOutput::Null);
    if (!child) return i18n::tr_args("clipboard.wl_copy.missing", {child.error().detail});
    auto failed = write_all(child->stdin_fd, *png);
    drop_pending_sigpipe();
    ::close(child->stdin_fd);  // end of input for wl-copy
    if (failed) {
        kill(child->pid, SIGKILL);
        (void)platform::wait_child(child->pid);
        return i18n::tr_args("clipboard.wl_copy.write", {*failed});
    }
    platform::reap_detached(child->pid);
    return std::nullopt;
}

class Job {
public:
    Job(FailureSink failed, bool wayland) : m_failed(std::move(failed)), m_wayland(wayland) {}

    void copy(X11Clipboard* handle, const render::RenderDoc& doc) {
        SharedImage picture = render::flatten(doc);
        Result<std::vector<std::uint8_t>> png =
            picture ? output::encode_image(*picture, OutputFormat::Png) : Result<std::vector<std::uint8_t>>(
                                                                              make_error("", "no picture"));
        std::string first;
        if (handle == nullptr) {
            first = i18n::tr("clipboard.unavailable");
        } else if (!png) {
            first = detail::CONVERSION;
        } else {
            auto bytes = std::make_shared<const std::vector<std::uint8_t>>(*png);
            auto set = handle->set_image(picture, std::move(bytes));
            if (set) return;
            first = set.error().detail;
        }
        if (!m_wayland) return fail(first);
        if (auto second = copy_with_wl_copy(png)) fail(i18n::tr_args("clipboard.both_failed", {first, *second}));
    }

    static PasteReply paste(X11Clipboard* handle) {
        if (handle == nullptr) return i18n::tr("clipboard.unavailable");
        auto got = handle->get_image();
        if (!got || !*got) return i18n::tr("clipboard.no_image");
        const Image& im = **got;
        std::size_t need = 0;
        if (__builtin_mul_overflow(std::size_t(im.width) * 4, std::size_t(im.height), &need) ||
            im.pixels.size() < need)
            return i18n::tr("clipboard.unreadable");
        if (need == 0) return i18n::tr("clipboard.no_image");
        bool all_clear = true;
        for (std::size_t i = 3; i < need && all_clear; i += 4) all_clear = im.pixels[i] == 0;
        if (!all_clear) return *got;
        // A picture offered without alpha would otherwise paste invisible.
        Image opaque(im.width, im.height, std::vector<std::uint8_t>(im.pixels.begin(), im.pixels.begin() + need));
        for (std::size_t i = 3; i < need; i += 4) opaque.pixels[i] = 255;
        return share(std::move(opaque));
    }

private:
    void fail(const std::string& text) {
        if (m_failed) m_failed(text);
    }

    FailureSink m_failed;
    bool m_wayland;
};

}  // namespace

void thread_main(Receiver<ClipboardJob> jobs, FailureSink failed, Options options) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    Job job(std::move(failed), wayland_session());
    std::unique_ptr<X11Clipboard> handle = X11Clipboard::open(options);
    while (auto next = jobs.recv()) {
        if (handle && !handle->alive()) handle.reset();
        if (!handle) handle = X11Clipboard::open(options);
        if (auto* c = std::get_if<CopyJob>(&*next)) {
            job.copy(handle.get(), c->doc);
        } else {
            auto& p = std::get<PasteJob>(*next);
            if (p.answer) p.answer(Job::paste(handle.get()));
        }
    }
}

Result<void> start_worker(ClipboardLink& link, FailureSink failed, Options options) {
    auto [sender, receiver] = make_channel<ClipboardJob>();
    auto rx = std::make_shared<Receiver<ClipboardJob>>(std::move(receiver));
    std::string why;
    // Joined at exit, after its channel closed.
    auto thread = core::start_thread(core::ThreadRole::Clipboard, [rx, failed = std::move(failed), options = std::move(options)] {
        thread_main(std::move(*rx), failed, options);
    }, &why);
    if (!thread) return make_error("", why);
    {
        std::lock_guard lock(link.sender_mutex);
        link.sender = std::move(sender);
    }
    std::lock_guard lock(link.thread_mutex);
    link.thread = std::move(thread);
    return {};
}

void submit_copy(ClipboardLink& link, render::RenderDoc doc) { (void)link.send(CopyJob{std::move(doc)}); }

PasteReply request_paste(ClipboardLink& link, std::chrono::milliseconds wait) {
    auto [reply, answer] = make_channel<PasteReply>();
    // Dropped when nobody waits any more.
    auto job = PasteJob{[reply = std::move(reply)](PasteReply r) mutable { (void)reply.send(std::move(r)); }};
    if (!link.send(std::move(job))) return i18n::tr("clipboard.unavailable");
    // Times out, or ends early when the worker dropped the reply unanswered.
    auto got = answer.recv_for(wait);
    if (!got) return i18n::tr("clipboard.not_responding");
    return std::move(*got);
}

bool submit_paste(ClipboardLink& link, std::function<void(PasteReply)> answer) {
    return link.send(PasteJob{std::move(answer)});
}

}  // namespace clipboard
