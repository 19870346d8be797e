#pragma once
// Child programs for tests: started in their own process group with a given
// environment, output into files, waited for with deadlines, and always
// ended and reaped (TERM, then KILL) by their owner.

#include <time.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// ORVANTA_UPDATE_BASE for every start of the real program: a closed loopback
// port, so no test reaches the real update service.
inline constexpr const char* NO_UPDATE_SERVICE = "http://127.0.0.1:9";

using Env = std::map<std::string, std::string>;

struct CommandResult {
    int status = -1;        // exit status, 128 + signal when killed
    bool timed_out = false; // killed at the deadline
    std::string out, err;
};

// Runs argv (looked up on PATH) with `env` as its whole environment, input
// from /dev/null, and waits at most `timeout_s`.
CommandResult run_command(const std::vector<std::string>& argv, const Env& env, double timeout_s = 10.0);
// The current process's environment as a map.
Env current_env();

// A started program; ended by its owner (or by kill()), at the latest when
// it is destroyed.
class Process {
public:
    Process(pid_t pid, std::filesystem::path out, std::filesystem::path err)
        : m_pid(pid), m_out(std::move(out)), m_err(std::move(err)) {}
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return m_pid; }
    // Exit status once it ended within `timeout_s`; none while it still runs.
    std::optional<int> wait(double timeout_s);
    bool running();
    // TERM to its process group, KILL after `grace_s`; returns the status.
    int kill(double grace_s = 2.0);
    std::string stdout_text() const;
    std::string stderr_text() const;

private:
    pid_t m_pid;
    std::optional<int> m_status;
    std::filesystem::path m_out, m_err;
};

struct StartOptions {
    int keep_fd = -1;  // inherited besides fds 0-2
    // TERM when the starting thread ends, also through _exit or a crash:
    // for servers that must not outlive the test process.
    bool end_with_parent = false;
};

// Starts argv in its own process group with `env`, output into the two
// files. The child keeps only fds 0-2 (and options.keep_fd).
std::unique_ptr<Process> start_process(const std::vector<std::string>& argv, const Env& env,
                                       const std::filesystem::path& out, const std::filesystem::path& err,
                                       const StartOptions& options = {});

// Polls `done` every few milliseconds until it is true or `timeout_s` passed.
template <typename F>
bool wait_until(F done, double timeout_s) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    for (int i = 0;; ++i) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        const auto pause = std::chrono::milliseconds(i < 20 ? 5 : 20);
        struct timespec ts{0, long(pause.count()) * 1'000'000};
        nanosleep(&ts, nullptr);
    }
}

// The command line of a private session bus (dbus-daemon, printing its
// address on its standard output) whose configuration, written into `dir`,
// activates no service of the machine: `service_dirs` are its only service
// folders (none by default). The standard configuration would start, say,
// the desktop portal installed here on the first call to it.
std::vector<std::string> private_bus_command(const std::filesystem::path& dir,
                                             const std::vector<std::filesystem::path>& service_dirs = {});

}  // namespace testsupport
