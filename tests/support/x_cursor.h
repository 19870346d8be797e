#pragma once
// The pointer's image as the X server shows it (XFIXES), and the image a
// core font cursor has there: to tell which shape a program set.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The current pointer image on `display` (":N"): its ARGB pixels and, last,
// the hot spot (x << 16 | y). Empty when it cannot be read.
std::vector<std::uint32_t> pointer_image(const std::string& display);

// The image of the core font cursor `shape` (X11/cursorfont.h), read while
// a pointer grab of our own shows it; the pointer is left at (x, y)
// afterwards. Empty when it cannot be read.
std::vector<std::uint32_t> font_cursor_image(const std::string& display, unsigned shape, int x, int y);

}  // namespace testsupport
