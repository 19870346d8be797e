#include "deliver/file_write.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/spawn.h"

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
            return make_error("", platform::system_error_text(e));
        }
        done += std::size_t(n);
    }
    if (::close(fd) != 0 && errno != EINTR) return make_error("", platform::system_error_text(errno));
    return {};
}

Result<void> replace_file(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::path temp = target;
    temp += "." + std::to_string(::getpid()) + ".part";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return make_error("", platform::system_error_text(errno));
    if (auto w = write_all_and_close(fd, bytes); !w) {
        ::unlink(temp.c_str());
        return w;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int e = errno;
        ::unlink(temp.c_str());
        return make_error("", platform::system_error_text(e));
    }
    return {};
}

}  // namespace deliver
