// What the portal's answer points at: the URI's path, the picture file read,
// decoded and deleted, and the picture split per monitor.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output/image_codec.h"
#include "platform/portal_request.h"
#include "platform/wayland/portal.h"
#include "platform/spawn.h"

namespace wayland {

namespace {

// The key is left empty here and in unreadable(); the whole message is in the detail.
Error unexpected_uri(std::string_view uri) {
    return make_error("", "URI de capture inattendue : " + std::string(uri));
}

Error unreadable(const std::string& path, const std::string& why) {
    return make_error("", "capture illisible (" + path + "): " + why);
}

// Keeps only the detail of a read error and puts the path in front of it, so that read and decode
// failures have the same form.
Result<std::vector<std::uint8_t>> read_regular_file(const std::string& path) {
    auto bytes = output::read_image_file(path);
    if (!bytes) return unreadable(path, bytes.error().detail);
    return bytes;
}

}  // namespace

Result<std::string> uri_to_path(std::string_view uri) {
    auto path = portal::local_path_of_uri(uri);
    if (!path) return unexpected_uri(uri);
    return *path;
}

// The order protects the picture: the file is deleted only after decoding succeeded, and each
// earlier return leaves it on disk.
Result<SharedImage> take_capture_file(std::string_view uri) {
    auto path = uri_to_path(uri);
    if (!path) return path.error();
    auto bytes = read_regular_file(*path);
    if (!bytes) return bytes.error();
    auto image = output::decode_image(*bytes);
    if (!image) return unreadable(*path, image.error().detail);
    (void)::unlink(path->c_str());  // a leftover file is harmless; the picture is in hand
    return share(std::move(image.value()));
}

std::vector<MonitorImage> split_monitors(const SharedImage& picture, const std::vector<geom::MonitorInfo>& monitors) {
    // An empty monitor list also ends here and yields the whole picture. No pixels are copied; the
    // result shares the same image.
    if (monitors.size() < 2) return {picture};
    std::vector<MonitorImage> out;
    out.reserve(monitors.size());
    const std::int64_t pw = picture->width, ph = picture->height;
    for (const geom::MonitorInfo& m : monitors) {
        Image img(std::uint32_t(std::max(m.width, 1)), std::uint32_t(std::max(m.height, 1)));
        // Writes the alpha byte of each pixel (bytes 3, 7, 11 and so on), so the parts the copy
        // below does not reach are opaque.
        for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = 255;
        // Clips the monitor to the picture, in 64 bits so that position plus size cannot overflow.
        // With a 1920-wide picture, a monitor at x 1820 of width 200 gives x0 = 1820, x1 = 1920
        // and w = 100; its right half stays black. One at x -100 of width 200 gives x0 = 0, x1 =
        // 100, and the copy starts at its column 100.
        const std::int64_t x0 = std::max<std::int64_t>(m.x, 0), y0 = std::max<std::int64_t>(m.y, 0);
        const std::int64_t x1 = std::min<std::int64_t>(std::int64_t(m.x) + m.width, pw);
        const std::int64_t y1 = std::min<std::int64_t>(std::int64_t(m.y) + m.height, ph);
        // The destination is clipped too: a monitor of width 0 still gets a 1-pixel picture.
        const std::int64_t w = std::min<std::int64_t>(x1 - x0, std::int64_t(img.width) - (x0 - m.x));
        const std::int64_t h = std::min<std::int64_t>(y1 - y0, std::int64_t(img.height) - (y0 - m.y));
        // A monitor wholly outside the picture gives a negative or zero extent. It still gets its
        // black image, so the result keeps one entry per monitor in the same order.
        if (w > 0 && h > 0) {
            for (std::int64_t y = 0; y < h; ++y) {
                const std::uint8_t* src = picture->row(std::uint32_t(y0 + y)) + x0 * 4;
                std::uint8_t* dst = img.row(std::uint32_t(y0 - m.y + y)) + (x0 - m.x) * 4;
                std::memcpy(dst, src, std::size_t(w) * 4);
            }
        }
        out.push_back(share(std::move(img)));
    }
    return out;
}

std::string request_path(std::string_view unique_name, std::string_view token) {
    return portal::request_path(unique_name, token);
}

}  // namespace wayland
