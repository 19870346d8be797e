#pragma once
// The program's own 64 × 64 picture: window icon and tray icon.

#include <cstdint>
#include <vector>

namespace ui {

inline constexpr int kIconSize = 64;

// 64 × 64 straight RGBA, rows top to bottom: a gold rounded square with the
// ink mark (a ring and four corner brackets).
std::vector<std::uint8_t> icon();

}  // namespace ui
