// The screenshot-portal back-end against the fake portal on a private bus:
// the portal's answers and their notices, the waits that must end, answers
// from other clients ignored, and after each a capture that works.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <cerrno>
#include <cstring>
#include <regex>
#include <set>

#include "output/image_codec.h"
#include "i18n/i18n.h"
#include "platform/platform.h"
#include "platform/portal_request.h"
#include "platform/wayland/portal.h"
#include "support/settings_env.h"
#include "platform/portal_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using portaltest::FakePortal;
using portaltest::PrivateBus;

// The bytes follow a pattern that wraps at 256, then every fourth one, the alpha, is set to 255.
// Seed 3 starts with 3, 10, 17, 255, 31. Different seeds give different pictures, so a test can
// tell whose file was read.
Image test_picture(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
    Image img(w, h);
    for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = std::uint8_t(i * 7 + seed);
    for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = 255;
    return img;
}

// The ASSERT leaves only this helper; the calling test goes on, with the failure recorded.
void write_png(const fs::path& p, const Image& img) {
    auto bytes = output::encode_image(img, OutputFormat::Png);
    ASSERT_TRUE(bytes);
    write_bytes(p, std::string(bytes->begin(), bytes->end()));
}

// Takes the bus name of the client under test from the first recorded line that has one, such as
// ":1.42". The portal sees that name as the sender of the call, so the test need not ask the
// back-end for it. Gives "" when no line matches.
std::string sender_of(const FakePortal& portal) {
    for (const auto& line : portal.record()) {
        std::smatch m;
        if (std::regex_search(line, m, std::regex("sender=(:[0-9.]+)"))) return m[1];
    }
    return "";
}

// Folds success and failure into one string, so a table of cases can hold the expected outcome as
// plain text.
std::string notice(const Result<std::vector<MonitorImage>>& r) {
    return r ? "ok" : i18n::failure_text(r.error());
}

// gtest builds a new fixture for each test, so each one gets its own bus and its own home. Tests
// start the portals themselves, since the answer is fixed by the portal's arguments.
class Portal : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.ok());
        // The back-end finds the bus through this variable, which belongs to the whole process; a
        // test that points it elsewhere must set it back before it expects a capture.
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        good = home.root / "shot.png";
        picture = test_picture(37, 21, 3);
    }
    // A capture that must work: the portal answers with the good file.
    void expect_capture_works(capture::CaptureBackend& backend) {
        // The portal is only told the URI, so the picture can be written after it starts, as long
        // as it is there before the grab.
        FakePortal portal(bus, {"uri=file://" + good.string()});
        ASSERT_TRUE(portal.ok());
        write_png(good, picture);
        auto r = backend.grab_monitors(backend.list_monitors());
        ASSERT_TRUE(r) << notice(r);
        ASSERT_EQ(r->size(), 1u);
        EXPECT_EQ((*r)[0]->pixels, picture.pixels);
        // A capture that was read removes the portal's file, so a test that wants to use the same
        // path again must write it again.
        EXPECT_FALSE(fs::exists(good));
        // The back-end now reports the size of the picture it got: 37 is the width set in SetUp,
        // against the 1 it reports before the first capture.
        EXPECT_EQ(backend.list_monitors()[0].width, 37);
    }
    // Every subscription of the request is gone once the grab returned.
    void expect_unsubscribed(const FakePortal& portal) {
        // The name comes from the portal's record, so this works only after a call has reached the
        // portal. The record is a file and can still be read when the portal's process has ended.
        const std::string sender = sender_of(portal);
        ASSERT_FALSE(sender.empty());
        // The count is polled because the bus may handle the removal a little after the grab
        // returns. An unknown connection counts as -1, not 0, so a client that dropped off the bus
        // does not pass for one that unsubscribed.
        EXPECT_TRUE(testsupport::wait_until([&] { return portaltest::match_rules(bus, sender) == 0; }, 5.0))
            << portaltest::match_rules(bus, sender);
    }

    PrivateBus bus;
    TempHome home;
    fs::path good;
    Image picture;
};

TEST(PortalUri, PathsAsTheAnswerGivesThem) {
    const std::string bad = "URI de capture inattendue : ";
    struct Case {
        std::string uri, path;  // path empty: refused
    } cases[] = {
        {"file:///tmp/Screenshot%20from%202025.png", "/tmp/Screenshot from 2025.png"},
        {"file:///tmp/a%2", "/tmp/a%2"},
        {"file:///tmp/%C3%A9t%c3%a9.png", "/tmp/\xc3\xa9t\xc3\xa9.png"},
        {"file://localhost/tmp/x.png", "/tmp/x.png"},
        {"file:///tmp/a%zz.png", ""},
        {"file:///tmp/a%00.png", ""},     // a NUL would cut the path short
        {"file:///tmp/a%FF.png", ""},     // not UTF-8
        {"file://tmp/x.png", ""},         // relative, or a host named tmp
        {"file://otherhost/tmp/x.png", ""},
        {"file://", ""},
        {"file:/", ""},
        {"http://example.org/x.png", ""},
        {"FILE:///tmp/x.png", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        // Escapes are decoded to bytes with hex digits of either case, so %C3%A9 and %c3%a9 both
        // give é. A cut-off escape at the very end stays as typed, while a full one with wrong
        // digits is refused. The refusal quotes the whole URI undecoded.
        auto r = wayland::uri_to_path(c.uri);
        if (c.path.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(i18n::failure_text(r.error()), bad + c.uri);
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, c.path);
        }
    }
    // The portal derives the request's object path from the caller's bus name, without its colon
    // and with '_' for each dot. The client must arrive at the same path to subscribe before the
    // answer can come.
    EXPECT_EQ(wayland::request_path(":1.42", "orvanta_abc"), "/org/freedesktop/portal/desktop/request/1_42/orvanta_abc");
}

// Handle tokens stay unpredictable when the kernel's source fails at once
// or part way.
TEST(PortalToken, FreshAlsoWhenTheKernelSourceFails) {
    // The three sources stand for a kernel that works, one that lacks the call, and one that runs
    // dry. For a request of ten bytes the last gives 3, then 0 for the remaining 7.
    const core::RandomSource sources[] = {
        ::getrandom,
        [](void*, std::size_t, unsigned) -> ssize_t {
            errno = ENOSYS;
            return -1;
        },
        [](void* buf, std::size_t len, unsigned) -> ssize_t {  // three bytes, then nothing
            if (len < 10) return 0;
            std::memset(buf, 'x', 3);
            return 3;
        },
    };
    for (std::size_t i = 0; i < std::size(sources); ++i) {
        std::set<std::string> seen;
        for (int k = 0; k < 8; ++k) {
            const std::string t = portal::make_token(sources[i]);
            EXPECT_TRUE(std::regex_match(t, std::regex("orvanta_[A-Za-z0-9]{10}"))) << t;
            seen.insert(t);
        }
        // Eight different tokens are wanted from the failing sources too, so neither an empty
        // buffer nor the fixed 'x' bytes may end up as the whole token.
        EXPECT_EQ(seen.size(), 8u) << "source " << i;
    }
}

TEST(PortalSplit, EachMonitorGetsItsPartOnBlack) {
    const SharedImage pic = share(test_picture(8, 4, 0));
    auto px = [&](const Image& im, int x, int y) {
        const std::uint8_t* p = im.row(std::uint32_t(y)) + x * 4;
        return std::vector<std::uint8_t>(p, p + 4);
    };
    const std::vector<std::uint8_t> black{0, 0, 0, 255};
    // A single monitor gets the whole picture whatever its geometry says; here that is a default
    // MonitorInfo.
    auto one = wayland::split_monitors(pic, {geom::MonitorInfo{}});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].get(), pic.get());  // handed over without a copy

    // The picture is 8 by 4, and a monitor's pixel (x, y) comes from the picture at its origin
    // plus (x, y). For the second monitor at (4, -1), pixel (0, 1) is picture (4, 0) and (5, 2)
    // would be (9, 1), beyond the right edge. The third lies wholly outside. The last has no size
    // and still gets one black pixel, so no part is ever empty.
    auto parts = wayland::split_monitors(pic, {{0, 0, 4, 4}, {4, -1, 6, 3}, {20, 20, 2, 2}, {1, 1, 0, 0}});
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0]->width, 4u);
    EXPECT_EQ(px(*parts[0], 3, 3), px(*pic, 3, 3));
    EXPECT_EQ(parts[1]->width, 6u);
    EXPECT_EQ(px(*parts[1], 0, 0), black);             // above the picture
    EXPECT_EQ(px(*parts[1], 0, 1), px(*pic, 4, 0));
    EXPECT_EQ(px(*parts[1], 3, 2), px(*pic, 7, 1));
    EXPECT_EQ(px(*parts[1], 5, 2), black);             // right of the picture
    EXPECT_EQ(px(*parts[2], 1, 1), black);
    EXPECT_EQ(parts[3]->width, 1u);
    EXPECT_EQ(px(*parts[3], 0, 0), black);
}

TEST_F(Portal, AnswersEndInTheirNoticesAndTheNextCaptureWorks) {
    const fs::path corrupt = home.root / "corrupt.png";
    const fs::path spaced = home.root / "shot one.png";
    const std::string spaced_uri = "file://" + (home.root / "shot%20one.png").string();
    struct Case {
        std::string answer;
        std::string notice;  // regex; "ok" for a capture
    } cases[] = {
        {"code=1", "capture refused: the request was cancelled \\(response 1\\)"},
        {"code=2", "capture refused: the portal ended the request \\(response 2\\)"},
        {"uri=https://example.org/shot.png", "URI de capture inattendue : https://example\\.org/shot\\.png"},
        {"uri=file:///tmp/a%zz.png", "URI de capture inattendue : file:///tmp/a%zz\\.png"},
        {"uri=file://" + corrupt.string(), "capture illisible \\(" + corrupt.string() + "\\): .+"},
        {"uri=file://" + (home.root / "missing.png").string(),
         "capture illisible \\(.*missing\\.png\\): No such file or directory \\(os error 2\\)"},
        {"uri=" + spaced_uri, "ok"},
        {"other=file://" + good.string(), "ok"},  // an older portal: the answer on the returned handle
    };
    // One back-end serves all cases, so anything a failed request leaves behind would show in the
    // capture that follows it.
    auto backend = wayland::open_portal_backend();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // The files are written anew for each case because a successful capture removes its own.
        // The corrupt one opens with the PNG signature, so a look at the first bytes alone would
        // not find it out.
        write_bytes(corrupt, "\x89PNG\r\n\x1a\n not a picture");
        write_png(spaced, picture);
        write_png(good, picture);
        {
            // The inner block ends this portal before expect_capture_works starts the next, since
            // both need the same name on the bus.
            FakePortal portal(bus, {c.answer});
            ASSERT_TRUE(portal.ok());
            auto r = backend->grab_monitors(backend->list_monitors());
            EXPECT_TRUE(std::regex_match(notice(r), std::regex(c.notice))) << notice(r);
            const auto calls = portal.record();
            ASSERT_FALSE(calls.empty());
            EXPECT_NE(calls[0].find("parent='' options={'handle_token': <'orvanta_"), std::string::npos) << calls[0];
            EXPECT_NE(calls[0].find("'interactive': <false>}"), std::string::npos) << calls[0];
            expect_unsubscribed(portal);
        }
        EXPECT_TRUE(fs::exists(corrupt));  // a file that cannot be read stays
        // The case with %20 in its answer used the spaced file, the other "ok" case the good one.
        if (c.notice == "ok") { EXPECT_FALSE(fs::exists(c.answer.find("%20") != std::string::npos ? spaced : good)); }
        expect_capture_works(*backend);
    }
}

TEST_F(Portal, NoBusOrNoPortalIsUnreachable) {
    const std::string unreachable = "the screenshot portal cannot be reached: ";
    // Nothing listens at this path, so the connection itself fails. rfind(text, 0) == 0 below
    // means "starts with"; the rest of the message depends on the D-Bus library.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home.root / "no-bus").string()).c_str(), 1);
    auto backend = wayland::open_portal_backend();
    auto r = backend->grab_monitors(backend->list_monitors());
    EXPECT_EQ(notice(r).rfind(unreachable, 0), 0u) << notice(r);
    EXPECT_EQ(backend->list_monitors()[0].width, 1);  // nothing cached

    // The back-end is the one opened with the dead address, so it has to look the address up again
    // for the new grab.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    r = backend->grab_monitors(backend->list_monitors());  // the bus, but nobody owns the portal's name
    EXPECT_EQ(notice(r).rfind(unreachable, 0), 0u) << notice(r);
    expect_capture_works(*backend);
}

TEST_F(Portal, WaitsEndAtTheLimitOrWhenThePortalLeaves) {
    struct Case {
        std::string answer;
        std::chrono::milliseconds limit, at_least, below;
        std::string notice;
    } cases[] = {
        {"never", 700ms, 700ms, 5000ms, "the screenshot portal cannot be reached: no answer within 700 ms"},
        {"exit", 20000ms, 0ms, 3000ms,
         "the screenshot portal cannot be reached: the portal left the bus before answering"},
    };
    // The bounds tell the two endings apart. With "never" the grab must last the full 700 ms. With
    // "exit" the limit is 20 s but the grab must end within 3 s, which only noticing the portal's
    // departure can bring about.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        auto backend = wayland::open_portal_backend({c.limit});
        {
            FakePortal portal(bus, {c.answer});
            ASSERT_TRUE(portal.ok());
            const auto start = std::chrono::steady_clock::now();
            auto r = backend->grab_monitors(backend->list_monitors());
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_EQ(notice(r), c.notice);
            EXPECT_GE(took, c.at_least);
            EXPECT_LT(took, c.below);
            expect_unsubscribed(portal);
            if (c.answer == "never") {
                // The request was closed at the portal.
                EXPECT_TRUE(testsupport::wait_until([&] { return portal.record().size() >= 2; }, 5.0));
                // The record then holds the call and, as its last line, the close of that request.
                // Without the close a real portal could keep its dialog on screen after the client
                // gave up.
                EXPECT_EQ(portal.record().back().rfind("close /org/freedesktop/portal/desktop/request/", 0), 0u);
            }
        }
        expect_capture_works(*backend);
    }
}

TEST_F(Portal, AnImpostorsAnswerIsIgnored) {
    const fs::path victim = home.root / "victim.png";
    struct Case {
        std::string answer;
        std::string notice;
    } cases[] = {
        {"uri=file://" + good.string(), "ok"},
        {"never", "the screenshot portal cannot be reached: no answer within 1 s"},
    };
    // The limit is short because the second case has to run into it: the impostor's answer must
    // not end the wait, and no real one comes.
    auto backend = wayland::open_portal_backend({1000ms});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // The victim is 5 by 5 with another seed, so its pixels cannot be mistaken for the
        // expected picture's.
        write_png(victim, test_picture(5, 5, 9));
        write_png(good, picture);
        {
            FakePortal portal(bus, {"--impostor", "file://" + victim.string(), c.answer});
            ASSERT_TRUE(portal.ok());
            auto r = backend->grab_monitors(backend->list_monitors());
            EXPECT_EQ(notice(r), c.notice);
            if (r) { EXPECT_EQ((*r)[0]->pixels, picture.pixels); }  // the real portal's picture
            // A capture removes the file it has read, so the victim's survival shows that the
            // impostor's URI was not acted on.
            EXPECT_TRUE(fs::exists(victim));
        }
        expect_capture_works(*backend);
    }
}

}  // namespace
