#pragma once
// The program's own files (settings copies, records) made anew and renamed
// over their names, so that whatever stands at a name (a symbolic link, a
// FIFO, a second name of somebody's file) is replaced, never opened or
// written through.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace core {

// Writes all of `data` to `fd`, going on after EINTR and short writes.
bool write_all(int fd, std::string_view data);

struct FreshFile {
    std::filesystem::path temporary;  // private name the file is made under; what stands there is removed first
    mode_t create_mode = 0600;        // before the umask
    std::optional<mode_t> mode;       // set exactly once the file exists, when given
    bool sync = false;                // fsync before the rename
};

// Makes `target` anew: a file created exclusively at `how.temporary`
// (no link followed, never a FIFO opened), filled by `fill`, closed and
// renamed over `target`. Returns 0, or the errno of the step that failed
// (EIO when `fill` failed without one); on a failure the temporary is gone.
int make_fresh_file(const std::filesystem::path& target, const FreshFile& how,
                    const std::function<bool(int fd)>& fill);

}  // namespace core
