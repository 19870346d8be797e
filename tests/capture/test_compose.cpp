// Composing desktop rectangles from monitor pictures, and what each capture
// mode turns a Snapshot into.
#include <gtest/gtest.h>

#include "capture/compose.h"

namespace {

// A monitor picture whose every pixel encodes its monitor and position.
SharedImage pattern(std::uint32_t w, std::uint32_t h, std::uint8_t tag) {
    // Red holds the monitor's tag, green the column and blue the row, so a composed pixel tells
    // where it was copied from. Columns and rows are cut to a byte and would repeat from 256 on;
    // the pictures here stay below that.
    Image img(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.row(y) + x * 4;
            p[0] = tag, p[1] = std::uint8_t(x), p[2] = std::uint8_t(y), p[3] = 255;
        }
    return share(std::move(img));
}

// 1920×1080 at 0,0 and 1280×1024 at 1920,0, scaled down by 10 to stay small.
Snapshot two_monitors() {
    // Monitors and images are matched by index. The second monitor is 6 rows shorter than the
    // bounds, which leaves rows 102 to 107 under it on no monitor.
    Snapshot s;
    s.monitors = {{0, 0, 192, 108, 1, true}, {192, 0, 128, 102, 1, false}};
    s.images = {pattern(192, 108, 1), pattern(128, 102, 2)};
    s.bounds = {0, 0, 320, 108};
    s.pointer_x = 50, s.pointer_y = 50;
    return s;
}

std::array<std::uint8_t, 4> px(const Image& img, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = img.row(y) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

using P = std::array<std::uint8_t, 4>;
// Uncovered areas are expected to be opaque black, not transparent.
constexpr P kBlack{0, 0, 0, 255};

}  // namespace

TEST(Compose, AllScreensOfDifferentHeightsHasABlackStrip) {
    const Snapshot s = two_monitors();
    auto img = capture::compose_region(s, s.bounds, false);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 320u);
    EXPECT_EQ(img->height, 108u);
    EXPECT_EQ(px(*img, 10, 20), (P{1, 10, 20, 255}));
    // Desktop column 197 is column 5 of the second monitor, and row 101 is its last one.
    EXPECT_EQ(px(*img, 192 + 5, 101), (P{2, 5, 101, 255}));
    for (std::uint32_t y = 102; y < 108; ++y)
        for (std::uint32_t x = 192; x < 320; ++x) ASSERT_EQ(px(*img, x, y), kBlack) << x << "," << y;
}

TEST(Compose, RectangleAcrossTheBorderTakesBothPictures) {
    const Snapshot s = two_monitors();
    // The rectangle covers columns 180 to 209. Output column 11 is desktop column 191, the last of
    // the first monitor, and column 12 is column 0 of the second; output row 4 is desktop row 14.
    auto img = capture::compose_region(s, {180, 10, 30, 5}, false);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 30u);
    EXPECT_EQ(px(*img, 0, 0), (P{1, 180, 10, 255}));
    EXPECT_EQ(px(*img, 11, 4), (P{1, 191, 14, 255}));
    EXPECT_EQ(px(*img, 12, 4), (P{2, 0, 14, 255}));
}

TEST(Compose, ClippingMissingAndUncoveredAreas) {
    Snapshot s = two_monitors();
    EXPECT_FALSE(capture::compose_region(s, {400, 0, 10, 10}, false));   // misses bounds
    EXPECT_FALSE(capture::compose_region(s, {10, 10, 0, 10}, false));    // empty
    // Columns and rows -5 to -1 are cut off, leaving 5 × 5, so the result can be smaller than what
    // was asked for and starts at desktop (0, 0).
    auto part = capture::compose_region(s, {-5, -5, 10, 10}, false);     // clipped to bounds
    ASSERT_TRUE(part);
    EXPECT_EQ(part->width, 5u);
    EXPECT_EQ(px(*part, 0, 0), (P{1, 0, 0, 255}));
    // A picture smaller than its monitor leaves the rest black, not garbage.
    s.images[0] = pattern(100, 50, 1);
    // Output (9, 9) is desktop (99, 49), the last pixel of the 100 × 50 picture; one step right or
    // down is already outside it.
    auto img = capture::compose_region(s, {90, 40, 20, 20}, false);
    ASSERT_TRUE(img);
    EXPECT_EQ(px(*img, 9, 9), (P{1, 99, 49, 255}));
    EXPECT_EQ(px(*img, 10, 9), kBlack);
    EXPECT_EQ(px(*img, 9, 10), kBlack);
    // A missing picture altogether: black.
    s.images[0] = nullptr;
    EXPECT_EQ(px(*capture::compose_region(s, {0, 0, 4, 4}, false), 1, 1), kBlack);
}

TEST(Compose, PointerIsBlendedIn) {
    Snapshot s = two_monitors();
    PointerPicture pp;
    pp.picture = Image(2, 1);
    std::uint8_t* p = pp.picture.row(0);
    p[0] = 255, p[1] = 255, p[2] = 255, p[3] = 255;   // opaque white
    // Alpha 128 weighs this pixel by 128 and the desktop by 127. The division drops fractions, so
    // blue 3810 / 255 = 14.9 becomes 14.
    p[4] = 255, p[5] = 0, p[6] = 0, p[7] = 128;       // half red
    // The hot spot, not the corner, sits at (21, 30). The picture therefore starts at desktop (20,
    // 30), which is output (10, 10) for a rectangle starting at (10, 20).
    pp.hotspot_x = 1, pp.hotspot_y = 0, pp.x = 21, pp.y = 30;
    s.pointer_picture = pp;
    auto img = capture::compose_region(s, {10, 20, 20, 20}, true);
    ASSERT_TRUE(img);
    EXPECT_EQ(px(*img, 10, 10), (P{255, 255, 255, 255}));
    // over (1, 21, 30): (255·128 + 1·127) / 255 = 128, (21·127) / 255 = 10, (30·127) / 255 = 14
    EXPECT_EQ(px(*img, 11, 10), (P{128, 10, 14, 255}));
    // Without the flag the same pixel shows the desktop beneath, although the snapshot still
    // carries a pointer picture.
    EXPECT_EQ(px(*capture::compose_region(s, {10, 20, 20, 20}, false), 10, 10), (P{1, 20, 30, 255}));
}

TEST(CaptureResult, ModesTable) {
    Snapshot s = two_monitors();
    s.windows = {{"Editor", 7, 150, 50, 100, 100}};
    // Its right edge is at -20 + 60 = 40, so 40 columns remain once the part left of the desktop
    // is cut away.
    s.active_window = geom::WindowInfo{"Term", 9, -20, -20, 60, 40};  // partly off-screen
    PointerPicture pp;
    pp.picture = Image(1, 1, {9, 9, 9, 255});
    pp.x = 5, pp.y = 5;
    s.pointer_picture = pp;

    using capture::ImmediatePicture;
    using capture::OpenSession;
    using capture::ShowNotice;
    // Gives null when the result is of another kind, hence the assertions before each first use.
    // The pointer leads into the result passed in, so that result must be a named variable that
    // outlives it.
    auto picture = [](const capture::CaptureResult& r) { return std::get_if<ImmediatePicture>(&r); };

    auto active = capture::capture_result(s, CaptureMode::ActiveWindow, false, std::nullopt);
    ASSERT_TRUE(picture(active));
    EXPECT_EQ(picture(active)->image.width, 40u);  // clipped to bounds
    EXPECT_EQ(picture(active)->title, "Term");

    auto all = capture::capture_result(s, CaptureMode::AllScreens, true, std::nullopt);
    ASSERT_TRUE(picture(all));
    EXPECT_EQ(picture(all)->image.width, 320u);
    EXPECT_EQ(px(picture(all)->image, 5, 5), (P{9, 9, 9, 255}));  // capture_mouse on
    auto no_mouse = capture::capture_result(s, CaptureMode::AllScreens, false, std::nullopt);
    EXPECT_EQ(px(picture(no_mouse)->image, 5, 5), (P{1, 5, 5, 255}));

    // The pointer is now on the second monitor, which starts at column 192 and is 128 wide. It is
    // also inside the "Editor" window, columns 150 to 249 and rows 50 to 149, whose title the
    // picture takes.
    s.pointer_x = 200, s.pointer_y = 60;
    auto under = capture::capture_result(s, CaptureMode::ScreenUnderPointer, false, std::nullopt);
    ASSERT_TRUE(picture(under));
    EXPECT_EQ(picture(under)->image.width, 128u);
    EXPECT_EQ(picture(under)->title, "Editor");

    // `std::get` throws if the result is not a session, so a wrong kind fails the test as well as
    // a wrong mode.
    EXPECT_EQ(std::get<OpenSession>(capture::capture_result(s, CaptureMode::Region, false, {})).mode, CoverMode::Region);
    EXPECT_EQ(std::get<OpenSession>(capture::capture_result(s, CaptureMode::WindowPick, false, {})).mode, CoverMode::Window);
    EXPECT_EQ(std::get<OpenSession>(capture::capture_result(s, CaptureMode::ScreenPick, false, {})).mode, CoverMode::Screen);

    // Output (9, 7) is desktop (199, 107), below the second monitor's last row, 101. A stored
    // region need not lie wholly on a monitor, only meet the bounds.
    auto last = capture::capture_result(s, CaptureMode::LastRegion, false, geom::Rect32{190, 100, 10, 8});
    ASSERT_TRUE(picture(last));
    EXPECT_EQ(px(picture(last)->image, 9, 7), kBlack);  // inside bounds, on no monitor
    // Column 900 is beyond the 320 of the bounds; a region that misses the desktop and one never
    // stored give the same notice.
    EXPECT_EQ(std::get<ShowNotice>(capture::capture_result(s, CaptureMode::LastRegion, false, geom::Rect32{900, 0, 5, 5})).key,
              "app.last_region_gone");
    EXPECT_EQ(std::get<ShowNotice>(capture::capture_result(s, CaptureMode::LastRegion, false, std::nullopt)).key,
              "app.last_region_gone");

    // Both lists shrink together to stay matched by index, and the bounds shrink with them. This
    // snapshot has no windows, which the window pick below depends on.
    Snapshot one = two_monitors();
    one.monitors.resize(1);
    one.images.resize(1);
    one.bounds = {0, 0, 192, 108};
    auto pick = capture::capture_result(one, CaptureMode::ScreenPick, false, std::nullopt);
    ASSERT_TRUE(picture(pick));  // a single monitor is taken at once
    EXPECT_EQ(picture(pick)->image.width, 192u);
    EXPECT_EQ(std::get<OpenSession>(capture::capture_result(one, CaptureMode::WindowPick, false, {})).mode,
              CoverMode::Region);  // no window list

    Snapshot none;
    none.bounds = {0, 0, 0, 0};
    // With no monitor, an interactive mode has nothing to show and gives a notice, while the
    // all-screens capture below still returns a picture, a single black pixel.
    EXPECT_EQ(std::get<ShowNotice>(capture::capture_result(none, CaptureMode::Region, false, {})).key, "app.no_screen");
    auto blank = capture::capture_result(none, CaptureMode::AllScreens, false, std::nullopt);
    ASSERT_TRUE(picture(blank));
    EXPECT_EQ(picture(blank)->image.width, 1u);
    EXPECT_EQ(px(picture(blank)->image, 0, 0), kBlack);
}
