// End to end: the program told it is on Wayland (XDG_SESSION_TYPE=wayland and
// a WAYLAND_DISPLAY naming nothing, so its windows still go to the private X
// server) captures through the fake portal, saves the portal's picture as it
// was handed over and leaves no portal file behind.

#include <gtest/gtest.h>

#include "output/image_codec.h"
#include "support/settings_env.h"
#include "platform/portal_env.h"

namespace {

namespace fs = std::filesystem;

std::optional<fs::path> saved_capture(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return std::nullopt;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".png") return e.path();
    return std::nullopt;
}

TEST(PortalE2E, CaptureAllSavesThePortalsPicture) {
    testsupport::XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    portaltest::PrivateBus bus;
    ASSERT_TRUE(bus.ok());

    Image img(800, 450);
    for (std::uint32_t y = 0; y < img.height; ++y)
        for (std::uint32_t xx = 0; xx < img.width; ++xx) {
            std::uint8_t* p = img.row(y) + xx * 4;
            p[0] = std::uint8_t(xx), p[1] = std::uint8_t(y), p[2] = std::uint8_t((xx * y) >> 4), p[3] = 255;
        }
    auto png = output::encode_image(img, OutputFormat::Png);
    ASSERT_TRUE(png);
    const std::string bytes(png->begin(), png->end());
    const fs::path handed = x.home() / "portal" / "Screenshot from now.png";
    const fs::path reference = x.home() / "reference.png";
    write_bytes(handed, bytes);
    write_bytes(reference, bytes);

    portaltest::FakePortal portal(bus, {"uri=file://" + (x.home() / "portal" / "Screenshot%20from%20now.png").string()});
    ASSERT_TRUE(portal.ok());
    auto& app = x.start_orvanta({"--capture", "all"}, {{"XDG_SESSION_TYPE", "wayland"},
                                                      {"WAYLAND_DISPLAY", "orvanta-no-such-display"},
                                                      {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                                      {"ORVANTA_TIMING", "1"}});
    ASSERT_TRUE(testsupport::wait_started(app)) << app.stderr_text();
    const fs::path out_dir = x.home() / "Pictures" / "Orvanta";
    std::optional<fs::path> saved;
    ASSERT_TRUE(testsupport::wait_until([&] { return (saved = saved_capture(out_dir)).has_value(); }, 30.0))
        << app.stderr_text();

    // SDL did not take the Wayland name at its word: the window is on the X server.
    // The save can come before the window is up on a slow machine, so wait for it.
    EXPECT_TRUE(testsupport::wait_until(
        [&] { return x.search_windows({"--pid", std::to_string(app.pid())}) != ""; }, 15.0))
        << app.stderr_text();

    const auto same = x.run({"/usr/bin/python3", "-c",
                             "import sys; from PIL import Image\n"
                             "a, b = (Image.open(p).convert('RGBA') for p in sys.argv[1:])\n"
                             "sys.exit(0 if a.size == b.size and a.tobytes() == b.tobytes() else 1)",
                             saved->string(), reference.string()});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_FALSE(fs::exists(handed));

    const auto calls = portal.record();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find("parent='' options={'handle_token': <'orvanta_"), std::string::npos) << calls[0];
    EXPECT_NE(calls[0].find("'interactive': <false>}"), std::string::npos) << calls[0];
    EXPECT_EQ(calls[0].find("modal"), std::string::npos);
    app.kill();
}

}  // namespace
