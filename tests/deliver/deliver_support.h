#pragma once
// Shared by the delivery tests: collecting answers and notices, running a step as
// an unprivileged account (root ignores permission bits), small tmpfs mounts.

#include <functional>
#include <grp.h>
#include <mutex>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "deliver/deliver.h"
#include "../output/test_support.h"

namespace testing_output {

struct Collected {
    std::mutex mutex;
    std::vector<deliver::Delivered> events;
    deliver::Answer callback() {
        return [this](deliver::Delivered e) {
            std::lock_guard lock(mutex);
            events.push_back(std::move(e));
        };
    }
};

// The notices of the export, answer-file and print threads.
struct Notices {
    std::mutex mutex;
    std::vector<std::string> texts;  // guarded by mutex
    deliver::Notify notify() {
        return [this](deliver::Notice notice) {
            std::lock_guard lock(mutex);
            texts.push_back(std::move(notice.text));
        };
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(texts, {});
    }
};

// Runs `step` in a child process with the ids of "nobody" when we are root,
// else directly; its text result.
inline std::string as_unprivileged(const std::function<std::string()>& step) {
    if (geteuid() != 0) return step();
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string out = "could not drop privileges";
        if (setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0)
            out = step();
        ssize_t n = write(fds[1], out.data(), out.size());
        (void)n;
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
    close(fds[0]);
    int st;
    waitpid(pid, &st, 0);
    return out;
}

// A tmpfs of `bytes` at `where`, unmounted on destruction; `ok` false when
// mounting is not permitted here.
struct SmallTmpfs {
    fs::path where;
    bool ok = false;
    SmallTmpfs(const fs::path& at, std::size_t bytes) : where(at) {
        fs::create_directories(at);
        ok = mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
    }
    ~SmallTmpfs() {
        if (ok) umount2(where.c_str(), MNT_DETACH);
    }
};

}  // namespace testing_output
