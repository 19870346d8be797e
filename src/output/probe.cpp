// Which account owns a file created in a folder (set-group-id folders,
// squashing network mounts and the like can differ from our own id).

#include <atomic>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "output/output.h"

namespace output {

namespace {
std::atomic<std::uint64_t> g_probe_counter{0};
}

std::optional<uid_t> probe_owner(const std::filesystem::path& folder) {
    std::string name = ".orvanta-probe-" + std::to_string(::getpid()) + "-" + std::to_string(g_probe_counter.fetch_add(1));
    std::filesystem::path probe = folder / name;
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    ::unlink(probe.c_str());
    if (!ok) return std::nullopt;
    return st.st_uid;
}

}  // namespace output
