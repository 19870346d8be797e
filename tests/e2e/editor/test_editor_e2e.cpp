// End to end with the real program under a private X server: the viewer
// preview's demonstration document saved through File ▸ Save, after Image ▸
// Add a border and after Edit ▸ Undo, each file compared pixel for pixel with
// the renderer's picture of the same document; and documentation pictures
// of the preview screens for a person to look at.

#include <gtest/gtest.h>

#include <fstream>

#include "app/preview_screens.h"
#include "editor/editor.h"
#include "render/png_io.h"
#include "support/x_session.h"
#include "ui/look.h"

namespace {

namespace fs = std::filesystem;
using testsupport::wait_until;
using testsupport::XSession;

// The document the viewer preview opens, after `change`, as flattened here.
Image expected(const std::function<void(Editor&)>& change) {
    auto ed = Editor::make(share(app::demo_picture()), "Preview", LocalDateTime::now(), std::nullopt);
    ed->load_demo();
    change(*ed);
    return *render::flatten(ed->render_doc(ui::text_fonts()));
}

// The one PNG of the save folder once it is `width` wide (saves replace it
// through a rename, so a file read is whole).
std::optional<Image> saved_when_width(const fs::path& dir, std::uint32_t width) {
    std::optional<Image> got;
    wait_until([&] {
        const auto files = testsupport::files_with_extension(dir, ".png");
        if (files.size() != 1) return false;
        got = render_test::read_png(files[0].string());
        return got && got->width == width;
    }, 30.0);
    return got;
}

std::size_t differing_bytes(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height) return SIZE_MAX;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) n += a.pixels[i] != b.pixels[i];
    return n;
}

TEST(EditorE2E, SaveBorderUndoOfTheViewerPreview) {
    XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    const fs::path shots = x.home() / "shots";
    fs::create_directories(x.config_home() / "Orvanta");
    std::ofstream(x.config_home() / "Orvanta" / "settings.json")
        << "{\n  \"output_dir\": \"" << shots.string() << "\",\n  \"format\": \"Png\"\n}\n";
    auto& app = x.start_orvanta({}, {{"ORVANTA_VIEW", "viewer"}, {"ORVANTA_TIMING", "1"}});
    auto win = x.wait_window("Orvanta v" ORVANTA_VERSION " \u2014 screenshots", 20.0);
    ASSERT_TRUE(win) << app.stderr_text();
    ASSERT_TRUE(testsupport::wait_started(app)) << app.stderr_text();
    const int file = testsupport::kEditorMenuX[0], edit = testsupport::kEditorMenuX[1],
              image = testsupport::kEditorMenuX[2];
    const auto save = [&] { return testsupport::choose_menu_entry(x, app, *win, file, testsupport::editor_menu_entry_y(0)); };

    ASSERT_TRUE(save()) << app.stderr_text();
    auto first = saved_when_width(shots, 1280);
    ASSERT_TRUE(first) << app.stderr_text();
    EXPECT_EQ(differing_bytes(*first, expected([](Editor&) {})), 0u);

    // Rotate left, rotate right, separator, Grayscale, Invert, Add a border.
    ASSERT_TRUE(testsupport::choose_menu_entry(x, app, *win, image, testsupport::editor_menu_entry_y(4, 1)));
    ASSERT_TRUE(save());
    auto bordered = saved_when_width(shots, 1284);
    ASSERT_TRUE(bordered) << app.stderr_text();
    EXPECT_EQ(bordered->height, 724u);
    // Equal to the document whose elements moved by (2, 2) with the border.
    EXPECT_EQ(differing_bytes(*bordered, expected([](Editor& e) {
                  e.apply_picture_operation(PictureOperation::Border);
              })),
              0u);

    ASSERT_TRUE(testsupport::choose_menu_entry(x, app, *win, edit, testsupport::editor_menu_entry_y(0)));
    ASSERT_TRUE(save());
    auto undone = saved_when_width(shots, 1280);
    ASSERT_TRUE(undone) << app.stderr_text();
    EXPECT_EQ(undone->height, 720u);
    EXPECT_EQ(differing_bytes(*undone, *first), 0u);
    app.kill();
}

// Written to the build folder's tests/preview-*.png for a person to look at.
TEST(EditorE2E, DocumentationPicturesOfThePreviewScreens) {
    const struct {
        const char* view;
        int width, height;
    } views[] = {{"viewer", 1200, 760}, {"overlay", 1280, 720}, {"prefs:ia", 960, 680}};
    for (const auto& v : views) {
        SCOPED_TRACE(v.view);
        XSession x;
        ASSERT_TRUE(x.ok()) << x.error();
        std::string name = v.view;
        std::replace(name.begin(), name.end(), ':', '-');
        const fs::path out = fs::current_path() / ("preview-" + name + ".png");
        fs::remove(out);
        auto& p = x.start_orvanta({"--screenshot", out.string()}, {{"ORVANTA_VIEW", v.view}});
        ASSERT_EQ(p.wait(90.0), 0) << p.stderr_text();
        const auto pic = render_test::read_png(out.string());
        ASSERT_TRUE(pic);
        EXPECT_EQ(int(pic->width), v.width);
        EXPECT_EQ(int(pic->height), v.height);
    }
}

}  // namespace
