#include "app/entry.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>

#include "core/about_info.h"
#include "app/app_shared.h"
#include "ui/program_icon.h"
#include "app/start.h"
#include "capture/snapshot.h"
#include "deliver/file_write.h"
#include "core/threads.h"
#include "gui/gui.h"
#include "i18n/i18n.h"
#include "instance/instance.h"
#include "settings/migration.h"
#include "settings/settings.h"
#include "core/slots.h"
#include "core/text.h"
#include "core/file_trust.h"

namespace entry {
namespace {

std::optional<std::string> current_folder() {
    std::error_code ec;
    auto p = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    return p.string();
}

// The request from the command line, or the failure text.
void read_request(const std::vector<std::string>& a, CommandLine& cl) {
    using i18n::tr, i18n::tr_args;
    if (a.empty()) {
        cl.request = Command::Show;
        return;
    }
    if (a[0] != "--capture") {
        cl.error = tr_args("instance.unknown_argument", {a[0]});
        return;
    }
    if (a.size() == 1) {
        cl.error = tr("instance.capture_needs_value");
        return;
    }
    const auto mode = capture_mode_from_word(a[1]);
    if (!mode) {
        cl.error = tr_args("instance.unknown_capture", {a[1]});
        return;
    }
    if (a.size() >= 3) {
        if (a[2] == "--capture") cl.error = tr(a.size() == 3 ? "instance.capture_needs_value" : "instance.capture_twice");
        else cl.error = tr_args("instance.unknown_argument", {a[2]});
        return;
    }
    cl.request = capture_command(*mode);
    cl.capture_word = a[1];
}

}  // namespace

CommandLine scan_arguments(const std::vector<std::string>& args) {
    CommandLine cl;
    for (std::size_t i = 0; i < args.size();) {
        const std::string& a = args[i];
        if (a == "--capture") {
            cl.any_capture = true;
            i += 2;
        } else if (a == "--screenshot") {
            if (i + 1 < args.size()) cl.screenshot_path = args[i + 1];
            else cl.screenshot_path.reset();
            i += 2;
        } else if (a.rfind("--", 0) != 0) {
            if (!cl.file_to_open) cl.file_to_open = a;
            i += 1;
        } else {
            i += 1;
        }
    }
    // A "--capture" skipped as the value of "--screenshot" still counts.
    for (const auto& a : args)
        if (a == "--capture") cl.any_capture = true;
    if (cl.screenshot_path) return cl;
    read_request(args, cl);
    if (cl.error && cl.file_to_open) {
        // The file wins over any capture request; what was set aside is said.
        std::string rest;
        bool file_seen = false;
        for (const auto& arg : args) {
            if (!file_seen && arg == *cl.file_to_open) {
                file_seen = true;
                continue;
            }
            rest += (rest.empty() ? "" : " ") + arg;
        }
        if (!rest.empty()) cl.ignored = std::move(rest);
        cl.error.reset();
        cl.request.reset();
        cl.capture_word.reset();
    }
    return cl;
}

std::optional<std::string> make_absolute(std::string_view path, std::string_view cwd) {
    if (path.empty()) return std::nullopt;
    std::string whole;
    if (path[0] == '/') {
        whole = path;
    } else {
        if (cwd.empty() || cwd[0] != '/') return std::nullopt;
        whole = std::string(cwd) + "/" + std::string(path);
    }
    // Only the leading "//" of the absolute text itself counts, not one made
    // by joining "/" and a relative path.
    const std::string_view head = path[0] == '/' ? path : cwd;
    const bool double_slash = head.size() >= 2 && head[1] == '/' && (head.size() == 2 || head[2] != '/');
    std::string out = double_slash ? "//" : "/";
    std::size_t i = 0;
    while (i < whole.size()) {
        const std::size_t j = std::min(whole.find('/', i), whole.size());
        const std::string_view part(whole.data() + i, j - i);
        if (!part.empty() && part != ".") {
            if (out.back() != '/') out += '/';
            out += part;
        }
        i = j + 1;
    }
    if (path.back() == '/' && out.back() != '/') out += '/';
    return out;
}

std::optional<std::string> forward_message(const CommandLine& cl, std::string_view cwd) {
    if (cl.file_to_open) {
        auto abs = make_absolute(*cl.file_to_open, cwd);
        if (!abs || !text::valid_utf8(*abs) || abs->find_first_of("\n\r") != std::string::npos) return std::nullopt;
        return "open " + *abs + "\n";
    }
    if (cl.request == Command::Show) return std::string("show\n");
    if (cl.capture_word) return "capture " + *cl.capture_word + "\n";
    return std::nullopt;
}

namespace {

// How long a start waits for a running instance that is still starting or
// has every place taken before it gives up.
constexpr std::chrono::milliseconds kHandOverPatience{3000};

// `text` broken into lines of at most `columns` characters at its blanks,
// and a longer word (a path) after one of its "/": the message window
// breaks none, and would grow wider than the screen. A word past two lines
// keeps its start and its end around "...", and lines past a screen's worth
// end in "...": however deep the path, the window and its button stay on the
// screen. Standard error has the whole line, to copy the command from. ASCII
// dots: the window's fonts may hold Latin-1 alone.
std::string wrapped(std::string_view text, std::size_t columns) {
    constexpr std::size_t kMostLines = 16;
    std::vector<std::string> words;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t blank = std::min(text.find(' ', at), text.size());
        std::string_view word = text.substr(at, blank - at);
        std::string shortened;
        if (const std::size_t width = text::scalar_count(word); width > 2 * columns) {
            shortened = std::string(word.substr(0, text::prefix_bytes(word, columns))) + "..." +
                        std::string(word.substr(text::prefix_bytes(word, width - (columns - 1))));
            word = shortened;
        }
        while (text::scalar_count(word) > columns) {
            std::size_t cut = text::boundary_at_or_before(word, text::prefix_bytes(word, columns));
            // Stray continuation bytes have no character to keep whole: cut among them.
            if (cut == 0) cut = text::prefix_bytes(word, columns);
            const std::size_t slash = word.rfind('/', cut - 1);
            const std::size_t end = slash != std::string_view::npos && slash > 0 ? slash + 1 : cut;
            words.emplace_back(word.substr(0, end));
            word.remove_prefix(end);
        }
        words.emplace_back(word);
        at = blank + 1;
    }
    std::string out, line;
    std::size_t line_width = 0, lines = 1;
    for (const std::string& word : words) {
        const std::size_t width = text::scalar_count(word);
        if (!line.empty() && line_width + 1 + width > columns) {
            if (++lines == kMostLines) return out + "...";
            out += line + "\n";
            line.clear();
            line_width = 0;
        }
        if (!line.empty()) line += ' ', ++line_width;
        line += word;
        line_width += width;
    }
    return out + line;
}

// A start that meets an instance file it cannot trust stops: another user
// could be the one listening. Started from a menu it has no terminal, so
// the same text shows in a window too, until the user dismisses it.
int refuse_untrusted(const std::string& why) {
    const std::string text = "fichiers d'instance refus\u00e9s, rien n'est transmis et le programme s'arr\u00eate : " + why;
    std::fprintf(stderr, "Orvanta : %s\n", text.c_str());
    std::fflush(stderr);
    (void)gui::show_message("Orvanta", wrapped("F" + text.substr(1), 72));
    return 1;
}

// Another process holds the instance lock (`lock` Held), or the lock cannot
// be used at all (Failed). While it is held, this start only forwards, and
// never becomes a second instance while that one runs, whatever goes wrong.
// An instance that ends meanwhile (its exit waits for saves, without a
// server) leaves the lock to this start, which then goes on as the next
// instance: none is returned, and `lock` holds it. Without a usable lock,
// the request goes to an instance that answers at the port file; only when
// none answers does this start go on as the instance (none is returned).
std::optional<int> hand_to_instance(const CommandLine& cl, const std::filesystem::path& port_file,
                                    const std::filesystem::path& lock_file, instance::InstanceLock& lock) {
    const bool held = lock.state() == instance::InstanceLock::State::Held;
    const std::string cwd = current_folder().value_or("");
    const auto message = forward_message(cl, cwd);
    if (!message || !InstanceClient::can_send(*message)) {
        const auto listening = InstanceClient::listening(port_file);
        if (listening.untrusted) return refuse_untrusted(*listening.untrusted);
        if (!held && !listening.answers) return std::nullopt;
        std::fprintf(stderr,
                     "Orvanta : the file argument cannot be handed to the running instance "
                     "(empty, not UTF-8, too long or holding a line break).\n");
        return 1;
    }
    const auto gone = [&] {
        lock = instance::InstanceLock::try_take(lock_file);
        return lock.state() == instance::InstanceLock::State::Taken;
    };
    const auto failure = held ? InstanceClient::hand_over(port_file, *message, kHandOverPatience, gone)
                              : InstanceClient::hand_over(port_file, *message, std::chrono::milliseconds(0));
    using Kind = HandOverFailure::Kind;
    if (failure && failure->kind == Kind::Untrusted) return refuse_untrusted(failure->why);
    // Going on as the instance, which says itself what the file set aside.
    if (failure && (lock.state() == instance::InstanceLock::State::Taken || (!held && failure->kind == Kind::NoAnswer)))
        return std::nullopt;
    // The running instance is told only of the file: what was set aside is said here.
    if (cl.ignored) std::fprintf(stderr, "Orvanta : %s (only the file is opened)\n", cl.ignored->c_str());
    if (!failure) return 0;
    std::fprintf(stderr, "Orvanta : the running instance did not take the request (%s).\n", failure->why.c_str());
    return 1;
}

}  // namespace

namespace {

// Past this, a quit asked by a signal ends the process even when the exit
// steps are stuck (a dialog that never returns, a hung save). It covers the
// slowest save of the largest picture the editor opens on two cores (GIF of
// 128 Mpx of noise: 135 s, bench_largest_save).
constexpr std::chrono::seconds kSignalExitLimit{150};

// The write end for the handler; a handler can only do async-signal-safe work.
int g_signal_pipe = -1;

void on_termination_signal(int sig) {
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    (void)!::write(g_signal_pipe, &b, 1);
    errno = saved;
}

// SIGTERM, SIGINT and SIGHUP (shutdown, Ctrl+C, logout) ask for the normal
// quit on a thread of their own, so the exit steps run instead of the
// process dying with a half-written file and a stale instance.port.
void route_termination_signals() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    g_signal_pipe = fds[1];
    const int read_fd = fds[0];
    // Detached: it waits for a signal until the process ends, and ends the
    // process itself when one comes.
    if (!core::start_detached(core::ThreadRole::Signals, [read_fd] {
            unsigned char sig = 0;
            ssize_t n;
            do n = ::read(read_fd, &sig, 1);
            while (n < 0 && errno == EINTR);
            if (n != 1) return;
            const auto deadline = std::chrono::steady_clock::now() + kSignalExitLimit;
            // Before the application exists there is nothing to quit yet: wait for it.
            while (!core::request_quit() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::this_thread::sleep_until(deadline);
            // What the limit cut is gone, not left as a temporary.
            deliver::remove_temporaries_in_flight();
            std::fflush(nullptr);
            _exit(128 + sig);
        }))
        return;
    struct sigaction sa {};
    sa.sa_handler = on_termination_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace

bool starts_hidden(const CommandLine& cl, bool start_hidden_setting) {
    return !cl.file_to_open && !cl.any_capture && start_hidden_setting && !cl.screenshot_path;
}

int run(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // The toolkit of the tray and file chooser would probe GL on opening the
    // display, which loads the GL driver (tens of megabytes) for nothing:
    // they draw without it. Before any thread starts: setenv is not safe beside
    // readers.
    setenv("GDK_GL", "disable", 0);
    // Before any thread: libcurl's global set-up is not safe to race. Its
    // cleanup is never called, since detached requests may outlive exit.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    CommandLine cl = scan_arguments(args);
    if (cl.error) {
        std::fprintf(stderr, "Orvanta : %s\n", cl.error->c_str());
        return 2;
    }

    StartInfo info;
    bool hidden = false;
    // Held for the whole run: while it is, this process is the instance.
    instance::InstanceLock lock;
    if (!cl.screenshot_path) {
        if (auto settings_path = Settings::path()) {
            using State = instance::InstanceLock::State;
            const auto lock_file = instance::lock_file_path(*settings_path);
            lock = instance::InstanceLock::try_take(lock_file);
            const auto port_file = instance::port_file_path(*settings_path);
            if (lock.state() == State::Untrusted) return refuse_untrusted(lock.error());
            if (!lock.error().empty()) {
                // Said once here, and on the home window of the start that goes on
                // (on the folder's lock, or with none at all).
                std::fprintf(stderr, "Orvanta : verrou d'instance inutilisable (%s).\n", lock.error().c_str());
                info.lock_failure = lock.error();
            }
            if (const auto& foreign = lock.foreign_folder())
                info.foreign_folder = StartInfo::ForeignFolder{foreign->path.string(), core::user_label(foreign->owner),
                                                               foreign->give_back};
            if (lock.state() != State::Taken)
                if (auto status = hand_to_instance(cl, port_file, lock_file, lock)) return *status;
            // Taken (also from an instance that ended while this start waited),
            // or Failed with nobody answering at the port file.
            // A port file left now is a dead process's: no token goes to whoever has its port.
            if (lock.state() == State::Taken) ::unlink(port_file.c_str());
        }
        info.predecessor_autostart_off = migrate::run().predecessor_autostart_off;
        hidden = starts_hidden(cl, Settings::load().start_hidden);
        info.request = cl.request;
    }
    route_termination_signals();
    info.screenshot_path = cl.screenshot_path;
    info.file_to_open = cl.file_to_open;
    info.ignored_request = cl.ignored;
    info.start_hidden = hidden;

    gui::ViewportBuilder main;
    main.title = app::window_title();
    main.inner_size = geom::Vec2{720, 520};
    main.min_inner_size = geom::Vec2{640, 480};
    main.app_id = "Orvanta";
    main.icon = gui::IconData{std::uint32_t(ui::kIconSize), std::uint32_t(ui::kIconSize), ui::icon()};
    // Hidden: never mapped until its first show (and without GL until then).
    if (hidden) main.position = geom::Vec2{-32000, -32000}, main.visible = false;
    if (cl.screenshot_path) main.activate = false;

    return gui::run(main, [info = std::move(info)]() mutable { return make_app(std::move(info)); });
}

}  // namespace entry
