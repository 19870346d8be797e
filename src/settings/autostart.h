#pragma once
// The session autostart entry: autostart/orvanta.desktop in the user
// configuration folder. The entry is on exactly when the file exists.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

struct Autostart {
    // Writes (on) or removes (off) the entry for the running executable.
    // Off needs no executable; an entry already missing counts as removed.
    // Error detail: why the entry could not be written or removed.
    static Result<void> set_enabled(bool on);
    // Writes the five lines of the entry for `exe` into `file` (folder created,
    // no temporary file). Error detail: "line break in the path", "path is not
    // valid UTF-8", or the file system's description of the failure.
    static Result<void> write_desktop_file(const std::filesystem::path& file, const std::filesystem::path& exe);

    // autostart/orvanta.desktop under the configuration folder.
    static std::optional<std::filesystem::path> desktop_file_path();
    // The running executable with links resolved. A binary replaced while it
    // runs reads "... (deleted)": the suffix is dropped when the file without
    // it exists; otherwise an error, so no entry points nowhere.
    static Result<std::filesystem::path> executable_path();
    // The Exec value for `exe`: a double-quoted argument escaped for the
    // Exec key and then for the file's string escapes.
    static Result<std::string> quote_exec(std::string_view exe);
    // An entry the user switched off: Hidden=true or
    // X-GNOME-Autostart-enabled=false (values ignoring ASCII case).
    static bool is_switched_off(std::string_view entry_text);
};
