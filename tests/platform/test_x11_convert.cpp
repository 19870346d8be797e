// The X11 back-end's pure parts: pixel conversion of every pixmap layout,
// monitor cutting, the store of released grab pictures, the pointer picture, window rectangles, text decoding and
// the session test.

#include <gtest/gtest.h>

#include <cstring>

#include "i18n/i18n.h"
#include "platform/platform.h"
#include "platform/x11/x11.h"

namespace {

// Feeds hand-made pixels, window properties and environment values to the X11 back-end's
// conversion functions and checks the exact results, without connecting to a server. The tests
// share no state: each builds its own input and can run alone or in any order. Pixel tests lay out
// raw bytes as a server would, pass them through cut_monitors and look at the RGBA images that
// come back. Refusals are tested as closely as successes, since bad formats, spoiled windows and
// invisible pointers must yield an error or nothing at all.
struct Rgb {
    std::uint8_t r, g, b;
};

// Packs one pixel the way the server stores it.
void put_pixel(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes, bool msb) {
    // The shift picks the byte to store next: 0x123456 in 3 bytes becomes 56 34 12 with the low
    // byte first and 12 34 56 with msb. Bits above the given byte count are dropped.
    for (int i = 0; i < bytes; ++i) {
        int shift = msb ? (bytes - 1 - i) * 8 : i * 8;
        out.push_back(std::uint8_t(value >> shift));
    }
}

// values[i] must convert to expected[i], so both lists have the same length. Values are plain
// integers, not bytes, which lets the LSB and MSB cases of a layout share them.
struct FormatCase {
    const char* name;
    x11::PixelFormat format;
    std::vector<std::uint32_t> values;  // raw pixel values
    std::vector<std::array<std::uint8_t, 4>> expected;
};

TEST(X11Convert, EveryLayoutGivesStraightRgba) {
    const x11::PixelFormat f565{16, 16, 32, false, 0xf800, 0x07e0, 0x001f};
    const x11::PixelFormat f24{24, 24, 32, false, 0xff0000, 0xff00, 0xff};
    const x11::PixelFormat f32{24, 32, 32, false, 0xff0000, 0xff00, 0xff};
    const x11::PixelFormat f32a{32, 32, 32, false, 0xff0000, 0xff00, 0xff};
    // With these masks 0x563412 reads as red 0x12, green 0x34, blue 0x56, the same colour 0x123456
    // gives in the other layouts.
    const x11::PixelFormat rgb32{24, 32, 32, false, 0xff, 0xff00, 0xff0000};  // red in the low byte
    // Takes the format by value, so the LSB original stays as it is for its own case.
    auto msb = [](x11::PixelFormat f) { f.msb_first = true; return f; };
    // 565: red 0x10 -> 0x84, green 0x20 -> 0x82, blue 0x1f -> 0xff (bits repeated).
    const std::vector<std::uint32_t> v565 = {0x8000 | 0x0400 | 0x001f, 0xffff, 0x0000};
    const std::vector<std::array<std::uint8_t, 4>> e565 = {{0x84, 0x82, 0xff, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}};
    const std::vector<std::uint32_t> v24 = {0x123456, 0xff0080};
    const std::vector<std::array<std::uint8_t, 4>> e24 = {{0x12, 0x34, 0x56, 255}, {0xff, 0x00, 0x80, 255}};
    // Only depth 32 carries alpha. The second value is fully transparent yet must keep its red of
    // 0xff.
    const std::vector<std::uint32_t> v32a = {0x80123456, 0x00ff0000};
    const std::vector<std::array<std::uint8_t, 4>> e32a = {{0x12, 0x34, 0x56, 0x80}, {0xff, 0, 0, 0}};
    const std::vector<FormatCase> cases = {
        {"16 LSB", f565, v565, e565},
        {"16 MSB", msb(f565), v565, e565},
        {"24 LSB", f24, v24, e24},
        {"24 MSB", msb(f24), v24, e24},
        {"32 depth 24 LSB", f32, {0xab123456, 0x00ff0080}, e24},  // the fourth byte is ignored
        {"32 depth 24 MSB", msb(f32), {0xab123456, 0x00ff0080}, e24},
        {"32 depth 32 LSB", f32a, v32a, e32a},
        {"32 depth 32 MSB", msb(f32a), v32a, e32a},
        {"32 red low", rgb32, {0x563412, 0x8000ff}, e24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The storage size comes from bits_per_pixel, not depth: a depth 24 pixel may take 3 or 4
        // bytes.
        const int bytes = c.format.bits_per_pixel / 8;
        const std::uint32_t w = std::uint32_t(c.values.size());
        std::vector<std::uint8_t> data;
        for (auto v : c.values) put_pixel(data, v, bytes, c.format.msb_first);
        // Fills the row up to its padded length: three 16-bit pixels take 6 bytes and the stride
        // is 8. The 0xee filler would show up in the result if padding were read as pixels.
        data.resize(x11::row_stride(w, c.format), 0xee);
        auto out = x11::cut_monitors(data.data(), data.size(), w, 1, c.format, {{0, 0, std::int32_t(w), 1, 1.0f, true}});
        ASSERT_TRUE(out.ok());
        ASSERT_EQ(out->size(), 1u);
        const Image& img = *out.value()[0];
        for (std::uint32_t i = 0; i < w; ++i)
            EXPECT_EQ((std::array<std::uint8_t, 4>{img.pixels[i * 4], img.pixels[i * 4 + 1], img.pixels[i * 4 + 2],
                                                   img.pixels[i * 4 + 3]}),
                      c.expected[i])
                << "pixel " << i;
    }
}

TEST(X11Convert, UnknownFormatsAreRefused) {
    const std::vector<x11::PixelFormat> refused = {
        {8, 8, 32, false, 0, 0, 0},                    // palette
        {24, 32, 32, false, 0, 0, 0},                  // no masks
        {24, 32, 32, false, 0xff00ff, 0xff00, 0xff},   // overlapping
        {24, 32, 32, false, 0xf0f000, 0xff00, 0xff},   // holes in a mask
        {16, 16, 32, false, 0xff0000, 0xff00, 0xff},   // masks wider than the pixel
        {4, 4, 32, false, 0x8, 0x4, 0x2},              // 4 bits a pixel
    };
    // A 2 x 2 picture needs at most 16 bytes here, so 64 rule out short data as the cause of a
    // refusal.
    std::vector<std::uint8_t> data(64, 0);
    for (const auto& f : refused) {
        EXPECT_FALSE(x11::convertible(f));
        auto out = x11::cut_monitors(data.data(), data.size(), 2, 2, f, {{0, 0, 2, 2, 1.0f, true}});
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error().key, "capture.no_screen_access");
    }
}

// A row is rounded up to a whole number of pad units: 1366 pixels of 24 bits are 32784 bits, or
// 1024.5 units of 32, so 1025 units and 4100 bytes.
TEST(X11Convert, RowStrideFollowsBitsAndPad) {
    EXPECT_EQ(x11::row_stride(3200, {24, 32, 32}), 12800u);
    EXPECT_EQ(x11::row_stride(3200, {24, 32, 32}) * 1080, 13824000u);
    EXPECT_EQ(x11::row_stride(1366, {24, 24, 32}), 4100u);
    EXPECT_EQ(x11::row_stride(3, {16, 16, 32}), 8u);
}

TEST(X11Convert, MonitorsOutsideTheRootOrShortDataGoBlack) {
    const x11::PixelFormat f{24, 32, 32, false, 0xff0000, 0xff00, 0xff};
    // Root 20 x 4 of one colour; the image data holds only 3 rows.
    const std::uint32_t W = 20, H = 4;
    std::vector<std::uint8_t> data;
    for (std::uint32_t i = 0; i < W * 3; ++i) put_pixel(data, 0x00102030, 4, false);
    // Missing data and monitors off the root are not errors; the call succeeds and still returns
    // one picture per monitor, in order. The first monitor starts at -5, so its column 5 shows
    // root column 0.
    auto out = x11::cut_monitors(data.data(), data.size(), W, H, f,
                                 {{-5, 0, 20, 4, 1.0f, true}, {30, 0, 3, 3, 1.0f, false}, {0, 0, 0, 0, 1.0f, false}});
    ASSERT_TRUE(out.ok());
    ASSERT_EQ(out->size(), 3u);
    const Image& a = *out.value()[0];
    ASSERT_EQ(a.width, 20u);
    auto px = [](const Image& img, std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = img.row(y) + x * 4;
        return std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]};
    };
    const std::array<std::uint8_t, 4> black{0, 0, 0, 255}, colour{0x10, 0x20, 0x30, 255};
    EXPECT_EQ(px(a, 4, 0), black);    // left of the root
    EXPECT_EQ(px(a, 5, 0), colour);
    EXPECT_EQ(px(a, 19, 2), colour);
    EXPECT_EQ(px(a, 10, 3), black);   // the row the data lacks
    const Image& b = *out.value()[1];  // wholly outside
    EXPECT_EQ(px(b, 1, 1), black);
    const Image& c = *out.value()[2];  // empty monitor: one pixel
    EXPECT_EQ(c.width, 1u);
    EXPECT_EQ(c.height, 1u);
}

TEST(X11PictureStore, KeepsNoMoreThanTheLimitAndHandsBackTheBestFit) {
    x11::PictureStore store;
    store.set_limit(1000);
    auto storage = [](std::size_t n) { return std::vector<std::uint8_t>(n, 7); };
    store.give(storage(600));
    store.give(storage(300));
    // 600 + 300 + 200 would make 1100 against a limit of 1000.
    store.give(storage(200));  // over the limit: freed, not kept
    EXPECT_TRUE(store.take(700).empty());
    std::vector<std::uint8_t> a = store.take(250);  // the smallest that fits
    EXPECT_EQ(a.size(), 250u);
    EXPECT_EQ(a.capacity(), 300u);
    // Getting the 600 block for a request of 100 proves that the 200 one was not kept.
    std::vector<std::uint8_t> b = store.take(100);
    EXPECT_EQ(b.capacity(), 600u);
    EXPECT_TRUE(store.take(1).empty());
    // Moving hands back the storage itself with its capacity of 300, though the vector holds 250
    // bytes. A copy could come back too small for the take(300) below.
    store.give(std::move(a));
    store.give(std::move(b));
    store.set_limit(400);  // a smaller latest grab drops what no longer fits
    EXPECT_EQ(store.take(300).capacity(), 300u);
    EXPECT_TRUE(store.take(1).empty());
}

TEST(X11Pointer, PictureIsStraightenedAndTrimmed) {
    std::vector<std::uint32_t> px(32 * 32, 0);
    for (int y = 2; y < 21; ++y)
        for (int x = 4; x < 16; ++x) px[y * 32 + x] = 0xff000000u;
    // Overwrites the block's top left corner, which becomes pixel 0 after trimming. Straight red
    // is 64 * 255 / 128 = 127.5, rounded to 128.
    px[2 * 32 + 4] = (128u << 24) | (64u << 16);  // alpha 128, premultiplied red 64
    // The visible block spans columns 4 to 15 and rows 2 to 20, hence 12 x 19. Trimming moves the
    // hotspot from (4, 2) to (0, 0), while the pointer position stays at (300, 200).
    auto p = x11::cursor_to_picture(px.data(), 32, 32, 4, 2, 300, 200);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->picture.width, 12u);
    EXPECT_EQ(p->picture.height, 19u);
    EXPECT_EQ(p->hotspot_x, 0);
    EXPECT_EQ(p->hotspot_y, 0);
    EXPECT_EQ(p->x, 300);
    EXPECT_EQ(p->y, 200);
    EXPECT_EQ(p->picture.pixels[0], 128);
    EXPECT_EQ(p->picture.pixels[3], 128);

    // Alpha 0 everywhere: the white colour bits do not make a pixel visible, so nothing is left
    // after trimming.
    std::vector<std::uint32_t> clear(16, 0x00ffffff);
    EXPECT_FALSE(x11::cursor_to_picture(clear.data(), 4, 4, 0, 0, 0, 0));
    EXPECT_FALSE(x11::cursor_to_picture(clear.data(), 0, 4, 0, 0, 0, 0));
}

TEST(X11Windows, ListedRectangleAndRefusals) {
    x11::X11WindowInfo full;
    full.title = "Editor";
    full.size = std::pair<std::uint16_t, std::uint16_t>(800, 600);
    full.position = std::pair<std::int16_t, std::int16_t>(100, 50);
    // The third extent is the top one. The outer rectangle starts at 100 - 2 and 50 - 30 and
    // measures 800 + 2 + 2 by 600 + 30 + 2.
    full.frame_extents = std::array<std::uint32_t, 4>{2, 2, 30, 2};
    full.pid = 77;
    auto w = x11::make_window_info(full, 9, 1234);
    ASSERT_TRUE(w);
    EXPECT_EQ((geom::Rect32{w->x, w->y, w->width, w->height}), (geom::Rect32{98, 20, 804, 632}));
    EXPECT_EQ(w->title, "Editor");

    struct Case {
        const char* name;
        void (*spoil)(x11::X11WindowInfo&);
    };
    const Case refused[] = {
        {"no title", [](x11::X11WindowInfo& i) { i.title.reset(); }},
        {"zero width", [](x11::X11WindowInfo& i) { i.size->first = 0; }},
        {"zero height", [](x11::X11WindowInfo& i) { i.size->second = 0; }},
        {"no position", [](x11::X11WindowInfo& i) { i.position.reset(); }},
        {"own window", [](x11::X11WindowInfo& i) { i.pid = 1234; }},
    };
    for (const auto& c : refused) {
        // A fresh copy for each case, so that exactly one thing is wrong with it.
        auto info = full;
        c.spoil(info);
        EXPECT_FALSE(x11::make_window_info(info, 9, 1234)) << c.name;
    }
}

TEST(X11Text, PropertiesDecode) {
    const std::uint8_t latin1[] = {'C', 'a', 'f', 0xe9, ' ', 0xff};
    // 0xe9 would start a three-byte sequence, but a space follows: only the bad byte is replaced
    // and the space survives.
    EXPECT_EQ(x11::utf8_lossy(latin1, sizeof latin1), "Caf\xEF\xBF\xBD \xEF\xBF\xBD");
    const std::string good = "Fen\xC3\xAAtre \xE2\x9C\x93";
    EXPECT_EQ(x11::utf8_lossy(reinterpret_cast<const std::uint8_t*>(good.data()), good.size()), good);
    // An overlong form of '/': it must not decode to a slash, and each of its two bytes gets its
    // own replacement character.
    const std::uint8_t overlong[] = {0xc0, 0xaf};
    EXPECT_EQ(x11::utf8_lossy(overlong, 2), "\xEF\xBF\xBD\xEF\xBF\xBD");

    const std::uint32_t vals[] = {7, 0xdeadbeef};
    std::uint8_t bytes[9];
    std::memcpy(bytes, vals, 8);
    // Only whole 4-byte values count: the ninth byte is ignored, and 3 bytes give an empty list.
    EXPECT_EQ(x11::u32_list(bytes, 9), (std::vector<std::uint32_t>{7, 0xdeadbeef}));
    EXPECT_TRUE(x11::u32_list(bytes, 3).empty());
}

TEST(Session, WaylandNeedsBothVariables) {
    struct Case {
        const char* display;
        const char* type;
        bool wayland;
    };
    // The type must match as a whole word, in upper or lower case. An empty display counts like an
    // unset one, and a byte that is not valid UTF-8 in either variable means no Wayland.
    const Case cases[] = {
        {"wayland-0", "wayland", true}, {"wayland-0", "WayLand", true}, {"wayland-0", "x11", false},
        {"", "wayland", false},         {nullptr, "wayland", false},   {"wayland-0", nullptr, false},
        {"wayland-0", "\xff", false},   {"\xc3", "wayland", false},    {"wayland-0", "waylandx", false},
    };
    // Unset variables are null, which must not be streamed as text, hence the substitute in the
    // message.
    for (const auto& c : cases)
        EXPECT_EQ(platform::is_wayland_session(c.display, c.type), c.wayland)
            << (c.display ? c.display : "(unset)") << " / " << (c.type ? c.type : "(unset)");
}

// Without a key the detail is shown unchanged. With a key only some text is required, so the test
// does not depend on its wording.
TEST(Session, FailureTextUsesKeyOrDetail) {
    EXPECT_EQ(i18n::failure_text(make_error("", "X11 error 3")), "X11 error 3");
    EXPECT_FALSE(i18n::failure_text(make_error("capture.x11.connect", "refused")).empty());
}

}  // namespace
