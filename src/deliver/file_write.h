#pragma once
// Writing a whole buffer to a descriptor, shared by the delivery worker and
// the PDF writers.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/result.h"

namespace deliver {

// Writes every byte, then closes `fd` (always). Error detail: the system
// error text.
Result<void> write_all_and_close(int fd, const std::vector<std::uint8_t>& bytes);

// Writes `bytes` to "<target>.<pid>.part" beside `target` and renames it over
// `target`; on failure the temporary file is removed and `target` untouched.
// Error detail: the system error text.
Result<void> replace_file(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes);

// Removes the "<name>.<pid>.part" files directly in `folder` whose writing
// process is gone (a save killed on its way). Files of a live process, and
// anything but regular files, stay. Failures are ignored.
void remove_stale_parts(const std::filesystem::path& folder);

}  // namespace deliver
