#pragma once
// Storage for a large new picture. On a virtual machine the first touch of
// fresh memory is what costs (a 4K picture: 60–160 ms on 4 KB pages from one
// thread, 15–25 ms on huge pages from four); the kernel's own prefaulting
// saves nothing there.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/image.h"

namespace render {

// `bytes` of zeroed storage; large pieces are asked for in huge pages and
// first written by four threads of the band pool at once.
std::vector<std::uint8_t> fresh_pixels(std::size_t bytes);

// A w x h picture on fresh_pixels storage (every byte 0).
Image fresh_image(std::uint32_t w, std::uint32_t h);

}  // namespace render
