// What the back-end learns of the screen besides its pixels: RANDR monitors,
// top-level windows with titles and frames, and the XFIXES pointer picture.
// Window queries are pipelined: every request of a batch goes out before the
// first answer is read, so round trips do not grow with the window count.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <xcb/randr.h>
#include <xcb/xfixes.h>

#include "core/text.h"
#include "platform/x11/x11.h"

namespace x11 {

// `length` counts bytes, and a tail shorter than four is dropped: 10 bytes give 2 values. Copying
// with memcpy lets `bytes` sit at any alignment, and the emptiness test keeps a null source away
// from it.
std::vector<std::uint32_t> u32_list(const std::uint8_t* bytes, std::size_t length) {
    std::vector<std::uint32_t> out(length / 4);
    if (!out.empty()) std::memcpy(out.data(), bytes, out.size() * 4);
    return out;
}

std::string utf8_lossy(const std::uint8_t* s, std::size_t n) {
    return text::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(s), n));
}

namespace {

// One property's bytes, copied out of the reply so that they outlive it. The format is the item
// width in bits (8, 16 or 32), and 0 when the window has no such property.
struct Property {
    std::uint8_t format = 0;
    std::vector<std::uint8_t> value;
};

// Waits for the answer to a request sent earlier. Nullopt means no reply came, for instance
// because the window is gone; a property that is merely unset still gets a reply, with an empty
// value, so callers test for both.
std::optional<Property> take_property(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    auto* r = xcb_get_property_reply(c, cookie, nullptr);
    if (!r) return std::nullopt;
    auto* v = static_cast<const std::uint8_t*>(xcb_get_property_value(r));
    // The value pointer leads into the reply, so the copy must be made before the free. The length
    // is in bytes whatever the format.
    Property p{r->format, std::vector<std::uint8_t>(v, v + xcb_get_property_value_length(r))};
    std::free(r);
    return p;
}

// A failed request, an unset property and one of another item width all end as an empty list, so
// callers need a single check.
std::vector<std::uint32_t> u32_values(const std::optional<Property>& p) {
    if (!p || p->format != 32) return {};
    return u32_list(p->value.data(), p->value.size());
}

}  // namespace

std::vector<geom::MonitorInfo> list_monitors(X11Conn& x) {
    xcb_connection_t* c = x.conn();
    std::vector<geom::MonitorInfo> out;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
    if (ext && ext->present) {
        // The 1 asks for active monitors only.
        auto* r = xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, x.root(), 1), nullptr);
        if (r) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(r); it.rem; xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t* m = it.data;
                if (m->width == 0 || m->height == 0) continue;
                out.push_back({m->x, m->y, m->width, m->height, 1.0f, m->primary != 0});
            }
            std::free(r);
        }
    }
    // Reached without RANDR, without a reply, or when no monitor had an area: the whole root then
    // stands in as one primary monitor. The list stays empty only if the root's geometry can't be
    // had either.
    if (out.empty()) {
        if (auto g = root_geometry(c, x.root())) out.push_back({0, 0, g->width, g->height, 1.0f, true});
    }
    return out;
}

// The result runs parallel to `ids`, one entry for each. A window that vanishes midway keeps its
// entry with fields unset, so callers may index both lists alike.
std::vector<X11WindowInfo> list_windows(X11Conn& x, const std::vector<xcb_window_t>& ids) {
    xcb_connection_t* c = x.conn();
    struct Cookies {
        xcb_get_window_attributes_cookie_t attrs;
        xcb_get_property_cookie_t pid, name;
        xcb_get_geometry_cookie_t geo;
        xcb_translate_coordinates_cookie_t pos;
        xcb_get_property_cookie_t frame;
    };
    std::vector<Cookies> cookies;
    cookies.reserve(ids.size());
    for (xcb_window_t id : ids) {
        // The window's own 0, 0 is translated to root coordinates because the geometry reply gives
        // x and y relative to the parent, which may be a window manager's frame.
        cookies.push_back({xcb_get_window_attributes(c, id), get_property(c, id, x.atoms.wm_pid, XCB_ATOM_CARDINAL, 1),
                           get_property_1024(c, id, x.atoms.wm_name, x.atoms.utf8_string), xcb_get_geometry(c, id),
                           xcb_translate_coordinates(c, id, x.root(), 0, 0),
                           get_property(c, id, x.atoms.frame_extents, XCB_ATOM_CARDINAL, 4)});
    }
    xcb_flush(c);
    std::vector<X11WindowInfo> out(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        X11WindowInfo& w = out[i];
        if (auto* a = xcb_get_window_attributes_reply(c, cookies[i].attrs, nullptr)) {
            w.viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(a);
        }
        if (auto v = u32_values(take_property(c, cookies[i].pid)); !v.empty()) w.pid = v[0];
        // An empty title counts as none, which sends the window to the fallback below.
        if (auto p = take_property(c, cookies[i].name); p && !p->value.empty())
            w.title = utf8_lossy(p->value.data(), p->value.size());
        if (auto* g = xcb_get_geometry_reply(c, cookies[i].geo, nullptr)) {
            w.size = std::pair(g->width, g->height);
            std::free(g);
        }
        if (auto* t = xcb_translate_coordinates_reply(c, cookies[i].pos, nullptr)) {
            w.position = std::pair(t->dst_x, t->dst_y);
            std::free(t);
        }
        if (auto v = u32_values(take_property(c, cookies[i].frame)); v.size() >= 4)
            w.frame_extents = std::array<std::uint32_t, 4>{v[0], v[1], v[2], v[3]};
    }
    // Clients that set only the old Latin-1 title.
    std::vector<std::pair<std::size_t, xcb_get_property_cookie_t>> fallback;
    // A second batch, only for windows still without a title; each cookie carries its index, since
    // the batch skips entries.
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (!out[i].title) fallback.emplace_back(i, get_property_1024(c, ids[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING));
    if (!fallback.empty()) xcb_flush(c);
    for (auto& [i, cookie] : fallback)
        if (auto p = take_property(c, cookie); p && !p->value.empty()) out[i].title = utf8_lossy(p->value.data(), p->value.size());
    return out;
}

// Drops windows lacking a title, size or position, those without area, and our own. A window that
// states no pid is kept.
std::optional<geom::WindowInfo> make_window_info(const X11WindowInfo& info, std::uint32_t id, std::uint32_t own_pid) {
    if (!info.title || !info.size || !info.position) return std::nullopt;
    if (info.size->first == 0 || info.size->second == 0) return std::nullopt;
    if (info.pid && *info.pid == own_pid) return std::nullopt;
    geom::WindowInfo w{*info.title, id, info.position->first, info.position->second, info.size->first, info.size->second};
    if (info.frame_extents) {
        const auto& [l, r, t, b] = *info.frame_extents;
        // Extents are CARDINALs from another client: widen before adding.
        const auto clamp = [](std::int64_t v) { return std::int32_t(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); };
        // Grows the client area to the outer frame. With x 100, width 800 and extents of 5 left
        // and right, x becomes 95 and the width 810.
        w.x = clamp(std::int64_t(w.x) - l);
        w.y = clamp(std::int64_t(w.y) - t);
        w.width = clamp(std::int64_t(w.width) + l + r);
        w.height = clamp(std::int64_t(w.height) + t + b);
    }
    return w;
}

std::optional<geom::WindowInfo> window_info(X11Conn& x, xcb_window_t id) {
    auto infos = list_windows(x, {id});
    return make_window_info(infos[0], id, x.pid);
}

// Takes the window manager's stacking list, or the root's viewable children when that is empty.
// The active window is resolved apart from the visible list.
capture::TopWindows list_top_windows(X11Conn& x) {
    xcb_connection_t* c = x.conn();
    auto ids = u32_values(take_property(c, get_property(c, x.root(), x.atoms.client_list_stacking, XCB_ATOM_WINDOW, 4096)));
    if (ids.empty()) {
        auto* t = xcb_query_tree_reply(c, xcb_query_tree(c, x.root()), nullptr);
        if (t) {
            auto* ch = xcb_query_tree_children(t);
            for (int i = 0; i < xcb_query_tree_children_length(t); ++i) {
                auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, ch[i]), nullptr);
                if (a && a->map_state == XCB_MAP_STATE_VIEWABLE) ids.push_back(ch[i]);
                std::free(a);
            }
            std::free(t);
        }
    }
    // Both sources run from bottom to top; reversed, the topmost window comes first.
    std::reverse(ids.begin(), ids.end());
    // Sent before the window batch and read after it, so that it costs no round trip of its own.
    auto active_cookie = get_property(c, x.root(), x.atoms.active_window, XCB_ATOM_WINDOW, 1);
    auto infos = list_windows(x, ids);

    capture::TopWindows out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (!infos[i].viewable) continue;
        if (auto w = make_window_info(infos[i], ids[i], x.pid)) out.windows.push_back(std::move(*w));
    }
    auto active = u32_values(take_property(c, active_cookie));
    if (!active.empty() && active[0] != 0) {
        // Searches `ids` rather than the filtered windows, so details already fetched are reused.
        // An active window outside the list is queried by itself.
        auto it = std::find(ids.begin(), ids.end(), active[0]);
        out.active = it != ids.end() ? make_window_info(infos[std::size_t(it - ids.begin())], active[0], x.pid)
                                     : window_info(x, active[0]);
    }
    return out;
}

// Crops the cursor to its non-transparent pixels and turns premultiplied ARGB into straight RGBA.
// Nullopt when there is no area or nothing visible.
std::optional<PointerPicture> cursor_to_picture(const std::uint32_t* argb, std::uint16_t width, std::uint16_t height,
                                                std::uint16_t xhot, std::uint16_t yhot, std::int32_t x, std::int32_t y) {
    if (width == 0 || height == 0) return std::nullopt;
    // The box starts inside out, so the first visible pixel sets all four sides; `right` still at
    // -1 means none was found.
    int left = width, top = height, right = -1, bottom = -1;
    for (int r = 0; r < height; ++r)
        for (int col = 0; col < width; ++col)
            if (argb[std::size_t(r) * width + col] >> 24) {
                left = std::min(left, col);
                right = std::max(right, col);
                top = std::min(top, r);
                bottom = std::max(bottom, r);
            }
    if (right < 0) return std::nullopt;
    PointerPicture p;
    p.picture = Image(std::uint32_t(right - left + 1), std::uint32_t(bottom - top + 1));
    for (int r = top; r <= bottom; ++r) {
        std::uint8_t* dst = p.picture.row(std::uint32_t(r - top));
        for (int col = left; col <= right; ++col, dst += 4) {
            const std::uint32_t px = argb[std::size_t(r) * width + col];
            const std::uint32_t a = px >> 24;
            if (a == 0) continue;  // stays 0, 0, 0, 0
            const std::uint32_t ch[3] = {(px >> 16) & 0xff, (px >> 8) & 0xff, px & 0xff};
            // Undoes the premultiplication, rounding to nearest: channel 64 at alpha 128 gives
            // (16320 + 64) / 128 = 128. The cap handles a channel greater than its alpha, which
            // would pass 255.
            for (int k = 0; k < 3; ++k) dst[k] = std::uint8_t(std::min<std::uint32_t>((ch[k] * 255 + a / 2) / a, 255));
            dst[3] = std::uint8_t(a);
        }
    }
    // The hotspot moves with the crop and may fall outside it: xhot 4 with left 6 gives -2.
    p.hotspot_x = std::int32_t(xhot) - left;
    p.hotspot_y = std::int32_t(yhot) - top;
    p.x = x;
    p.y = y;
    return p;
}

std::optional<PointerPicture> pointer_picture(X11Conn& x) {
    xcb_connection_t* c = x.conn();
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!ext || !ext->present) return std::nullopt;
    if (!x.xfixes_negotiated) {
        // The extension answers nothing else before its version is agreed.
        auto* v = xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr);
        if (!v) return std::nullopt;
        std::free(v);
        // Set only once a reply has come, so a failed negotiation is tried again on the next call.
        x.xfixes_negotiated = true;
    }
    auto* ci = xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr);
    if (!ci) return std::nullopt;
    std::optional<PointerPicture> out;
    const int n = xcb_xfixes_get_cursor_image_cursor_image_length(ci);
    // The conversion reads width x height pixels, so a shorter list is refused and the result
    // stays empty.
    if (n >= 0 && std::size_t(n) >= std::size_t(ci->width) * ci->height)
        out = cursor_to_picture(xcb_xfixes_get_cursor_image_cursor_image(ci), ci->width, ci->height, ci->xhot, ci->yhot,
                                ci->x, ci->y);
    // Freed only after the conversion, which reads the pixels in place.
    std::free(ci);
    return out;
}

}  // namespace x11
