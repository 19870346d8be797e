#pragma once
// Image encoders and decoders for saved captures, the clipboard and opened
// files.

#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"
#include "render/image.h"
#include "settings/settings.h"

namespace output {

// The file bytes of `image` in `format` (JPEG at `jpeg_quality`).
Result<std::vector<std::uint8_t>> encode_image(const Image& image, OutputFormat format, std::uint8_t jpeg_quality = 80);

// Decodes PNG, JPEG, BMP, GIF (first frame), TIFF or WebP, told apart by their
// content. Error detail: the decoder's description.
Result<Image> decode_image(std::span<const std::uint8_t> bytes);

}  // namespace output
