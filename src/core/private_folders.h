#pragma once
// Folders the program makes for its own files (configuration, cache, print
// files): each missing one is made 0700 whatever the umask, as the XDG
// base-directory rules ask, so that nobody else may list or change what it
// holds; a folder that already exists keeps its mode.

#include <filesystem>

namespace core {

// Makes `path` and every missing folder above it. 0 when `path` is a folder
// (a link to one counts) afterwards, else the errno of the step that failed
// (ENOTDIR when something else stands at a name).
int make_private_folders(const std::filesystem::path& path);

}  // namespace core
