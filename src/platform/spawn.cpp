/*
 * Starts a child with fork and exec and tells the caller whether exec worked. spawn_child opens a
 * close-on-exec error pipe before the fork; child_exec arranges descriptors 0-2 in the child,
 * closes the rest and writes errno into that pipe if exec fails, so the parent's read ends with
 * either an errno or end of file. After a success the caller holds the pid, to be reaped once
 * through wait_child or reap_detached, and, with ChildStdin::Pipe, the write end it must close for
 * the child to see end of input.
 */
#include "platform/spawn.h"
#include "core/os_error.h"
#include "core/threads.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

// In the child, after fork: only async-signal-safe calls.
[[noreturn]] void child_exec(char* const* argv, int stdin_fd, int err_fd, bool null_output) {
    if (stdin_fd >= 0) {
        // dup2 does not carry close-on-exec over to the copy, so descriptor 0 survives exec
        // although both pipe ends were opened with O_CLOEXEC.
        dup2(stdin_fd, 0);
    } else {
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
    }
    if (null_output) {
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
    }
    // Close every other descriptor; the error pipe is close-on-exec and is
    // kept open until exec so its failure can be reported.
    if (err_fd > 3) {
        // With err_fd 4 this closes 3 to 3, then 5 and up. With err_fd 3 the first range would run
        // from 3 to 2, which the kernel rejects, hence the other branch.
        syscall(SYS_close_range, 3u, static_cast<unsigned>(err_fd - 1), 0u);
        syscall(SYS_close_range, static_cast<unsigned>(err_fd + 1), ~0u, 0u);
    } else {
        for (int fd = 3; fd < err_fd; ++fd) close(fd);
        syscall(SYS_close_range, static_cast<unsigned>(err_fd + 1), ~0u, 0u);
    }
    if (std::strchr(argv[0], '/') != nullptr) {
        execve(argv[0], argv, environ);
    } else {
        execvpe(argv[0], argv, environ);
    }
    int e = errno;
    ssize_t n = write(err_fd, &e, sizeof e);
    (void)n;
    _exit(127);
}

}  // namespace

Result<Child> spawn_child(const std::vector<std::string>& argv, ChildStdin in, ChildOutput out) {
    if (argv.empty()) return make_error("", "empty command");
    std::vector<char*> cargv;
    // The pointers lead into the caller's strings, which outlive the exec. The array is built
    // before the fork because the child must not allocate.
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);

    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return make_error("", core::system_error_text(errno));
    int in_pipe[2] = {-1, -1};
    if (in == ChildStdin::Pipe && pipe2(in_pipe, O_CLOEXEC) != 0) {
        int e = errno;
        close(err_pipe[0]);
        close(err_pipe[1]);
        return make_error("", core::system_error_text(e));
    }

    pid_t pid = fork();
    if (pid < 0) {
        int e = errno;
        close(err_pipe[0]);
        close(err_pipe[1]);
        if (in_pipe[0] >= 0) { close(in_pipe[0]); close(in_pipe[1]); }
        return make_error("", core::system_error_text(e));
    }
    if (pid == 0) child_exec(cargv.data(), in_pipe[0], err_pipe[1], out == ChildOutput::Null);

    // The parent's copy has to go before the read: while it is open, the pipe never reaches end of
    // file and a successful exec would block here.
    close(err_pipe[1]);
    if (in_pipe[0] >= 0) close(in_pipe[0]);
    int child_errno = 0;
    ssize_t n;
    do {
        n = read(err_pipe[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    close(err_pipe[0]);
    // A full int means exec failed, and the child is already on its way to _exit, so the wait that
    // reaps it is short. End of file gives n = 0 and means exec took place.
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        if (in_pipe[1] >= 0) close(in_pipe[1]);
        (void)wait_child(pid);
        return make_error("", core::system_error_text(child_errno));
    }
    return Child{pid, in_pipe[1]};
}

// Exit code 3 gives 3, death by signal 9 gives 128 + 9 = 137, and -1 means waitpid itself failed,
// for instance because the child was already reaped.
int wait_child(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// `on_exit` runs on the waiter thread, not the caller's, so what it captures must live until the
// child ends and be usable from there.
void reap_detached(pid_t pid, std::function<void(int)> on_exit) {
    // Detached: the child may outlive the caller (wl-copy serves the
    // clipboard until another program takes it); its waiter lives as long.
    // Without a thread the child stays unreaped until the process ends.
    (void)core::start_detached(core::ThreadRole::ChildWait, [pid, on_exit = std::move(on_exit)] {
        int status = wait_child(pid);
        if (on_exit) on_exit(status);
    });
}

}  // namespace platform
