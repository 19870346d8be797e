#include "core/private_folders.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace core {

namespace {

bool is_folder(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The umask may have taken bits of 0700 away (a umask of 0200 would leave
// the owner a folder it cannot write): set on the folder just made, not
// through a link that replaced it meanwhile.
int set_private_mode(const std::filesystem::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    const int err = ::fchmod(fd, 0700) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

}  // namespace

int make_private_folders(const std::filesystem::path& path) {
    if (path.empty()) return ENOENT;
    std::filesystem::path sofar;
    for (const auto& part : path) {
        if (part.empty()) continue;  // after a trailing "/"
        sofar /= part;
        if (::mkdir(sofar.c_str(), 0700) == 0) {
            if (const int err = set_private_mode(sofar)) return err;
            continue;
        }
        const int err = errno;
        // An existing folder may answer EACCES or EROFS rather than EEXIST
        // (its parent not writable): it is there all the same.
        if (is_folder(sofar)) continue;
        return err == EEXIST ? ENOTDIR : err;
    }
    return 0;
}

}  // namespace core
