#pragma once
// Where a name that may be a symbolic link leads, for writers that replace
// the file behind it instead of the link.

#include <filesystem>

namespace core {

// The file a chain of symbolic links ends at (the name itself when it is no
// link); relative links count from the link's own folder. A dangling link
// gives the missing file it names.
std::filesystem::path link_target(const std::filesystem::path& name);

}  // namespace core
