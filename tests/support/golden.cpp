/*
 * Writes pictures as PNG files and compares a rendered picture with a stored one, tolerating small
 * channel differences in a small share of the pixels. The rendered picture is saved before
 * anything is compared, so it can be looked at after a failed check.
 */
#include "support/golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "output/image_codec.h"

namespace testsupport {

namespace {

constexpr int kChannelTolerance = 24;
constexpr double kPixelShare = 0.005;

std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

void write_png(const Image& picture, const std::filesystem::path& path) {
    auto bytes = output::encode_image(picture, OutputFormat::Png);
    // A failed ASSERT leaves only this function: the caller goes on, with the failure recorded.
    ASSERT_TRUE(bytes.ok());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    // Closing flushes the buffer, so a write that fails only then is still seen by the check
    // below.
    out.close();
    ASSERT_TRUE(out) << "cannot write " << path;
}

void expect_matches_golden(const Image& got, const std::filesystem::path& golden, const std::filesystem::path& actual) {
    write_png(got, actual);
    if (std::getenv("ORVANTA_WRITE_GOLDEN")) {
        write_png(got, golden);
        return;
    }
    const auto bytes = read_file(golden);
    ASSERT_FALSE(bytes.empty()) << "missing " << golden;
    auto want = output::decode_image(bytes);
    ASSERT_TRUE(want.ok()) << want.error().detail;
    // The loop below uses offsets into the new picture for both, so the sizes must agree first.
    ASSERT_EQ(want->width, got.width) << golden;
    ASSERT_EQ(want->height, got.height) << golden;
    std::size_t differing = 0;
    for (std::size_t p = 0; p + 3 < got.pixels.size(); p += 4)
        for (std::size_t c = 0; c < 4; ++c)
            if (std::abs(int(got.pixels[p + c]) - int(want->pixels[p + c])) > kChannelTolerance) {
                // A pixel counts once, however many of its channels are off.
                ++differing;
                break;
            }
    const std::size_t pixels = got.pixels.size() / 4;
    // A picture of 100 × 100 has 10000 pixels, so 50 may differ and 51 fail.
    EXPECT_LE(double(differing), kPixelShare * double(pixels))
        << golden.filename() << ": " << differing << " of " << pixels << " pixels differ; see " << actual;
}

}  // namespace testsupport
