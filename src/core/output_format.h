#pragma once
// The picture formats a capture is written in. Here, not in output, because
// the settings record stores one and output reads the settings.

#include <cstdint>

enum class OutputFormat : std::uint8_t { Png = 0, Jpg = 1, Bmp = 2, Gif = 3, Tiff = 4 };
