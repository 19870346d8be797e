/*
 * Builds a file under a temporary name, then renames it over the target. The first error is kept
 * in err, which skips the later steps except close and has the temporary removed.
 */
#include "core/fresh_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace core {

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int make_fresh_file(const std::filesystem::path& target, const FreshFile& how,
                    const std::function<bool(int fd)>& fill) {
    const char* temporary = how.temporary.c_str();
    ::unlink(temporary);
    const int fd = ::open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, how.create_mode);
    if (fd < 0) return errno;
    int err = 0;
    if (how.mode && ::fchmod(fd, *how.mode) != 0) err = errno;
    if (!err) {
        // Cleared so that a fill failing without an errno gives EIO, not a stale number.
        errno = 0;
        if (!fill(fd)) err = errno ? errno : EIO;
    }
    if (!err && how.sync && ::fsync(fd) != 0) err = errno;
    // Closed even after an error, but a close failure never replaces an earlier one.
    if (::close(fd) != 0 && !err && errno != EINTR) err = errno;
    if (!err && ::rename(temporary, target.c_str()) != 0) err = errno;
    if (err) ::unlink(temporary);
    return err;
}

}  // namespace core
