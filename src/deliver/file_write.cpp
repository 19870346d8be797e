#include "deliver/file_write.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

#include "core/os_error.h"

namespace deliver {

Result<void> write_all_and_close(int fd, const std::vector<std::uint8_t>& bytes) {
    // Chunks of 8 KiB, as a buffered writer would hand them to the system.
    constexpr std::size_t CHUNK = 8192;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, std::min(CHUNK, bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = n < 0 ? errno : EIO;
            ::close(fd);
            return make_error("", core::system_error_text(e));
        }
        done += std::size_t(n);
    }
    if (::close(fd) != 0 && errno != EINTR) return make_error("", core::system_error_text(errno));
    return {};
}

Result<void> replace_file(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::path temp = target;
    temp += "." + std::to_string(::getpid()) + ".part";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return make_error("", core::system_error_text(errno));
    if (auto w = write_all_and_close(fd, bytes); !w) {
        ::unlink(temp.c_str());
        return w;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int e = errno;
        ::unlink(temp.c_str());
        return make_error("", core::system_error_text(e));
    }
    return {};
}

namespace {

// The pid of a "<name>.<pid>.part" file name, or none.
std::optional<pid_t> part_pid(const std::string& name) {
    constexpr std::string_view suffix = ".part";
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    const std::string stem = name.substr(0, name.size() - suffix.size());
    const auto dot = stem.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == stem.size() || stem.size() - dot - 1 > 9) return std::nullopt;
    pid_t pid = 0;
    for (std::size_t i = dot + 1; i < stem.size(); ++i) {
        if (stem[i] < '0' || stem[i] > '9') return std::nullopt;
        pid = pid * 10 + (stem[i] - '0');
    }
    if (pid <= 0) return std::nullopt;
    return pid;
}

}  // namespace

void remove_stale_parts(const std::filesystem::path& folder) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto pid = part_pid(it->path().filename().string());
        if (!pid || *pid == ::getpid()) continue;
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
        // Only a process that surely does not exist: EPERM means it lives under another account.
        if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
        ::unlink(it->path().c_str());
    }
}

}  // namespace deliver
