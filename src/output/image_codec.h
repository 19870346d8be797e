#pragma once
// Image encoders and decoders for saved captures, the clipboard and opened
// files.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "core/result.h"
#include "render/image.h"
#include "core/output_format.h"

namespace output {

// The file bytes of `image` in `format` (JPEG at `jpeg_quality`).
Result<std::vector<std::uint8_t>> encode_image(const Image& image, OutputFormat format, std::uint8_t jpeg_quality = 80);

// PNG of `image`: RGBA, 8 bits a channel, every row Sub-filtered, deflated at
// the fast setting. The rows are cut into `bands` bands deflated apart on the
// band pool and laid end to end as one zlib stream; 0 picks the count by size
// (one band below about 1 MB of pixels, never more than rows). Tests force it.
Result<std::vector<std::uint8_t>> encode_png(const Image& image, unsigned bands = 0);

// The largest file any decoder here could take: a 16-bit RGBA picture of
// the largest size, uncompressed, and room for its headers.
constexpr std::uint64_t k_max_image_file_bytes = 128ull * 1024 * 1024 * 8 + 16ull * 1024 * 1024;

// The whole regular file, read once into a buffer of its size; a file past
// k_max_image_file_bytes is refused before anything is read. Error detail:
// the reason in English.
Result<std::vector<std::uint8_t>> read_image_file(const std::filesystem::path& path);

// Decodes PNG, JPEG, BMP, GIF (first frame), TIFF or WebP, told apart by their
// content. Error detail: the decoder's description.
Result<Image> decode_image(std::span<const std::uint8_t> bytes);

}  // namespace output
