// A message window for a start that ends before its main window exists.

#include <SDL.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "gui/gui.h"

namespace gui {

namespace {

// The group of the process that shows the window, once it has one; and
// whether a signal came before it had.
volatile sig_atomic_t g_box_group = 0;
volatile sig_atomic_t g_box_ended = 0;

void end_box(int) {
    const int saved = errno;
    g_box_ended = 1;
    if (g_box_group > 0) ::kill(-static_cast<pid_t>(g_box_group), SIGKILL);
    errno = saved;
}

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// In the child: its group, SDL's process with the window among it.
void end_own_group(int) { ::kill(0, SIGKILL); }

// Runs in the child: SDL shows the window from a process of its own it forks
// (under X11), which a signal to us would leave behind, holding the caller's
// pipes. Here both sit in one group we can end whole, and away from the pipes;
// a parent killed outright (no handler runs) ends the group from here.
[[noreturn]] void show_in_child(pid_t parent, const std::string& title, const std::string& text) {
    // In a group of its own first: until then, the group is the caller's.
    ::setpgid(0, 0);
    for (int sig : kEndingSignals) std::signal(sig, end_own_group);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) _exit(1);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
        if (null > 2) ::close(null);
    }
    ::close_range(3, ~0U, 0);
    _exit(SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), text.c_str(), nullptr) == 0 ? 0 : 1);
}

}  // namespace

bool show_message(const std::string& title, const std::string& text) {
    // Without either, SDL would still look for a way to show it (a helper
    // program under Wayland): the line on standard error is all there is.
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland)) return false;

    // A signal while the window shows takes it down and ends only the wait:
    // the caller then ends the way it would after a click.
    g_box_group = 0;
    g_box_ended = 0;
    struct sigaction sa {}, before[3];
    sa.sa_handler = end_box;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < 3; ++i) ::sigaction(kEndingSignals[i], &sa, &before[i]);
    const auto restore = [&] {
        for (int i = 0; i < 3; ++i) ::sigaction(kEndingSignals[i], &before[i], nullptr);
    };

    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        restore();
        return false;
    }
    if (child == 0) show_in_child(parent, title, text);
    // Also here: the child may not have run yet when a signal comes.
    ::setpgid(child, child);
    g_box_group = child;
    if (g_box_ended) ::kill(-child, SIGKILL);
    int status = 0;
    pid_t got;
    do got = ::waitpid(child, &status, 0);
    while (got < 0 && errno == EINTR);
    restore();
    return !g_box_ended && got == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace gui
