/*
 * Allocates zeroed picture storage, touching large blocks from several threads before the vector
 * takes its size.
 */
#include "render/fresh_pixels.h"

#include <sys/mman.h>

#include <cstring>

#include "core/threads.h"

namespace render {

std::vector<std::uint8_t> fresh_pixels(std::size_t bytes) {
    constexpr std::size_t kHuge = std::size_t(2) << 20;
    std::vector<std::uint8_t> px;
    px.reserve(bytes);
    std::uint8_t* data = px.data();
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // Rounds the start up and the end down to whole 2 MiB pages: 8 MiB starting at 3 MiB gives 4
    // to 10 MiB.
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1), last = (begin + bytes) & ~(kHuge - 1);
    if (last > first) {  // advice only: refusals (older kernels, THP off) change nothing
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
        constexpr unsigned kParts = 4;
        core::run_bands(kParts, [&](unsigned part) {
            const std::size_t from = bytes * part / kParts, to = bytes * (part + 1) / kParts;
            std::memset(data + from, 0, to - from);  // raw storage within the capacity
        });
    }
    // Zeroes the bytes again, but within the reserved capacity, so the storage does not move and
    // its pages are already present.
    px.resize(bytes);
    return px;
}

Image fresh_image(std::uint32_t w, std::uint32_t h) {
    Image im;
    im.width = w;
    im.height = h;
    im.pixels = fresh_pixels(std::size_t(w) * h * 4);
    return im;
}

}  // namespace render
