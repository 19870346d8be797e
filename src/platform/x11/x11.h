#pragma once
// The X11 capture back-end, spoken through xcb (no Xlib): its own connection
// with atoms and a shared-memory segment, the process-wide connection shared
// with the selection cover, monitors, top-level windows, the pointer and its
// picture, and the screen grab with its pixel conversion.
//
// [SECTION] Connections
// [SECTION] Requests and properties
// [SECTION] Monitors, windows, pointer
// [SECTION] Screen grab and pixel conversion

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <xcb/xcb.h>

#include "capture/snapshot.h"
#include "core/result.h"
#include "platform/platform.h"

namespace x11 {

// [SECTION] Connections -----------------------------------------------------

struct ShmSegment {
    std::vector<std::uint8_t> buffer;  // the readers' bands of the segment, kept from grab to grab
    std::uint64_t size = 0;            // bytes, below 4 GiB
    int fd = -1;
    std::uint32_t shmseg = 0;
};

// Storage of grab pictures the program has let go, handed to the next grab:
// a fresh 4K picture costs page faults and a zeroing pass (10 ms, and up to
// 100 ms without huge pages, on a virtual machine), a reused one neither. It
// keeps at most the bytes of the latest grab's pictures. Any thread may give.
class PictureStore {
public:
    // Storage of at least `bytes` (contents unspecified, size `bytes`), or an empty list.
    std::vector<std::uint8_t> take(std::size_t bytes);
    void give(std::vector<std::uint8_t> pixels);
    // What it keeps from now on (0: nothing); what no longer fits is freed.
    void set_limit(std::size_t bytes);

private:
    std::mutex m_mutex;
    std::vector<std::vector<std::uint8_t>> m_spare;
    std::size_t m_limit = 0;
};

struct Atoms {
    xcb_atom_t client_list_stacking = 0, wm_name = 0, wm_pid = 0, utf8_string = 0, active_window = 0,
               frame_extents = 0;
};

// The capture thread's own connection. Owned by the back-end; closing it
// detaches the segment, closes its descriptor, then the connection.
class X11Conn {
public:
    X11Conn(xcb_connection_t* c, int screen, xcb_window_t root);
    ~X11Conn();
    X11Conn(const X11Conn&) = delete;
    X11Conn& operator=(const X11Conn&) = delete;

    xcb_connection_t* conn() const { return m_conn; }
    xcb_window_t root() const { return m_root; }
    const xcb_screen_t* screen() const { return m_screen; }

    Atoms atoms;
    std::uint32_t pid = 0;
    std::optional<ShmSegment> shm;
    std::shared_ptr<PictureStore> pictures = std::make_shared<PictureStore>();
    bool xfixes_negotiated = false;

private:
    xcb_connection_t* m_conn;
    const xcb_screen_t* m_screen = nullptr;
    xcb_window_t m_root;
};

// Opens the X11 connection named by DISPLAY with its atoms and first segment.
// Errors: capture.x11.connect (detail: the library's text), capture.x11.no_screen,
// or an X11 failure of an atom.
Result<std::unique_ptr<X11Conn>> connect_x11();
// Frees the pictures' storage earlier grabs left; the band buffer of one
// grab of the current root stays.
void release_spare_memory(X11Conn& x);
// One shared-memory request of the whole root, its reply waited for and the
// pixels left unread: the server writes the fresh segment's pages now, which
// a first grab otherwise waits for (about 170 ms for 33 MB on a virtual
// machine).
void warm_segment(X11Conn& x);
// The segment warmed, and the band buffer of one grab of the current root
// made and written once: shared memory written for the first time costs
// 70–200 ms per 33 MB on a virtual machine (it gets no huge pages), so the
// first grab finds it ready. Pictures are made on huge pages when needed.
void warm_up(X11Conn& x);
// The back-end of this session: Wayland (no X11 touched) or X11.
Result<std::unique_ptr<capture::CaptureBackend>> connect();

// The process-wide connection: opened on first use, never reopened; nullptr
// when it could not be opened. Hold `mutex` for the whole of every exchange.
struct SharedConnection {
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
    std::mutex mutex;
};
SharedConnection* shared_connection();

// Whether the window carries this process's id in _NET_WM_PID. The caller
// holds the shared connection's lock.
bool is_own_window(xcb_connection_t* c, xcb_atom_t wm_pid, xcb_window_t window);

// Hides-and-waits step on the shared connection: polls the main window (the
// slot, else the first own top-level window) every 4 ms until it is unmapped,
// at most 300 ms, then sleeps 32 ms. Takes the shared connection's lock.
void wait_main_window_gone();

// [SECTION] Requests and properties -----------------------------------------

// The library's text for a broken connection (xcb_connection_has_error code).
std::string connection_error_text(int code);
// "X11 error ..." for an error answer; the connection's text when `e` is null.
Error x11_error(xcb_connection_t* c, const xcb_generic_error_t* e);

Result<xcb_atom_t> intern_atom_checked(xcb_connection_t* c, const char* name);
xcb_intern_atom_cookie_t intern_atom(xcb_connection_t* c, const char* name);
xcb_get_property_cookie_t get_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                                       std::uint32_t length);
xcb_get_property_cookie_t get_property_1024(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type);

// Values of a format-32 property in the machine's byte order; trailing bytes
// short of a value are ignored.
std::vector<std::uint32_t> u32_list(const std::uint8_t* bytes, std::size_t length);
// Bytes read as UTF-8, invalid sequences replaced by U+FFFD.
std::string utf8_lossy(const std::uint8_t* bytes, std::size_t length);

struct RootGeometry {
    std::uint16_t width = 0, height = 0;
    std::uint8_t depth = 0;
};
Result<RootGeometry> root_geometry(xcb_connection_t* c, xcb_window_t root);

// [SECTION] Monitors, windows, pointer --------------------------------------

std::vector<geom::MonitorInfo> list_monitors(X11Conn& x);

struct X11WindowInfo {
    std::optional<std::string> title;
    std::optional<std::uint32_t> pid;
    std::optional<std::array<std::uint32_t, 4>> frame_extents;  // left, right, top, bottom
    std::optional<std::pair<std::uint16_t, std::uint16_t>> size;
    std::optional<std::pair<std::int16_t, std::int16_t>> position;
    bool viewable = false;
};
std::vector<X11WindowInfo> list_windows(X11Conn& x, const std::vector<xcb_window_t>& ids);
// The listed form: needs title, size, position and non-zero size, and not
// this process's; the rectangle grows by the frame extents.
std::optional<geom::WindowInfo> make_window_info(const X11WindowInfo& info, std::uint32_t id, std::uint32_t own_pid);
std::optional<geom::WindowInfo> window_info(X11Conn& x, xcb_window_t id);
capture::TopWindows list_top_windows(X11Conn& x);

// Pointer position from the shared connection; none under Wayland.
std::optional<std::pair<std::int32_t, std::int32_t>> pointer_position();
// Moves the pointer to root coordinates on the shared connection; false under
// Wayland or when the server refused. Takes the shared connection's lock.
bool warp_pointer(std::int32_t x, std::int32_t y);

// XFIXES cursor image, straightened and trimmed to its visible part.
std::optional<PointerPicture> pointer_picture(X11Conn& x);
// The conversion of one premultiplied ARGB cursor image (pure).
std::optional<PointerPicture> cursor_to_picture(const std::uint32_t* argb, std::uint16_t width, std::uint16_t height,
                                                std::uint16_t xhot, std::uint16_t yhot, std::int32_t x, std::int32_t y);

// [SECTION] Screen grab and pixel conversion --------------------------------

Result<ShmSegment> create_shm_segment(xcb_connection_t* c, std::uint64_t size);
void detach_shm_segment(xcb_connection_t* c, std::uint32_t shmseg);

// How the server lays out one ZPixmap image of the root.
struct PixelFormat {
    std::uint8_t depth = 24;
    std::uint8_t bits_per_pixel = 32;
    std::uint8_t scanline_pad = 32;
    bool msb_first = false;  // image byte order
    std::uint32_t red_mask = 0xff0000, green_mask = 0xff00, blue_mask = 0xff;
};
// The root's format from the connection set-up and the root visual.
PixelFormat root_pixel_format(const xcb_setup_t* setup, const xcb_screen_t* screen, std::uint8_t depth);
// Bytes of one row of `width` pixels.
std::uint64_t row_stride(std::uint32_t width, const PixelFormat& f);
// Whether cut_monitors can convert this format (16, 24 or 32 bits a pixel,
// contiguous non-empty colour masks).
bool convertible(const PixelFormat& f);

// Cuts one straight-RGBA picture per monitor out of a root image of W x H;
// black where a monitor reaches outside the image or the data ends early.
// Error capture.no_screen_access for a format it does not convert.
Result<std::vector<MonitorImage>> cut_monitors(const std::uint8_t* data, std::size_t size, std::uint32_t root_w,
                                               std::uint32_t root_h, const PixelFormat& f,
                                               const std::vector<geom::MonitorInfo>& monitors);

// The grab of every monitor on the back-end's connection: MIT-SHM when a
// segment is at hand, else GetImage.
Result<std::vector<MonitorImage>> grab_monitors(X11Conn& x, const std::vector<geom::MonitorInfo>& monitors);

}  // namespace x11
