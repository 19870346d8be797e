// The editor's AI features end to end: the real program under a private X
// server, the Custom provider at a local service on 127.0.0.1 (no key). The
// consent modal (Escape sends nothing, Send sends one request and sets the
// consent in settings.json), then a Redact answer as masks: the saved PNG
// equals the renderer's picture with the blur, and one Ctrl+Z removes it.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "ai/fake_service.h"
#include "editor/editor.h"
#include "render/png_io.h"
#include "support/x_session.h"
#include "ui/look.h"

namespace {

namespace fs = std::filesystem;
using testsupport::wait_until;
using testsupport::XSession;

const std::string kAnswer =
    R"(Here is what I found: {"regions":[{"x":0.1,"y":0.1,"w":0.2,"h":0.05,"kind":"email"}]})";

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool same_pixels(const std::optional<Image>& a, const Image& b) {
    return a && a->width == b.width && a->height == b.height && a->pixels == b.pixels;
}

// The Send button of the consent modal: the first gold pixel near the
// window's centre, in root coordinates.
std::optional<std::pair<int, int>> find_send_button(const XSession& x, const std::string& win) {
    const fs::path shot = x.home() / "consent.png";
    if (x.run({"import", "-window", win, shot.string()}, 10.0).status != 0) return std::nullopt;
    const auto pic = render_test::read_png(shot.string());
    const auto g = x.geometry(win);
    if (!pic || !g) return std::nullopt;
    const int cx = int(pic->width) / 2, cy = int(pic->height) / 2;
    for (int y = std::max(cy - 200, 0); y < std::min(cy + 200, int(pic->height)); ++y)
        for (int xx = std::max(cx - 240, 0); xx < std::min(cx + 240, int(pic->width)); ++xx) {
            const std::uint8_t* p = pic->row(std::uint32_t(y)) + std::size_t(xx) * 4;
            if (p[0] > 170 && p[1] > 130 && p[1] < 200 && p[2] < 110) return std::make_pair(g->x + xx + 12, g->y + y + 8);
        }
    return std::nullopt;
}

TEST(AiE2E, ConsentThenMasksSavedAndUndone) {
    XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    aitest::FakeService service;
    service.set_default(aitest::Reply(200, nlohmann::json{{"choices", {{{"message", {{"content", kAnswer}}}}}}}.dump()));

    // A plain 1000 x 500 picture, opened as a file.
    Image plain(1000, 500);
    for (std::size_t i = 0; i < plain.pixels.size(); i += 4)
        plain.pixels[i] = 60, plain.pixels[i + 1] = 90, plain.pixels[i + 2] = std::uint8_t((i / 4) % 1000 / 4),
        plain.pixels[i + 3] = 255;
    const fs::path pic = x.home() / "pic.png";
    ASSERT_TRUE(render_test::write_png(pic.string(), plain));
    const fs::path settings = x.config_home() / "Orvanta" / "settings.json";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << nlohmann::json{{"output_dir", (x.home() / "shots").string()},
                                              {"ai_provider", "Custom"},
                                              {"ai_base_url", service.base() + "/v1"},
                                              {"ai_model", "vision-1"},
                                              {"ai_consent", false}}
                                   .dump(2);
    auto& app = x.start_orvanta({pic.string()});
    auto win = x.wait_window("Orvanta v" ORVANTA_VERSION " \u2014 screenshots", 20.0);
    ASSERT_TRUE(win) << app.stderr_text();
    const int ai_menu = testsupport::kEditorMenuX[4];
    const int redact = testsupport::editor_menu_entry_y(7);

    // Escape is Cancel: nothing is sent, the consent stays unset.
    ASSERT_TRUE(testsupport::choose_menu_entry(x, app, *win, ai_menu, redact)) << app.stderr_text();
    std::optional<std::pair<int, int>> send;
    ASSERT_TRUE(wait_until([&] { return (send = find_send_button(x, *win)).has_value(); }, 20.0));
    ASSERT_TRUE(x.key(*win, "Escape"));
    ASSERT_TRUE(wait_until([&] { return !find_send_button(x, *win); }, 20.0));
    EXPECT_EQ(service.seen().size(), 0u);

    // Send: one request, the masks, the consent written.
    ASSERT_TRUE(testsupport::choose_menu_entry(x, app, *win, ai_menu, redact)) << app.stderr_text();
    ASSERT_TRUE(wait_until([&] { return (send = find_send_button(x, *win)).has_value(); }, 20.0));
    ASSERT_TRUE(x.click(send->first, send->second));
    ASSERT_TRUE(wait_until([&] { return service.seen().size() == 1; }, 30.0)) << app.stderr_text();
    EXPECT_TRUE(wait_until([&] { return nlohmann::json::parse(read_text(settings), nullptr, false)["ai_consent"] == true; }, 20.0))
        << read_text(settings);

    auto ed = Editor::make(share(plain), "pic", LocalDateTime::now(), std::nullopt);
    ASSERT_TRUE(ed->apply_redaction(kAnswer).ok);
    ASSERT_EQ(ed->elements.size(), 1u);
    EXPECT_EQ(ed->elements[0].a, (PointF{98, 48}));
    EXPECT_EQ(ed->elements[0].b, (PointF{302, 77}));
    const Image masked = *render::flatten(ed->render_doc(ui::text_fonts()));
    ASSERT_NE(masked.pixels, plain.pixels);
    // Saved over the opened file; the answer may still be on its way at the first save.
    EXPECT_TRUE(wait_until([&] {
        if (!x.key(*win, "ctrl+s")) return false;
        return wait_until([&] { return same_pixels(render_test::read_png(pic.string()), masked); }, 2.0);
    }, 30.0)) << app.stderr_text();
    ASSERT_TRUE(x.key(*win, "ctrl+z"));
    ASSERT_TRUE(x.key(*win, "ctrl+s"));
    EXPECT_TRUE(wait_until([&] { return same_pixels(render_test::read_png(pic.string()), plain); }, 20.0));
    EXPECT_EQ(service.seen().size(), 1u);
    app.kill();
}

}  // namespace
