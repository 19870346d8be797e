#pragma once
// Pictures compared with goldens a person has looked at. A pixel differs when
// a channel is off by more than 24; at most 0.5 % of the pixels may differ
// (the software GL may move anti-aliasing by a step between versions).
// With ORVANTA_WRITE_GOLDEN set the golden is written instead (only for a
// person about to look at it). The picture is also kept as `actual` to look at.

#include <filesystem>

#include "render/image.h"

namespace testsupport {

// `picture` as a PNG file at `path`; a gtest failure when it cannot be
// encoded or written.
void write_png(const Image& picture, const std::filesystem::path& path);
// A gtest failure when `got` does not match the golden PNG.
void expect_matches_golden(const Image& got, const std::filesystem::path& golden, const std::filesystem::path& actual);

}  // namespace testsupport
