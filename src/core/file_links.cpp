/*
 * Follows symbolic links one hop at a time, so a missing final file still yields its path.
 */
#include "core/file_links.h"

namespace core {

namespace fs = std::filesystem;

fs::path link_target(const fs::path& name) {
    fs::path at = name;
    // The limit ends a loop of links.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(at, ec))) return at;
        fs::path next = fs::read_symlink(at, ec);
        if (ec) return at;
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return at;
}

}  // namespace core
