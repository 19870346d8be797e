#pragma once
// Starting desktop programs (xdg-open, wl-copy). The child gets only
// descriptors 0-2, exec failures come back to the caller, and every child is
// reaped, by the caller (wait_child) or by a detached waiter.

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "core/result.h"

namespace platform {

enum class ChildStdin : bool { Null = false, Pipe = true };
// Standard output and error: inherited from this process, or /dev/null.
enum class ChildOutput : bool { Inherit = false, Null = true };

struct Child {
    pid_t pid = -1;
    int stdin_fd = -1;  // write end of the child's standard input (Pipe), close-on-exec
};

// Looks `argv[0]` up on PATH (unless it holds a "/") and starts it with
// standard output and error inherited (or discarded). Error detail: the
// system error text of the failed step (e.g. "No such file or directory (os
// error 2)" when the program is missing).
Result<Child> spawn_child(const std::vector<std::string>& argv, ChildStdin in = ChildStdin::Null,
                          ChildOutput out = ChildOutput::Inherit);

// Blocks until the child ends; its exit status (128 + signal when killed).
int wait_child(pid_t pid);

// Reaps the child on a detached thread and then calls `on_exit(status)`.
void reap_detached(pid_t pid, std::function<void(int)> on_exit = {});

}  // namespace platform
