// Preview screens: reading ORVANTA_VIEW and the made-up pictures.

#include <gtest/gtest.h>

#include "app/preview_screens.h"
#include "editor/editor.h"
#include "support/headless_app.h"

namespace {

using app::PreviewKind;

TEST(Preview, VariableValues) {
    struct Case {
        const char* value;
        PreviewKind kind;
        PrefsTab tab = PrefsTab::Shortcuts;
        bool ready = false;
    };
    const Case cases[] = {
        {nullptr, PreviewKind::None},
        {"", PreviewKind::None},
        {"viewer", PreviewKind::Viewer},
        {"  viewer\t", PreviewKind::Viewer},
        {"Viewer", PreviewKind::None},
        {"AI", PreviewKind::None},
        {"vi\xffwer", PreviewKind::None},
        {"viewer\xc3", PreviewKind::None},
        {"ai", PreviewKind::Ai},
        {"ai:ready", PreviewKind::Ai, PrefsTab::Shortcuts, true},
        {"ai: ready ", PreviewKind::Ai, PrefsTab::Shortcuts, true},
        {"ai:READY", PreviewKind::Ai},
        {"overlay", PreviewKind::Overlay},
        {"prefs", PreviewKind::Prefs},
        {"prefs:3", PreviewKind::Prefs, PrefsTab::Ai},
        {"prefs:+3", PreviewKind::Prefs, PrefsTab::Ai},
        {"prefs:0004", PreviewKind::Prefs, PrefsTab::About},
        {"settings:IA", PreviewKind::Prefs, PrefsTab::Ai},
        {"prefs:ai", PreviewKind::Prefs, PrefsTab::Ai},
        {"prefs:\u00c0 propos", PreviewKind::Prefs, PrefsTab::About},
        {"prefs:G\u00c9N\u00c9RAL", PreviewKind::Prefs, PrefsTab::Shortcuts},
        {"prefs: Apparence ", PreviewKind::Prefs, PrefsTab::Appearance},
        {"prefs:saving", PreviewKind::Prefs, PrefsTab::Saving},
        {"prefs:7", PreviewKind::Prefs},
        {"prefs:-1", PreviewKind::Prefs},
        {"prefs:+", PreviewKind::Prefs},
        {"prefs:99999999999999999999", PreviewKind::Prefs},
        {"prefs:about:x", PreviewKind::Prefs},
        {"prefs:unknown", PreviewKind::Prefs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        const app::PreviewRequest r = app::parse_preview(c.value);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.tab, c.tab);
        EXPECT_EQ(r.ready, c.ready);
    }
}

TEST(Preview, DemoPictures) {
    const Image pic = app::demo_picture();
    ASSERT_EQ(pic.width, 1280u);
    ASSERT_EQ(pic.height, 720u);
    const auto px = [](const Image& img, std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = img.row(y) + std::size_t(x) * 4;
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(px(pic, 0, 0), (std::array<int, 4>{11, 12, 15, 255}));
    EXPECT_EQ(px(pic, 321, 400), (std::array<int, 4>{212, 175, 55, 255}));
    EXPECT_EQ(px(pic, 600, 539), (std::array<int, 4>{212, 175, 55, 255}));
    EXPECT_EQ(px(pic, 322, 182), (std::array<int, 4>{19, 21, 26, 255}));
    EXPECT_EQ(px(pic, 960, 300), (std::array<int, 4>{11, 12, 15, 255}));
    const Image desk = app::demo_desktop();
    EXPECT_EQ(px(desk, 0, 0), (std::array<int, 4>{44, 61, 92, 255}));
    EXPECT_EQ(px(desk, 1279, 719), (std::array<int, 4>{18, 24, 33, 255}));  // t = 1
    EXPECT_EQ(px(desk, 90, 70), (std::array<int, 4>{230, 232, 236, 255}));
    EXPECT_EQ(px(desk, 200, 300), (std::array<int, 4>{61, 111, 216, 255}));
    EXPECT_EQ(px(desk, 1189, 639), (std::array<int, 4>{30, 31, 36, 255}));
}

// The AI preview: the text extraction answered with the sample answer, the
// description stopped, nothing in flight.
TEST(Preview, AiScreenHoldsTheSampleAnswer) {
    auto app = testsupport::headless_app("/nonexistent/orvanta-test");
    app::open_preview_screen(*app, app::parse_preview("ai"));
    Editor* ed = app->shown_editor();
    ASSERT_TRUE(ed && ed->ai_panel);
    const auto& entries = ed->ai_panel->entries;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].state, AiEntryState::Answer);
    EXPECT_EQ(entries[0].text,
              "Tableau de bord — mars 2026\n"
              "\n"
              "Total facturé : 12 480,50 €\n"
              "En attente : 3 factures (2 190,00 €)\n"
              "Retard : 1 facture de 890,00 €\n"
              "\n"
              "Le pic de la semaine 11 vient de la refacturation du matériel.");
    EXPECT_EQ(entries[0].text.size(), 198u);
    EXPECT_EQ(entries[1].state, AiEntryState::Stopped);
    EXPECT_FALSE(ed->ai_request);
}

}  // namespace
