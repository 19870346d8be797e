// The effects preview against the whole render, and the worker's protocol.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <random>
#include <thread>

#include "render/effects_preview.h"
#include "fixtures.h"

namespace {

using render_test::make;

Element blur(geom::PointF a, geom::PointF b, std::uint32_t radius = 6) {
    Style s;
    s.obfuscation = Obfuscation::Blur;
    s.blur_radius = radius;
    return make(shape::Obfuscate{}, a, b, s);
}
Element pixelate(geom::PointF a, geom::PointF b, std::uint32_t size = 7) {
    Style s;
    s.obfuscation = Obfuscation::Pixelize;
    s.pixel_size = size;
    return make(shape::Obfuscate{}, a, b, s);
}
Element highlight(geom::PointF a, geom::PointF b, Highlighting h) {
    Style s;
    s.highlighting = h;
    s.highlight = Rgba{250, 230, 40, 255};
    return make(shape::Highlight{}, a, b, s);
}

// A picture whose alpha varies, so premultiplying matters.
Image translucent(std::uint32_t w, std::uint32_t h) {
    // The pattern is opaque; the loop then overwrites only its alpha. Since x * 7 passes 255 in
    // the pictures used here, the values wrap round and include 0, where premultiplying clears the
    // colours.
    Image img = render_test::pattern(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) img.row(y)[x * 4 + 3] = std::uint8_t((x * 7 + y * 3) % 256);
    return img;
}

// Copies row by row and does not clamp, so `r` must lie wholly inside the picture. The tests pass
// regions reported by the preview, not the ones they asked for.
Image crop(const Image& img, const geom::PixelRect& r) {
    Image out(std::uint32_t(r.width), std::uint32_t(r.height));
    for (int y = 0; y < r.height; ++y)
        std::memcpy(out.row(std::uint32_t(y)), img.row(std::uint32_t(r.y + y)) + std::size_t(r.x) * 4,
                    std::size_t(r.width) * 4);
    return out;
}

// Shared edges count as contained, so a patch that is exactly the region asked for passes.
bool contains(const geom::PixelRect& outer, const geom::PixelRect& inner) {
    return outer.x <= inner.x && outer.y <= inner.y && outer.x + outer.width >= inner.x + inner.width &&
           outer.y + outer.height >= inner.y + inner.height;
}

// `region` is the area asked for. The patch that comes back may be larger, because it grows to
// take in the boxes it meets.
struct PatchCase {
    const char* name;
    std::vector<Element> elements;
    geom::PixelRect region;
};

// Picture 160 x 120; boxes at the edges, overlapping, reversed corners and
// outside the region asked for.
std::vector<PatchCase> patch_cases() {
    // In the half-pixel case the blur's box rounds to columns 11 to 40 and the pixelation's to 40
    // to 69, so the two share column 40. A patch that rounded its boxes differently from the whole
    // render would differ there.
    return {
        {"blur inside", {blur({20, 20}, {60, 50})}, {10, 10, 70, 60}},
        {"blur at the left top edge, reversed corners", {blur({30, 25}, {-15, -10})}, {0, 0, 40, 40}},
        {"pixelate at the right bottom edge", {pixelate({130, 95}, {175, 140})}, {120, 90, 40, 30}},
        {"blur in the region, overlapping pixelate outside it",
         {blur({40, 40}, {80, 80}), pixelate({70, 20}, {130, 60})},
         {40, 60, 20, 20}},
        {"a chain of overlaps grows in several sweeps",
         {pixelate({100, 10}, {150, 30}), blur({60, 20}, {105, 40}), blur({20, 35}, {65, 70})},
         {25, 60, 10, 10}},
        {"text marker and magnifier overlapping",
         {highlight({10, 10}, {90, 40}, Highlighting::Text), highlight({50, 20}, {120, 90}, Highlighting::Magnify)},
         {60, 60, 30, 30}},
        {"magnifier at the bottom edge", {highlight({100, 80}, {150.4f, 130}, Highlighting::Magnify)}, {90, 70, 70, 50}},
        {"elements away from the region leave it as it is",
         {blur({0, 0}, {20, 20}), pixelate({140, 100}, {160, 120})},
         {60, 50, 30, 20}},
        {"half pixels round away from zero", {blur({10.5f, 10.5f}, {40.5f, 30.5f}), pixelate({39.5f, 5}, {70, 29.5f})},
         {30, 10, 15, 15}},
        {"region partly outside the picture", {blur({140, 0}, {160, 30})}, {150, -20, 40, 40}},
        {"zero-area box and a real one", {blur({50, 50}, {50, 90}), pixelate({5, 60}, {45, 100})}, {0, 50, 160, 70}},
    };
}

TEST(EffectsPreview, PatchEqualsTheSameAreaOfTheWholeRender) {
    for (const bool opaque : {true, false}) {
        const SharedImage picture = share(opaque ? render_test::pattern(160, 120) : translucent(160, 120));
        for (const PatchCase& c : patch_cases()) {
            SCOPED_TRACE(std::string(c.name) + (opaque ? " (opaque)" : " (translucent)"));
            const auto patch = render::effects_preview(picture, c.elements, c.region);
            ASSERT_TRUE(patch);
            // The region asked for, clamped, lies inside the patch.
            const int x0 = std::max(c.region.x, 0), y0 = std::max(c.region.y, 0);
            // For the region {150, -20, 40, 40} this gives {150, 0, 10, 20}: the part that lies
            // inside the 160 x 120 picture.
            const geom::PixelRect clamped{x0, y0, std::min(160, c.region.x + c.region.width) - x0,
                                    std::min(120, c.region.y + c.region.height) - y0};
            EXPECT_TRUE(contains(patch->region, clamped));
            const SharedImage whole = render::apply_effects(picture, c.elements);
            // Both sides are premultiplied with the same flag before they are compared, so colours
            // under zero alpha do not count in the translucent run.
            const Image expected = render::premultiplied(crop(*whole, patch->region), opaque);
            const Image got = render::premultiplied(patch->straight, opaque);
            ASSERT_EQ(got.width, std::uint32_t(patch->region.width));
            EXPECT_TRUE(got.pixels == expected.pixels);
        }
    }
}

TEST(EffectsPreview, RegionGrowsOnlyByOverlappingBoxes) {
    const SharedImage picture = share(render_test::pattern(160, 120));
    const std::vector<Element> apart{blur({0, 0}, {20, 20}), pixelate({140, 100}, {160, 120})};
    EXPECT_EQ(render::effects_preview(picture, apart, {60, 50, 30, 20})->region, (geom::PixelRect{60, 50, 30, 20}));
    // The boxes are listed against the direction of growth. The region first meets the last blur
    // and becomes x 20..65, y 35..70; that meets the first blur and reaches x 105, y 20; only then
    // is the pixelation met, which gives x 20..150, y 10..70. A single pass from front to back
    // would stop after the first step.
    const std::vector<Element> chain{pixelate({100, 10}, {150, 30}), blur({60, 20}, {105, 40}),
                                     blur({20, 35}, {65, 70})};
    EXPECT_EQ(render::effects_preview(picture, chain, {25, 60, 10, 10})->region, (geom::PixelRect{20, 10, 130, 60}));
}

// Spotlight and grey-out change pixels outside their box, so growing the region by overlapping
// boxes cannot bound what they touch, and one of them in the list means no patch. The regions at x
// = 160 and ending at y = 0 only touch the picture's edge, which counts as outside.
TEST(EffectsPreview, NoPatch) {
    const SharedImage picture = share(render_test::pattern(160, 120));
    const Element rect = make(shape::Rect{}, {10, 10}, {50, 50});
    struct Case {
        const char* name;
        std::vector<Element> elements;
        geom::PixelRect region;
    } cases[] = {
        {"no effect element", {rect}, {0, 0, 50, 50}},
        {"empty list", {}, {0, 0, 50, 50}},
        {"spotlight present", {blur({10, 10}, {40, 40}), highlight({90, 10}, {120, 40}, Highlighting::Area)}, {0, 0, 50, 50}},
        {"grey-out present", {highlight({90, 10}, {120, 40}, Highlighting::Grayscale)}, {0, 0, 50, 50}},
        {"region right of the picture", {blur({10, 10}, {40, 40})}, {160, 0, 20, 20}},
        {"region above the picture", {blur({10, 10}, {40, 40})}, {0, -30, 20, 30}},
        {"zero-area region", {blur({10, 10}, {40, 40})}, {10, 10, 0, 20}},
        {"negative size", {blur({10, 10}, {40, 40})}, {10, 10, -5, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(render::effects_preview(picture, c.elements, c.region));
    }
    // A missing picture must give no patch as well, even with a valid element and region.
    EXPECT_FALSE(render::effects_preview(nullptr, {blur({1, 1}, {5, 5})}, {0, 0, 5, 5}));
}

TEST(EffectsPreview, OnePixelPicture) {
    const SharedImage picture = share(render_test::pattern(1, 1));
    // Both boxes clamp to the single pixel, so the blur window and the magnifier's source have
    // nothing else to read.
    const std::vector<Element> list{blur({-5, -5}, {5, 5}), highlight({0, 0}, {1, 1}, Highlighting::Magnify)};
    const auto patch = render::effects_preview(picture, list, {0, 0, 1, 1});
    ASSERT_TRUE(patch);
    EXPECT_EQ(patch->region, (geom::PixelRect{0, 0, 1, 1}));
    EXPECT_TRUE(patch->straight.pixels == render::apply_effects(picture, list)->pixels);
}

TEST(EffectsPreview, PremultipliedRoundsToNearest) {
    // With alpha 128, 3 × 128 / 255 is 1.506 and becomes 2, where truncation would give 1; 200
    // gives 100.4 and becomes 100. Alpha 0 clears the colours, alpha 255 keeps them, and at alpha
    // 1 a full 255 still leaves 1.
    Image img(4, 1, {200, 100, 3, 128, 255, 255, 255, 0, 10, 20, 30, 255, 1, 2, 255, 1});
    EXPECT_EQ(render::premultiplied(img, false).pixels,
              (std::vector<std::uint8_t>{100, 50, 2, 128, 0, 0, 0, 0, 10, 20, 30, 255, 0, 0, 1, 1}));
    // With the opaque flag set the pixels come back as they are, even though this picture has
    // smaller alphas: the flag decides, not the data.
    EXPECT_EQ(render::premultiplied(img, true).pixels, img.pixels);
}

TEST(PictureIdentity, NeverRepeatsForANewPicture) {
    // A freed picture's successor may take its address; its identity differs.
    SharedImage first = share(Image(2, 2));
    const std::uint64_t id = picture_id(first);
    // Kept only to compare addresses. The picture is freed in the first round, so this pointer
    // must never be followed.
    const void* where = first.get();
    bool same_address_seen = false;
    for (int i = 0; i < 64; ++i) {
        // Freeing before allocating gives the new picture the chance to land on the old address,
        // the case in which an address would be a false identity.
        first.reset();
        first = share(Image(2, 2));
        EXPECT_NE(picture_id(first), id);
        same_address_seen |= first.get() == where;
    }
    EXPECT_EQ(picture_id(nullptr), 0u);
    // A copy gets a serial of its own even though its pixels are equal, so the two can change
    // separately without being taken for one another.
    const Image a(1, 1);
    const Image b = a;
    EXPECT_NE(a.serial.value(), b.serial.value());
    (void)same_address_seen;  // usually true with glibc; the identity holds either way
}

// --- the worker ---------------------------------------------------------------

render::FilterJob job_for(SharedImage picture, std::vector<Element> elements, geom::PixelRect region, std::uint64_t rev) {
    // The patch {20, 20, 40, 30} and index 1 describe the blur in the list of the first worker
    // test. The key is built from the revision, so a result can be matched to its job in two ways.
    render::FilterJob job;
    job.elements = std::move(elements);
    job.key = "key" + std::to_string(rev);
    job.image = std::move(picture);
    job.region = region;
    job.index = 1;
    job.patch = {20, 20, 40, 30};
    job.revision = rev;
    job.opaque = false;
    return job;
}

TEST(FiltersWorker, ResultCarriesTheJobAndItsPremultipliedPatch) {
    const SharedImage picture = share(translucent(160, 120));
    const std::vector<Element> list{pixelate({0, 0}, {1, 1}), blur({20, 20}, {60, 50})};
    auto [tx, rx] = make_channel<render::FilterResult>();
    render::FilterSlot slot;
    std::thread worker(render::filters_worker, std::move(tx), std::ref(slot));
    slot.submit(job_for(picture, list, {30, 30, 10, 10}, 7));
    slot.submit(job_for(picture, list, {150, 150, 10, 10}, 8));  // may replace the first: no patch
    std::optional<render::FilterResult> r;
    // The first job may or may not have been computed before the second replaced it, so results
    // are skipped until revision 8 arrives. An empty result ends the loop too.
    do r = rx.recv(); while (r && r->revision != 8);
    ASSERT_TRUE(r);
    // The region starts at y = 150, below the 120 rows of the picture. The worker still answers,
    // just without pixels, so whoever waits for this revision gets a reply.
    EXPECT_FALSE(r->premultiplied);
    // Submitted only after the answer to 8 has arrived, so no earlier job is pending and the next
    // result must be revision 9.
    slot.submit(job_for(picture, list, {30, 30, 10, 10}, 9));
    r = rx.recv();
    ASSERT_TRUE(r);
    // The stop has to come before the join: with the receiver still open and no job left, the
    // worker would otherwise go on waiting.
    slot.request_stop();
    worker.join();
    EXPECT_EQ(r->key, "key9");
    EXPECT_EQ(r->revision, 9u);
    EXPECT_EQ(r->index, 1u);
    EXPECT_EQ(r->patch, (geom::PixelRect{20, 20, 40, 30}));
    EXPECT_EQ(r->image_id, picture_id(picture));
    EXPECT_EQ(r->image_width, 160u);
    // The region asked for, {30, 30, 10, 10}, lies inside the blur's box and grows to it. The
    // one-pixel pixelation at the corner does not touch it and adds nothing.
    EXPECT_EQ(r->area, (geom::PixelRect{20, 20, 40, 30}));
    ASSERT_TRUE(r->premultiplied);
    const SharedImage whole = render::apply_effects(picture, list);
    EXPECT_TRUE(r->premultiplied->pixels == render::premultiplied(crop(*whole, r->area), false).pixels);
    // The count is read after the join, when the worker can no longer hold a reference. The result
    // carries the picture's identity and size, not the picture.
    EXPECT_EQ(picture.use_count(), 1);  // the worker let go of its holder
}

TEST(FiltersWorker, StopWhileAJobWaitsEndsWithoutComputingIt) {
    auto [tx, rx] = make_channel<render::FilterResult>();
    render::FilterSlot slot;
    // Job and stop are both in the slot before the thread starts, so the order does not depend on
    // timing: the worker finds both at once, and the stop must win.
    slot.submit(job_for(share(render_test::pattern(50, 50)), {blur({0, 0}, {30, 30})}, {0, 0, 30, 30}, 1));
    slot.request_stop();
    std::thread worker(render::filters_worker, std::move(tx), std::ref(slot));
    worker.join();
    EXPECT_FALSE(rx.try_recv());
}

TEST(FiltersWorker, EndsWhenNobodyReceives) {
    auto [tx, rx] = make_channel<render::FilterResult>();
    render::FilterSlot slot;
    std::thread worker(render::filters_worker, std::move(tx), std::ref(slot));
    { auto gone = std::move(rx); }
    // No stop is requested in this test. The worker notices that the receiver is gone only when it
    // sends, so it needs a job to have something to send.
    slot.submit(job_for(share(render_test::pattern(50, 50)), {blur({0, 0}, {30, 30})}, {0, 0, 30, 30}, 1));
    worker.join();  // returns: the send failed
}

// Start, submit and stop at random; a stop is never lost (the join returns)
// and, under the thread sanitizer build, no race is reported.
TEST(FiltersWorker, RandomStartSubmitStopNeverHangs) {
    const SharedImage picture = share(render_test::pattern(64, 48));
    const std::vector<Element> list{blur({4, 4}, {40, 30}, 3), pixelate({30, 10}, {60, 44}, 4)};
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    // The rounds run on a detached thread so that the test can time out instead of hanging in a
    // join. The lambda uses `picture` and `list` by reference, so the test must not return before
    // `finished` is set.
    std::thread([&, finished = std::move(finished)]() mutable {
        // The seed fixes the sequence of calls in each run; how the threads interleave still
        // varies.
        std::mt19937 rng(12345);
        for (int round = 0; round < 10000; ++round) {
            auto [tx, rx] = make_channel<render::FilterResult>();
            render::FilterSlot slot;
            std::thread worker(render::filters_worker, std::move(tx), std::ref(slot));
            const int submits = int(rng() % 4);
            // From none to three jobs. Their 16 x 16 regions start at x -8 to 55 and y -8 to 39,
            // so some hang over an edge but each one meets the 64 x 48 picture.
            for (int i = 0; i < submits; ++i)
                slot.submit(job_for(picture, list, {int(rng() % 64) - 8, int(rng() % 48) - 8, 16, 16}, round));
            if (rng() % 3 == 0) std::this_thread::yield();
            if (rng() % 4 == 0) rx.try_recv();
            // In about one round in five the receiver is destroyed early, so the worker may have
            // ended by itself before the stop is requested. The stop and the join must work in
            // that case too.
            if (rng() % 5 == 0) { auto gone = std::move(rx); }
            slot.request_stop();
            worker.join();
        }
        finished.set_value();
    }).detach();
    // The limit covers all 10000 rounds together, not a single one.
    if (done.wait_for(std::chrono::seconds(240)) != std::future_status::ready) {
        ADD_FAILURE() << "a stop was lost: the worker never ended";
        std::abort();  // the hung thread cannot be joined
    }
}

}  // namespace
