// Composing desktop rectangles and the result of a finished capture.
#include "capture/compose.h"

#include <algorithm>
#include <cstring>

#include "core/threads.h"
#include "i18n/i18n.h"
#include "render/fresh_pixels.h"

namespace capture {

namespace {

// Pixels are four bytes with alpha last, hence the step of 4 and the 255 at offset 3.
void fill_black(Image& img) {
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
        img.pixels[i] = img.pixels[i + 1] = img.pixels[i + 2] = 0;
        img.pixels[i + 3] = 255;
    }
}

// compose_region of the first rectangle, else of `bounds`, else the blank picture.
Image compose_or_bounds(const Snapshot& s, const std::optional<geom::Rect32>& first, bool pointer) {
    // An absent rectangle and one that misses the bounds both fall through to the whole desktop.
    if (first)
        if (auto img = compose_region(s, *first, pointer)) return std::move(*img);
    if (auto img = compose_region(s, s.bounds, pointer)) return std::move(*img);
    return blank_picture(s.bounds);
}

// The title of the window found at the point, or the translated fallback when there is none. A
// window with an empty title returns that empty title.
std::string window_title_at(const Snapshot& s, selection::Point p, const char* fallback_key) {
    const geom::WindowInfo* w = selection::window_at(s.windows, p);
    return w ? w->title : i18n::tr(fallback_key);
}

// A part of the desktop, its edges in desktop pixels (right and bottom
// excluded).
struct DesktopBox {
    // 64-bit edges, so that adding a 32-bit position and size cannot overflow.
    std::int64_t left, top, right, bottom;
};

// False for a null picture or one with fewer bytes than its size needs; the copy and the blend
// rely on this before reading rows.
bool whole_picture(const Image* src) { return src && src->pixels.size() >= std::size_t(src->width) * src->height * 4; }

// Whether one monitor's picture covers all of `box`.
bool one_picture_covers(const Snapshot& s, std::size_t n, const DesktopBox& box) {
    // Counts only what copy_monitor would really copy, the smaller of monitor and picture. A 1900
    // pixel wide picture on a 1920 wide monitor does not cover a box reaching column 1920, so the
    // black fill is kept.
    for (std::size_t i = 0; i < n; ++i) {
        const geom::MonitorInfo& m = s.monitors[i];
        const Image* src = s.images[i].get();
        if (whole_picture(src) && m.x <= box.left && m.y <= box.top &&
            std::int64_t(m.x) + std::min<std::int64_t>(m.width, src->width) >= box.right &&
            std::int64_t(m.y) + std::min<std::int64_t>(m.height, src->height) >= box.bottom)
            return true;
    }
    return false;
}

// The part of monitor `m`'s picture inside `box`, copied to `out` (whose
// corner is the box's).
void copy_monitor(Image& out, const DesktopBox& box, const geom::MonitorInfo& m, const Image& src) {
    // Intersects box and monitor in desktop pixels. With a box from 100 to 500 and a monitor at x
    // 300, ix0 is 300: the source starts at column 0, the target at column 200, and 200 columns
    // are copied.
    const std::int64_t ix0 = std::max<std::int64_t>(box.left, m.x);
    const std::int64_t iy0 = std::max<std::int64_t>(box.top, m.y);
    const std::int64_t ix1 = std::min<std::int64_t>(box.right, std::int64_t(m.x) + m.width);
    const std::int64_t iy1 = std::min<std::int64_t>(box.bottom, std::int64_t(m.y) + m.height);
    if (ix0 >= ix1 || iy0 >= iy1) return;
    const std::int64_t sx = ix0 - m.x, sy = iy0 - m.y;
    // The monitor's picture may be smaller than its rectangle.
    const std::int64_t w = std::min<std::int64_t>(ix1 - ix0, std::int64_t(src.width) - sx);
    // Goes negative when the overlap starts below the picture's last row, which the next test
    // catches before any cast to unsigned.
    const std::int64_t h = std::min<std::int64_t>(iy1 - iy0, std::int64_t(src.height) - sy);
    if (w <= 0 || h <= 0 || !whole_picture(&src)) return;
    // Four threads copy a large picture (a megapixel and up).
    const unsigned bands = std::size_t(w) * h >= std::size_t(1) << 20 ? 4 : 1;
    // Each band copies its own range of rows, so the threads share no target row. 1920×1080 is
    // 2,073,600 pixels and takes four bands; 1024×768 is 786,432 and takes one.
    core::run_bands(bands, [&](unsigned k) {
        const auto [r0, r1] = core::band_rows(int(h), bands, k);
        for (std::int64_t row = r0; row < r1; ++row)
            std::memcpy(out.row(std::uint32_t(iy0 - box.top + row)) + (ix0 - box.left) * 4,
                        src.row(std::uint32_t(sy + row)) + sx * 4, std::size_t(w) * 4);
    });
}

// The pointer's picture blended over `out` where it was at the grab.
void blend_pointer(Image& out, const DesktopBox& box, const PointerPicture& pp) {
    const Image& pic = pp.picture;
    if (!whole_picture(&pic)) return;
    // The hotspot, not the picture's corner, lies on the pointer position: x 500 with hotspot 4 in
    // a box starting at 100 puts the left column at 396. It may be negative, so each pixel is
    // clipped below.
    const std::int64_t ox = std::int64_t(pp.x) - pp.hotspot_x - box.left;
    const std::int64_t oy = std::int64_t(pp.y) - pp.hotspot_y - box.top;
    for (std::uint32_t row = 0; row < pic.height; ++row) {
        const std::int64_t y = oy + row;
        if (y < 0 || y >= std::int64_t(out.height)) continue;
        for (std::uint32_t col = 0; col < pic.width; ++col) {
            const std::int64_t x = ox + col;
            if (x < 0 || x >= std::int64_t(out.width)) continue;
            const std::uint8_t* p = pic.row(row) + col * 4;
            const unsigned a = p[3];
            if (a == 0) continue;
            std::uint8_t* d = out.row(std::uint32_t(y)) + x * 4;
            // Expects colours not yet multiplied by alpha. Colour 200 at alpha 128 over 100 gives
            // (25600 + 12700) / 255 = 150.
            for (int c = 0; c < 3; ++c) d[c] = std::uint8_t((p[c] * a + d[c] * (255 - a)) / 255);
            d[3] = 255;
        }
    }
}

}  // namespace

std::optional<Image> compose_region(const Snapshot& s, const geom::Rect32& r, bool draw_pointer) {
    const geom::Rect32& b = s.bounds;
    // The result has the clipped size, not the requested one: {-50, 10, 200, 100} on a 1920×1080
    // desktop at (0, 0) becomes 150×100.
    const DesktopBox box{std::max<std::int64_t>(r.x, b.x), std::max<std::int64_t>(r.y, b.y),
                         std::min<std::int64_t>(std::int64_t(r.x) + r.width, std::int64_t(b.x) + b.width),
                         std::min<std::int64_t>(std::int64_t(r.y) + r.height, std::int64_t(b.y) + b.height)};
    if (box.left >= box.right || box.top >= box.bottom) return std::nullopt;
    // Monitors and pictures are paired by index, so the shorter list sets the limit.
    const std::size_t n = std::min(s.monitors.size(), s.images.size());
    // A 4K picture in fresh memory costs more than its copy; what no monitor
    // covers is opaque black, and when one picture covers it all no pixel is.
    Image out = render::fresh_image(std::uint32_t(box.right - box.left), std::uint32_t(box.bottom - box.top));
    // Has to come before the copies, since it overwrites every pixel.
    if (!one_picture_covers(s, n, box)) fill_black(out);
    for (std::size_t i = 0; i < n; ++i)
        if (const Image* src = s.images[i].get()) copy_monitor(out, box, s.monitors[i], *src);
    // Blended last, or a monitor's copy would paint over the pointer.
    if (draw_pointer && s.pointer_picture) blend_pointer(out, box, *s.pointer_picture);
    return out;
}

Image blank_picture(const geom::Rect32& bounds) {
    Image img(std::uint32_t(std::max(bounds.width, 1)), std::uint32_t(std::max(bounds.height, 1)));
    fill_black(img);
    return img;
}

CaptureResult capture_result(const Snapshot& s, CaptureMode mode, bool mouse, const std::optional<geom::Rect32>& last_region) {
    const selection::Point pointer{s.pointer_x, s.pointer_y};
    // A selection needs a screen to cover, so without monitors the answer is a notice.
    auto session = [&](CoverMode m) -> CaptureResult {
        if (s.monitors.empty()) return ShowNotice{"app.no_screen"};
        return OpenSession{m};
    };
    // With the pointer on no monitor, rect stays empty and the whole desktop is composed.
    auto screen_under_pointer = [&]() -> CaptureResult {
        std::optional<geom::Rect32> rect;
        if (auto m = selection::monitor_at(s.monitors, pointer)) rect = selection::monitor_rect(s.monitors[*m]);
        return ImmediatePicture{compose_or_bounds(s, rect, mouse), window_title_at(s, pointer, "app.title.screen")};
    };
    switch (mode) {
        case CaptureMode::Region: return session(CoverMode::Region);
        // Without a window to pick, the user selects a region instead.
        case CaptureMode::WindowPick: return session(s.windows.empty() ? CoverMode::Region : CoverMode::Window);
        case CaptureMode::ScreenPick:
            // With several monitors the user picks one; otherwise there is nothing to choose and
            // the picture is taken at once.
            if (s.monitors.size() > 1) return session(CoverMode::Screen);
            return screen_under_pointer();
        case CaptureMode::ScreenUnderPointer: return screen_under_pointer();
        case CaptureMode::ActiveWindow:
            if (s.active_window) {
                const geom::WindowInfo& w = *s.active_window;
                return ImmediatePicture{compose_or_bounds(s, geom::Rect32{w.x, w.y, w.width, w.height}, mouse), w.title};
            }
            // No active window is known, so the whole desktop stands in under its own title.
            return ImmediatePicture{compose_or_bounds(s, std::nullopt, mouse), i18n::tr("app.title.full_screen")};
        case CaptureMode::AllScreens:
            return ImmediatePicture{compose_or_bounds(s, std::nullopt, mouse),
                                    s.active_window ? s.active_window->title : i18n::tr("app.title.all_screens")};
        case CaptureMode::LastRegion:
            // Unlike the other modes, this one does not fall back to the whole desktop: a region
            // that is missing or lies outside the bounds ends in the notice.
            if (last_region)
                if (auto img = compose_region(s, *last_region, mouse))
                    return ImmediatePicture{std::move(*img), window_title_at(s, pointer, "app.title.region")};
            return ShowNotice{"app.last_region_gone"};
    }
    // Each case above returns, so only a mode value outside them gets here.
    return ShowNotice{"app.no_screen"};
}

}  // namespace capture
