/*
 * Starts programs for tests, collects their output through files and ends them. start_process
 * opens the two files and calls spawn, which forks and execs; the Process it returns polls for the
 * exit status and keeps it in m_status, so that later calls to wait and kill reuse it. run_command
 * wraps this for one short program in a throwaway folder. private_bus_command starts nothing: it
 * writes a configuration and returns the argv for it.
 */
#include "support/process.h"

#include <fstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "support/settings_env.h"

extern char** environ;

namespace testsupport {
namespace fs = std::filesystem;

namespace {

// Exit code 3 stays 3 and death by SIGKILL (9) becomes 137; a status that is neither gives -1.
int decode_status(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1; }

// argv[0] looked up on the PATH of `env`, before the fork: the child of a
// threaded test may only call async-signal-safe functions.
std::string resolve(const std::string& name, const Env& env) {
    if (name.find('/') != std::string::npos) return name;
    auto it = env.find("PATH");
    std::istringstream dirs(it == env.end() ? "/usr/bin:/bin" : it->second);
    for (std::string d; std::getline(dirs, d, ':');) {
        // An empty entry means the working directory: "/opt/bin::/bin" tries "./name" second.
        const std::string cand = (d.empty() ? "." : d) + "/" + name;
        if (access(cand.c_str(), X_OK) == 0) return cand;
    }
    return name;
}

pid_t spawn(const std::vector<std::string>& argv, const Env& env, int out_fd, int err_fd, const StartOptions& options) {
    const std::string program = resolve(argv.at(0), env);
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    // A separate loop, run once env_strings has stopped growing: a reallocation would move the
    // strings and leave these pointers dangling.
    for (auto& e : env_strings) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    // A failed fork returns -1 here, which Process treats as nothing to wait for or signal.
    if (pid != 0) return pid;
    setpgid(0, 0);
    if (options.end_with_parent) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);  // it ended before the line above
    }
    const int null_fd = open("/dev/null", O_RDWR);
    // dup2 clears close-on-exec on the copy, so the O_CLOEXEC output files survive execve as fds 1
    // and 2.
    dup2(null_fd, 0);
    dup2(out_fd >= 0 ? out_fd : null_fd, 1);
    dup2(err_fd >= 0 ? err_fd : null_fd, 2);
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != options.keep_fd) close(fd);
    execve(program.c_str(), cargv.data(), cenv.data());
    // Reached only when execve failed; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
}

}  // namespace

Env current_env() {
    Env e;
    for (char** p = environ; *p; ++p) {
        // Only the first '=' splits: "A=b=c" gives the key "A" and the value "b=c".
        const char* eq = std::strchr(*p, '=');
        if (eq) e.emplace(std::string(*p, std::size_t(eq - *p)), std::string(eq + 1));
    }
    return e;
}

CommandResult run_command(const std::vector<std::string>& argv, const Env& env, double timeout_s) {
    char dir_tmpl[] = "/tmp/orvanta-cmd-XXXXXX";
    CommandResult r;
    if (!mkdtemp(dir_tmpl)) return r;
    const fs::path dir = dir_tmpl;
    {
        auto proc = start_process(argv, env, dir / "out", dir / "err");
        if (auto st = proc->wait(timeout_s)) r.status = *st;
        else {
            r.timed_out = true;
            r.status = proc->kill(0.5);
        }
        r.out = proc->stdout_text();
        r.err = proc->stderr_text();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return r;
}

std::unique_ptr<Process> start_process(const std::vector<std::string>& argv, const Env& env, const fs::path& out,
                                       const fs::path& err, const StartOptions& options) {
    // A failed open leaves -1, and spawn then sends that stream to /dev/null.
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = spawn(argv, env, o, e, options);
    if (pid > 0) setpgid(pid, pid);  // also from here: no race with kill()
    if (o >= 0) close(o);
    if (e >= 0) close(e);
    return std::make_unique<Process>(pid, out, err);
}

Process::~Process() {
    if (m_pid > 0 && !m_status) kill(1.0);
}

std::optional<int> Process::wait(double timeout_s) {
    // A child can be reaped only once, so a known status is returned without another waitpid.
    if (m_status || m_pid <= 0) return m_status;
    wait_until(
        [&] {
            int st = 0;
            // 0 means still running and keeps the poll going; an error ends it with -1 instead of
            // using up the timeout.
            const pid_t r = waitpid(m_pid, &st, WNOHANG);
            if (r == m_pid) m_status = decode_status(st);
            else if (r < 0) m_status = -1;
            return m_status.has_value();
        },
        timeout_s);
    return m_status;
}

// wait_until tests once before it looks at the deadline, so a timeout of 0 still polls, and reaps
// a child that has ended.
bool Process::running() { return !wait(0).has_value(); }

int Process::kill(double grace_s) {
    if (m_pid <= 0) return -1;
    if (!m_status) {
        ::kill(-m_pid, SIGTERM);
        if (!wait(grace_s)) {
            ::kill(-m_pid, SIGKILL);
            wait(5.0);
        }
    }
    // Whatever the leader left behind in its group goes too.
    ::kill(-m_pid, SIGKILL);
    return m_status.value_or(-1);
}

std::string Process::stdout_text() const { return read_bytes(m_out); }
std::string Process::stderr_text() const { return read_bytes(m_err); }

std::vector<std::string> private_bus_command(const std::filesystem::path& dir,
                                             const std::vector<std::filesystem::path>& service_dirs) {
    std::filesystem::create_directories(dir);
    const auto conf = dir / "bus.conf";
    std::ofstream out(conf);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <type>session</type>\n  <keep_umask/>\n"
           "  <listen>unix:dir=" << dir.string() << "</listen>\n  <auth>EXTERNAL</auth>\n";
    for (const auto& d : service_dirs) out << "  <servicedir>" << d.string() << "</servicedir>\n";
    out << "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
    // The stream closes on return, so the file is complete before the caller can start the daemon.
    // --nofork keeps the daemon in the started process, where Process can signal it; the address
    // must be printed because the daemon picks the socket's name in the folder.
    return {"dbus-daemon", "--config-file=" + conf.string(), "--print-address=1", "--nofork"};
}

}  // namespace testsupport
