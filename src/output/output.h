#pragma once
// Names and paths of saved captures, the newest-capture scan, the one-page
// PDF writer and the owner probe of new files. Plain functions; the only
// state they touch is what the caller passes in.

#include <cstddef>
#include <cstdint>
#include <array>
#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "core/local_time.h"
#include "core/result.h"
#include "render/image.h"
#include "settings/settings.h"

namespace output {

// The file name (no extension) for one capture. Each ${NUM} advances
// `settings.next_number`; a preview passes a copy. Never fails.
std::string expand_file_name(std::string_view pattern, std::string_view title, const LocalDateTime& time,
                             Settings& settings);
// output_dir / expanded filename_pattern + "." + the format's extension.
std::filesystem::path output_path(std::string_view title, const LocalDateTime& time, Settings& settings);
// Fails (detail: the reason) for a path the system cannot be handed: one
// holding a NUL, of which it would see only the part before it.
Result<void> check_path(const std::filesystem::path& path);
// `path` when nothing is there, else the first free "stem (n).ext" beside it,
// each candidate fitted to `max_name` bytes (fit_file_name). Fails (detail:
// the reason) for a path check_path refuses, and when none of n = 2 to
// kMaxUniqueTries + 1 is free.
inline constexpr std::uint64_t kMaxUniqueTries = 100000;
Result<std::filesystem::path> unique_path(const std::filesystem::path& path, std::size_t max_name = SIZE_MAX);
// The longest file name the folder takes (the nearest existing folder up the
// path when it is missing yet); 255 when the system cannot tell.
std::size_t name_limit(const std::filesystem::path& folder);
// The last component cut at a UTF-8 character boundary so that it holds at
// most `max_bytes`, keeping the extension and a " (N)" suffix before it.
std::filesystem::path fit_file_name(const std::filesystem::path& path, std::size_t max_bytes);
// A new temporary beside `path` at each call: "<name>.<n>.<pid>.part", the
// name part shortened so that the whole fits `max_name`.
std::filesystem::path temporary_path(const std::filesystem::path& path, std::size_t max_name);
// Whether `file_name` is one temporary_path makes in process `pid`.
bool is_temporary_name(std::string_view file_name, pid_t pid);
// The title without browser suffixes, trimmed.
std::string clean_window_title(std::string_view title);
// Characters a file name cannot hold replaced by "_".
std::string sanitize_file_name(std::string_view text);
// The image file extensions the program knows, lower case, in the order the
// open dialog lists them: the format each names (none: opened, never
// written) and whether a file with it counts as a saved capture.
struct ImageExtension {
    std::string_view extension;
    std::optional<OutputFormat> format;
    bool capture = false;
};
inline constexpr std::array<ImageExtension, 8> kImageExtensions{{
    {"png", OutputFormat::Png, true},
    {"jpg", OutputFormat::Jpg, true},
    {"jpeg", OutputFormat::Jpg, true},
    {"bmp", OutputFormat::Bmp, true},
    {"gif", OutputFormat::Gif, true},
    {"tif", OutputFormat::Tiff, false},  // read as TIFF, but we write "tiff": never a capture of ours
    {"tiff", OutputFormat::Tiff, true},
    {"webp", std::nullopt, false},
}};
// The row of `extension` (without the dot, any ASCII letter case); none for
// an extension the table does not hold.
const ImageExtension* find_image_extension(std::string_view extension);

// The format named by the path's extension (kImageExtensions).
std::optional<OutputFormat> format_from_path(const std::filesystem::path& path);
// "~", "~/rest" under `home`, else the whole path; invalid UTF-8 shown as U+FFFD.
std::string display_path(const std::filesystem::path& path, const std::optional<std::filesystem::path>& home);
// The extension written for `format`, without the dot.
const char* extension_of(OutputFormat format);

// `last_saved` when it is a regular file, else the newest capture file in
// `output_dir` (then stored in `last_saved`); none when there is none.
std::optional<std::filesystem::path> newest_capture(Settings& settings);
// A saved capture: not a ".part", a capture extension, a regular file (or a
// link to one).
bool is_capture_file(const std::filesystem::directory_entry& entry);

// A one-page A4 PDF holding the picture. Cannot fail.
std::vector<std::uint8_t> encode_pdf(const SharedImage& image);
// Appends "N 0 obj\n<body>\nendobj\n", N being the new offsets count.
void pdf_object(std::vector<std::size_t>& offsets, std::vector<std::uint8_t>& out, std::string_view body);

// The owner a new file in `folder` gets; none when the probe fails.
std::optional<uid_t> probe_owner(const std::filesystem::path& folder);

}  // namespace output
