// The screen grab: the whole root in one image request (MIT-SHM through a
// segment the server creates and passes as a descriptor, else GetImage), cut
// into one straight-RGBA picture per monitor.
//
// The shared-memory path reads the segment in bands of rows small enough to
// stay in cache and converts each band straight into the pictures, on a few
// threads: a positional read of the segment costs several times a plain
// memory copy, and one 33 MB copy followed by a 33 MB conversion pass was
// most of a 4K grab.
//
// [SECTION] Pixel conversion
// [SECTION] Shared-memory segments
// [SECTION] Pictures cut per monitor
// [SECTION] Reading the segment in bands
// [SECTION] The picture store
// [SECTION] Segments, formats and cuts
// [SECTION] Warming and spare memory
// [SECTION] The grab

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#include <xcb/shm.h>

#include "core/threads.h"
#include "platform/x11/x11.h"
#include "render/fresh_pixels.h"

namespace x11 {

namespace {

// [SECTION] Pixel conversion --------------------------------------------------

constexpr std::uint64_t kFourGiB = std::uint64_t(1) << 32;

bool shm_present(xcb_connection_t* c) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
    return ext && ext->present;
}

// One colour channel: where its bits sit and how to widen them to 8.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    static std::optional<Channel> of(std::uint32_t mask) {
        if (mask == 0) return std::nullopt;
        Channel ch{mask, std::countr_zero(mask), std::popcount(mask)};
        if ((mask >> ch.shift) != (ch.bits == 32 ? 0xffffffffu : ((1u << ch.bits) - 1))) return std::nullopt;  // holes
        return ch;
    }
    std::uint8_t get(std::uint32_t p) const {
        std::uint32_t v = (p & mask) >> shift;
        if (bits >= 8) return std::uint8_t(v >> (bits - 8));
        // Repeat the bits so that full scale stays full scale (5 bits 31 -> 255).
        std::uint32_t r = 0;
        int filled = 0;
        while (filled < 8) {
            r = (r << bits) | v;
            filled += bits;
        }
        return std::uint8_t(r >> (filled - 8));
    }
};

std::uint32_t read_pixel(const std::uint8_t* s, int bytes, bool msb) {
    std::uint32_t p = 0;
    if (msb) {
        for (int i = 0; i < bytes; ++i) p = (p << 8) | s[i];
    } else {
        for (int i = bytes - 1; i >= 0; --i) p = (p << 8) | s[i];
    }
    return p;
}

void fill_black(std::uint8_t* dst, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i) {
        dst[i * 4 + 0] = 0;
        dst[i * 4 + 1] = 0;
        dst[i * 4 + 2] = 0;
        dst[i * 4 + 3] = 255;
    }
}

// The usual layout, 32 bits a pixel, LSB first, masks ff0000/ff00/ff: one
// 32-bit shuffle per pixel, four pixels at a time in vector registers (the
// scalar loop is not vectorised at -O2 and took about five times as long).
void convert_bgrx(const std::uint8_t* src, std::uint8_t* dst, std::size_t n, bool keep_alpha) {
    using V = std::uint32_t __attribute__((vector_size(16)));
    const std::uint32_t fill = keep_alpha ? 0u : 0xff000000u;
    const auto shuffle = [fill](auto p) {
        return fill | (p & 0xff00ff00u) | ((p & 0xffu) << 16) | ((p >> 16) & 0xffu);
    };
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 4 <= n; i += 4) {
            V p;
            std::memcpy(&p, src + i * 4, sizeof p);
            const V out = shuffle(p);
            std::memcpy(dst + i * 4, &out, sizeof out);
        }
    }
    for (; i < n; ++i) {
        std::uint32_t p;
        std::memcpy(&p, src + i * 4, 4);
        if constexpr (std::endian::native == std::endian::big) p = __builtin_bswap32(p);
        std::uint32_t out = shuffle(p);
        if constexpr (std::endian::native == std::endian::big) out = __builtin_bswap32(out);
        std::memcpy(dst + i * 4, &out, 4);
    }
}

struct Converter {
    PixelFormat f;
    Channel r, g, b;
    std::optional<Channel> a;
    int bytes = 4;
    bool fast = false;

    void row(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) const {
        if (fast) return convert_bgrx(src, dst, n, a.has_value());
        for (std::size_t i = 0; i < n; ++i, src += bytes, dst += 4) {
            std::uint32_t p = read_pixel(src, bytes, f.msb_first);
            dst[0] = r.get(p);
            dst[1] = g.get(p);
            dst[2] = b.get(p);
            dst[3] = a ? a->get(p) : 255;
        }
    }
};

std::optional<Converter> make_converter(const PixelFormat& f) {
    if (f.bits_per_pixel != 16 && f.bits_per_pixel != 24 && f.bits_per_pixel != 32) return std::nullopt;
    auto r = Channel::of(f.red_mask), g = Channel::of(f.green_mask), b = Channel::of(f.blue_mask);
    if (!r || !g || !b) return std::nullopt;
    const std::uint64_t pixel_bits = f.bits_per_pixel == 32 ? 0xffffffffull : ((1ull << f.bits_per_pixel) - 1);
    const std::uint32_t rgb = f.red_mask | f.green_mask | f.blue_mask;
    if ((f.red_mask & f.green_mask) || (f.red_mask & f.blue_mask) || (f.green_mask & f.blue_mask)) return std::nullopt;
    if (rgb & ~pixel_bits) return std::nullopt;
    Converter cv{f, *r, *g, *b, std::nullopt, f.bits_per_pixel / 8, false};
    // Only a 32-deep visual carries alpha: the bits no colour uses.
    if (f.depth == 32 && f.bits_per_pixel == 32) cv.a = Channel::of(~rgb);
    cv.fast = f.bits_per_pixel == 32 && !f.msb_first && f.red_mask == 0xff0000 && f.green_mask == 0xff00 &&
              f.blue_mask == 0xff && (!cv.a || cv.a->mask == 0xff000000u);
    return cv;
}

// [SECTION] Shared-memory segments --------------------------------------------

void close_segment(xcb_connection_t* c, ShmSegment& s) {
    detach_shm_segment(c, s.shmseg);
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
}

// [SECTION] Pictures cut per monitor ------------------------------------------

// A picture of w x h: reused storage from the store when it has some (its
// old contents are overwritten, as every pixel of a grab picture is
// written), else fresh storage.
Image grab_picture(std::uint32_t w, std::uint32_t h, PictureStore* store) {
    const std::size_t bytes = std::size_t(w) * h * 4;
    Image pic;
    pic.width = w;
    pic.height = h;
    if (store) pic.pixels = store->take(bytes);
    if (pic.pixels.size() != bytes) pic.pixels = render::fresh_pixels(bytes);
    return pic;
}

// One monitor's picture and the part of the root it shows.
struct Cut {
    Image pic;
    std::int64_t x = 0, y = 0;                            // the monitor's origin
    std::int64_t left = 0, top = 0, right = 0, bottom = 0;  // visible part, root coordinates
};

// The pictures of a grab, black where a monitor reaches outside the root.
std::vector<Cut> blank_cuts(std::uint32_t root_w, std::uint32_t root_h, const std::vector<geom::MonitorInfo>& monitors,
                            PictureStore* store) {
    std::vector<Cut> cuts;
    cuts.reserve(monitors.size());
    for (const geom::MonitorInfo& m : monitors) {
        const std::uint32_t w = std::uint32_t(std::max(m.width, 1)), h = std::uint32_t(std::max(m.height, 1));
        Cut cut{grab_picture(w, h, store), m.x, m.y};
        cut.left = std::max<std::int64_t>(m.x, 0);
        cut.top = std::max<std::int64_t>(m.y, 0);
        cut.right = std::min<std::int64_t>(std::int64_t(m.x) + m.width, root_w);
        cut.bottom = std::min<std::int64_t>(std::int64_t(m.y) + m.height, root_h);
        const bool whole = cut.left == m.x && cut.top == m.y && cut.right == cut.x + w && cut.bottom == cut.y + h;
        if (!whole) fill_black(cut.pic.pixels.data(), std::size_t(w) * h);
        cuts.push_back(std::move(cut));
    }
    return cuts;
}

// Converts the root rows [first, first + rows), whose bytes start at `data`
// (`size` of them), into every picture that shows them. A row whose bytes
// the data lacks goes black. Bands of distinct rows may run concurrently.
void convert_band(const Converter& cv, std::vector<Cut>& cuts, std::uint64_t stride, const std::uint8_t* data,
                  std::size_t size, std::int64_t first, std::int64_t rows) {
    for (Cut& cut : cuts) {
        if (cut.right <= cut.left) continue;
        const std::int64_t from = std::max(cut.top, first), to = std::min(cut.bottom, first + rows);
        const std::size_t n = std::size_t(cut.right - cut.left);
        const std::uint64_t len = std::uint64_t(n) * cv.bytes;
        for (std::int64_t y = from; y < to; ++y) {
            const std::uint64_t start = std::uint64_t(y - first) * stride + std::uint64_t(cut.left) * cv.bytes;
            std::uint8_t* dst = cut.pic.row(std::uint32_t(y - cut.y)) + std::size_t(cut.left - cut.x) * 4;
            if (start + len > size) {
                fill_black(dst, n);
                continue;
            }
            cv.row(data + start, dst, n);
        }
    }
}

// Shares the pictures; with a store, each one's storage goes back to it when
// its last holder lets go.
std::vector<MonitorImage> share_cuts(std::vector<Cut>& cuts, const std::shared_ptr<PictureStore>& store) {
    std::vector<MonitorImage> out;
    out.reserve(cuts.size());
    for (Cut& cut : cuts) {
        if (!store) {
            out.push_back(share(std::move(cut.pic)));
            continue;
        }
        out.emplace_back(new Image(std::move(cut.pic)), [back = std::weak_ptr<PictureStore>(store)](const Image* img) {
            std::unique_ptr<Image> own(const_cast<Image*>(img));  // made non-const above
            if (auto s = back.lock()) s->give(std::move(own->pixels));
        });
    }
    return out;
}

// Reads exactly `n` bytes at `offset`; false on an error or the end of the file.
// [SECTION] Reading the segment in bands --------------------------------------

bool pread_exact(int fd, std::uint8_t* dst, std::size_t n, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(fd, dst + done, n - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += std::size_t(got);
    }
    return true;
}

// Threads reading the segment: at most 4, no more than the CPUs we may run
// on, and one per 4 MB of image so that small screens stay on one thread.
int reader_count(std::size_t image_bytes) {
    const int cpus = int(core::worker_count());
    const std::size_t by_size = image_bytes / (std::size_t(4) << 20) + 1;
    return int(std::clamp<std::size_t>(std::min<std::size_t>(by_size, std::size_t(std::max(cpus, 1))), 1, 4));
}

// The readers of one shared-memory grab. The helper threads start while the
// server fills the segment and wait for go(); each reader (the capture thread
// too) then takes bands of rows in turn, reads each into its own slice of the
// segment's buffer and converts it. Destruction releases and joins them.
// How the segment is read: rows a band (a band stays in a core's cache from
// its read to its conversion), bands, and bytes of the buffer each reader uses.
struct BandLayout {
    std::uint32_t rows = 1, bands = 0;
    std::size_t slice = 0;
};

BandLayout band_layout(std::uint64_t stride, std::uint32_t height) {
    constexpr std::uint64_t kBandBytes = 256 * 1024;
    BandLayout b;
    b.rows = std::uint32_t(
        std::clamp<std::uint64_t>(kBandBytes / std::max<std::uint64_t>(stride, 1), 1, std::max<std::uint32_t>(height, 1)));
    b.bands = (height + b.rows - 1) / b.rows;
    b.slice = std::size_t(b.rows * stride);
    return b;
}

// Readers a grab of that size runs, the capture thread's included.
int readers_for(std::uint64_t stride, std::uint32_t height) {
    const int count = reader_count(std::size_t(stride * height));
    return std::clamp<int>(count, 1, int(std::max<std::uint32_t>(band_layout(stride, height).bands, 1)));
}

class BandReaders {
public:
    BandReaders(const ShmSegment& seg, const Converter& cv, std::uint64_t stride, std::uint32_t height)
        : m_seg(seg), m_cv(cv), m_stride(stride), m_height(height) {
        const BandLayout layout = band_layout(stride, height);
        m_band_rows = layout.rows;
        m_bands = layout.bands;
        m_slice = layout.slice;
        const int count = readers_for(stride, height);
        m_threads.reserve(std::size_t(count));
        for (int i = 1; i < count; ++i) {
            // Joined by go() or the destructor.
            auto t = core::start_thread(core::ThreadRole::Grab, [this, i] { run(i); });
            if (!t) break;  // fewer readers; the capture thread still reads everything
            m_threads.push_back(std::move(*t));
        }
    }
    ~BandReaders() {
        if (m_state.load() == kWaiting) release(kAbort);
        for (std::thread& t : m_threads) t.join();
    }
    BandReaders(const BandReaders&) = delete;
    BandReaders& operator=(const BandReaders&) = delete;

    // Slices of the buffer the readers need; grow the segment's buffer to it before go().
    std::size_t buffer_bytes() const { return m_slice * (m_threads.size() + 1); }

    // Reads and converts every band into `cuts`; false when a read failed.
    bool go(std::uint8_t* buffer, std::vector<Cut>& cuts) {
        m_buffer = buffer;
        m_cuts = &cuts;
        release(kGo);
        run(0);
        for (std::thread& t : m_threads) t.join();
        m_threads.clear();
        return !m_failed.load();
    }

private:
    enum State : int { kWaiting = 0, kGo = 1, kAbort = 2 };

    void release(State s) {
        m_state.store(s);
        m_state.notify_all();
    }

    void run(int slot) {
        m_state.wait(kWaiting);
        if (m_state.load() != kGo) return;
        std::uint8_t* buf = m_buffer + m_slice * std::size_t(slot);
        for (;;) {
            if (m_failed.load(std::memory_order_relaxed)) return;
            const std::uint32_t band = m_next.fetch_add(1, std::memory_order_relaxed);
            if (band >= m_bands) return;
            const std::uint32_t first = band * m_band_rows, rows = std::min(m_band_rows, m_height - first);
            const std::size_t n = std::size_t(rows * m_stride);
            if (!pread_exact(m_seg.fd, buf, n, first * m_stride)) {
                m_failed.store(true);
                return;
            }
            convert_band(m_cv, *m_cuts, m_stride, buf, n, first, rows);
        }
    }

    const ShmSegment& m_seg;
    const Converter& m_cv;
    const std::uint64_t m_stride;
    const std::uint32_t m_height;
    std::uint32_t m_band_rows = 1, m_bands = 0;
    std::size_t m_slice = 0;
    std::uint8_t* m_buffer = nullptr;
    std::vector<Cut>* m_cuts = nullptr;
    std::vector<std::thread> m_threads;
    std::atomic<int> m_state{kWaiting};
    std::atomic<std::uint32_t> m_next{0};
    std::atomic<bool> m_failed{false};
};

// The MIT-SHM request, then the banded read of the segment into `cuts`. The
// reader threads start and the pictures are allocated while the server fills
// the segment. False on any failure: the caller falls back to GetImage,
// keeping the pictures.
bool shm_grab(X11Conn& x, std::uint16_t w, std::uint16_t h, std::uint64_t stride, const Converter& cv,
              const std::vector<geom::MonitorInfo>& monitors, std::vector<Cut>& cuts) {
    xcb_connection_t* c = x.conn();
    if (!shm_present(c)) return false;
    ShmSegment& seg = *x.shm;
    auto cookie = xcb_shm_get_image(c, x.root(), 0, 0, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg.shmseg, 0);
    xcb_flush(c);
    BandReaders readers(seg, cv, stride, h);
    cuts = blank_cuts(w, h, monitors, x.pictures.get());
    if (seg.buffer.size() < readers.buffer_bytes()) seg.buffer.resize(readers.buffer_bytes());
    xcb_generic_error_t* err = nullptr;
    auto* reply = xcb_shm_get_image_reply(c, cookie, &err);
    std::free(err);
    if (!reply) return false;
    std::free(reply);
    return readers.go(seg.buffer.data(), cuts);
}

}  // namespace

// [SECTION] The picture store -------------------------------------------------

std::vector<std::uint8_t> PictureStore::take(std::size_t bytes) {
    std::vector<std::uint8_t> out;
    std::lock_guard lock(m_mutex);
    auto best = m_spare.end();
    for (auto it = m_spare.begin(); it != m_spare.end(); ++it)
        if (it->capacity() >= bytes && (best == m_spare.end() || it->capacity() < best->capacity())) best = it;
    if (best == m_spare.end()) return out;
    out = std::move(*best);
    m_spare.erase(best);
    out.resize(bytes);  // within the capacity: no allocation; a longer one keeps its bytes
    return out;
}

void PictureStore::give(std::vector<std::uint8_t> pixels) {
    std::lock_guard lock(m_mutex);
    std::size_t kept = pixels.capacity();
    for (const auto& s : m_spare) kept += s.capacity();
    // Over the limit, or no room without allocating under the lock: the
    // storage is freed as the argument goes, after the lock.
    if (kept > m_limit || m_spare.size() == m_spare.capacity()) return;
    m_spare.push_back(std::move(pixels));
}

void PictureStore::set_limit(std::size_t bytes) {
    std::vector<std::vector<std::uint8_t>> dropped;
    std::lock_guard lock(m_mutex);
    m_limit = bytes;
    if (m_spare.capacity() < 8) m_spare.reserve(8);
    std::size_t kept = 0;
    for (auto it = m_spare.begin(); it != m_spare.end();) {
        if (kept + it->capacity() > m_limit) {
            dropped.push_back(std::move(*it));
            it = m_spare.erase(it);
        } else {
            kept += (it++)->capacity();
        }
    }
}

// [SECTION] Segments, formats and cuts -------------------------------------

Result<ShmSegment> create_shm_segment(xcb_connection_t* c, std::uint64_t size) {
    std::uint32_t id = xcb_generate_id(c);
    if (id == std::uint32_t(-1)) return x11_error(c, nullptr);
    if (size >= kFourGiB) return make_error("capture.x11.shm_too_large");
    if (!shm_present(c)) return make_error("", "MIT-SHM extension missing");
    xcb_generic_error_t* err = nullptr;
    auto* reply = xcb_shm_create_segment_reply(c, xcb_shm_create_segment(c, id, std::uint32_t(size), 0), &err);
    if (!reply) {
        Error e = x11_error(c, err);
        std::free(err);
        return e;
    }
    int* fds = xcb_shm_create_segment_reply_fds(c, reply);
    const bool got = reply->nfd > 0;
    int fd = got ? fds[0] : -1;
    for (int i = got ? 1 : 0; i < reply->nfd; ++i) ::close(fds[i]);
    std::free(reply);
    if (!got) return make_error("capture.x11.shm_no_fd");
    ShmSegment s;
    s.size = size;
    s.fd = fd;
    s.shmseg = id;
    return s;
}

void detach_shm_segment(xcb_connection_t* c, std::uint32_t shmseg) {
    if (!shm_present(c)) return;
    xcb_shm_detach(c, shmseg);  // errors come back as events nobody reads
    xcb_flush(c);
}

PixelFormat root_pixel_format(const xcb_setup_t* setup, const xcb_screen_t* screen, std::uint8_t depth) {
    PixelFormat f;
    f.depth = depth;
    f.msb_first = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    f.bits_per_pixel = 32;
    f.scanline_pad = 32;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth != depth) continue;
        f.bits_per_pixel = std::max<std::uint8_t>(it.data->bits_per_pixel, 8);
        f.scanline_pad = std::max<std::uint8_t>(it.data->scanline_pad, 8);
        break;
    }
    f.red_mask = f.green_mask = f.blue_mask = 0;
    for (auto di = xcb_screen_allowed_depths_iterator(screen); di.rem; xcb_depth_next(&di)) {
        for (auto vi = xcb_depth_visuals_iterator(di.data); vi.rem; xcb_visualtype_next(&vi)) {
            if (vi.data->visual_id != screen->root_visual) continue;
            f.red_mask = vi.data->red_mask;
            f.green_mask = vi.data->green_mask;
            f.blue_mask = vi.data->blue_mask;
        }
    }
    return f;
}

std::uint64_t row_stride(std::uint32_t width, const PixelFormat& f) {
    const std::uint64_t bits = std::uint64_t(width) * f.bits_per_pixel;
    return (bits + f.scanline_pad - 1) / f.scanline_pad * f.scanline_pad / 8;
}

bool convertible(const PixelFormat& f) { return make_converter(f).has_value(); }

Result<std::vector<MonitorImage>> cut_monitors(const std::uint8_t* data, std::size_t size, std::uint32_t root_w,
                                               std::uint32_t root_h, const PixelFormat& f,
                                               const std::vector<geom::MonitorInfo>& monitors) {
    auto cv = make_converter(f);
    if (!cv) return make_error("capture.no_screen_access");
    std::vector<Cut> cuts = blank_cuts(root_w, root_h, monitors, nullptr);
    convert_band(*cv, cuts, row_stride(root_w, f), data, size, 0, root_h);
    return share_cuts(cuts, nullptr);
}

// [SECTION] Warming and spare memory ------------------------------------------

void warm_segment(X11Conn& x) {
    xcb_connection_t* c = x.conn();
    if (!x.shm || !shm_present(c)) return;
    auto geo = root_geometry(c, x.root());
    if (!geo) return;
    const PixelFormat f = root_pixel_format(xcb_get_setup(c), x.screen(), geo->depth);
    if (row_stride(geo->width, f) * geo->height > x.shm->size) return;  // the first grab grows it
    xcb_generic_error_t* err = nullptr;
    auto* reply = xcb_shm_get_image_reply(
        c, xcb_shm_get_image(c, x.root(), 0, 0, geo->width, geo->height, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, x.shm->shmseg, 0),
        &err);
    std::free(err);
    std::free(reply);
}

namespace {

// Pictures of at least this size are kept for the next grab.
constexpr std::size_t kKeptPictureMin = std::size_t(16) << 20;

// The band buffer a grab of the root reads into is kept, written once, and
// so is one picture of the root's size when that is large (4K and up): on a
// virtual machine whose host takes freed memory back, even a fresh picture
// on huge pages costs 40–100 ms of a loaded machine's time (33 MB at 4K),
// which is most of the first cover's. A smaller one costs a few
// milliseconds and goes with the rest, as every other picture's storage.
void keep_storage_of_one_grab(X11Conn& x) {
    xcb_connection_t* c = x.conn();
    auto geo = root_geometry(c, x.root());
    if (!geo) return;
    const std::size_t picture_bytes = std::size_t(geo->width) * geo->height * 4;
    const bool keep_picture = picture_bytes >= kKeptPictureMin;
    x.pictures->set_limit(keep_picture ? picture_bytes : 0);
    if (keep_picture) {
        std::vector<std::uint8_t> kept = x.pictures->take(picture_bytes);
        x.pictures->give(kept.size() == picture_bytes ? std::move(kept) : render::fresh_pixels(picture_bytes));
    }
    if (!x.shm) return;
    const PixelFormat f = root_pixel_format(xcb_get_setup(c), x.screen(), geo->depth);
    const std::uint64_t stride = row_stride(geo->width, f);
    const std::size_t band_bytes = band_layout(stride, geo->height).slice * std::size_t(readers_for(stride, geo->height));
    if (x.shm->buffer.size() != band_bytes) std::vector<std::uint8_t>(band_bytes).swap(x.shm->buffer);
}

}  // namespace

void release_spare_memory(X11Conn& x) { keep_storage_of_one_grab(x); }

void warm_up(X11Conn& x) {
    warm_segment(x);
    keep_storage_of_one_grab(x);
}

// [SECTION] The grab ----------------------------------------------------------

Result<std::vector<MonitorImage>> grab_monitors(X11Conn& x, const std::vector<geom::MonitorInfo>& monitors) {
    xcb_connection_t* c = x.conn();
    auto geo = root_geometry(c, x.root());
    if (!geo) return geo.error();
    const std::uint16_t W = geo->width, H = geo->height;
    const PixelFormat f = root_pixel_format(xcb_get_setup(c), x.screen(), geo->depth);
    const auto cv = make_converter(f);
    if (!cv) return make_error("capture.no_screen_access", "pixel format not supported");
    const std::uint64_t stride = row_stride(W, f), size = stride * H;

    if (x.shm && x.shm->size < size) {
        auto grown = create_shm_segment(c, size);
        close_segment(c, *x.shm);
        x.shm.reset();
        if (grown) x.shm = std::move(grown.value());
    }
    std::vector<Cut> cuts;
    std::size_t picture_bytes = 0;
    for (const geom::MonitorInfo& m : monitors) picture_bytes += std::size_t(std::max(m.width, 1)) * std::max(m.height, 1) * 4;
    x.pictures->set_limit(picture_bytes);
    if (x.shm && shm_grab(x, W, H, stride, *cv, monitors, cuts)) return share_cuts(cuts, x.pictures);

    xcb_generic_error_t* err = nullptr;
    auto* reply = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x.root(), 0, 0, W, H, ~0u), &err);
    if (!reply) {
        Error e = x11_error(c, err);
        std::free(err);
        return e;
    }
    if (cuts.size() != monitors.size()) cuts = blank_cuts(W, H, monitors, x.pictures.get());
    // Every visible row is written again, so a half-done shared-memory read leaves nothing behind.
    convert_band(*cv, cuts, stride, xcb_get_image_data(reply), std::size_t(xcb_get_image_data_length(reply)), 0, H);
    std::free(reply);
    return share_cuts(cuts, x.pictures);
}

}  // namespace x11
