// Preview screens: reading ORVANTA_VIEW and the made-up pictures.

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/preview_screens.h"
#include "editor/editor.h"
#include "i18n/i18n.h"
#include "overlay/overlay.h"
#include "support/headless_app.h"

namespace {

using app::PreviewKind;

// The rows work as a table: `tab` and `ready` default to Shortcuts and false, so a row that names
// only a kind also checks that the rest of the request keeps those values.
TEST(Preview, VariableValues) {
    struct Case {
        const char* value;
        PreviewKind kind;
        PrefsTab tab = PrefsTab::Shortcuts;
        bool ready = false;
    };
    // Case counts in the part before the colon and in "ready", so "Viewer" and "ai:READY" are not
    // recognised, while page names ignore it: "IA" and "ai" both give Ai. Broken UTF-8 gives None.
    // A page number may carry a plus sign or leading zeros, so "0004" is page 4, About. A number
    // out of range or too long for 64 bits, or an unknown page name, still opens the preferences,
    // on Shortcuts.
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
        // The null row gets a readable label here, so a failure names the value that caused it.
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        const app::PreviewRequest r = app::parse_preview(c.value);
        // These checks do not stop the loop, so one run reports every row that is wrong.
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.tab, c.tab);
        EXPECT_EQ(r.ready, c.ready);
    }
}

TEST(Preview, DemoPictures) {
    const Image pic = app::demo_picture();
    // The size must be right before any sampling: the coordinates below are fixed, and a smaller
    // picture would be read past its end.
    ASSERT_EQ(pic.width, 1280u);
    ASSERT_EQ(pic.height, 720u);
    // Pixels are four bytes in red, green, blue, alpha order. They are widened to int so that a
    // failed comparison prints numbers rather than characters, and the offset is computed in
    // size_t before it is added to the row.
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
    // The last pixel of a 1280 × 720 desktop is the far end of the background gradient; (0, 0)
    // above is its start. Together they pin both end colours.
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
    Editor* ed = app->editors.shown();
    // Both the editor and its panel must exist before `entries` is bound, since it refers into the
    // panel and is valid only while the app lives.
    ASSERT_TRUE(ed && ed->ai_panel);
    const auto& entries = ed->ai_panel->entries;
    // The count is fatal because both entries are indexed below.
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
    // The size counts UTF-8 bytes, not letters: the text has 188 characters, two é add one byte
    // each, and the dash and three euro signs add two each, giving 198. A no-break space in place
    // of a plain one would change the total.
    EXPECT_EQ(entries[0].text.size(), 198u);
    EXPECT_EQ(entries[1].state, AiEntryState::Stopped);
    EXPECT_FALSE(ed->ai_request);
}

// What each preview screen puts in place: the editor on the demo picture
// with its annotations (the AI panel and the summary question for "ai"),
// the cover over the made-up desktop with its selection, the preferences on
// their tab; an unknown value leaves the home screen.
TEST(Preview, EachScreenHoldsWhatItShows) {
    const Image demo = app::demo_picture();
    // Sizes are compared first, so that the row loop never reads beyond the smaller picture; after
    // that, every byte must match, alpha included.
    const auto same_pixels = [](const Image& a, const Image& b) {
        if (a.width != b.width || a.height != b.height) return false;
        for (std::uint32_t y = 0; y < a.height; ++y)
            if (!std::equal(a.row(y), a.row(y) + std::size_t(a.width) * 4, b.row(y))) return false;
        return true;
    };
    // Each value gets a fresh app, so nothing left by one screen can satisfy the checks of the
    // next.
    for (const char* value : {"viewer", "ai", "ai:ready"}) {
        SCOPED_TRACE(value);
        auto app = testsupport::headless_app("/nonexistent/orvanta-test");
        app::open_preview_screen(*app, app::parse_preview(value));
        const Editor* ed = app->editors.shown();
        ASSERT_TRUE(ed);
        // The title is looked up through the translation table, so the check holds whatever
        // language is active.
        EXPECT_EQ(ed->title, i18n::tr("app.title.preview"));
        EXPECT_FALSE(ed->saved_path);
        EXPECT_FALSE(ed->modified);
        EXPECT_TRUE(same_pixels(*ed->image, demo));
        EXPECT_FALSE(ed->elements.empty()) << "no demonstration annotations";
        // The prefix covers both "ai" and "ai:ready". For "viewer" it is false, which makes the
        // next two checks require that the panel is absent and not marked ready.
        const bool ai = std::string_view(value).starts_with("ai");
        EXPECT_EQ(ed->ai_panel.has_value(), ai);
        EXPECT_EQ(ed->ai_ready, ai);
        EXPECT_FALSE(ed->ai_request);
        if (ai) {
            // Only "ai:ready" fills in the question; plain "ai" must leave it empty.
            EXPECT_EQ(ed->ai_panel->question,
                      std::string_view(value) == "ai:ready" ? i18n::tr("editor.ai.example.summary") : "");
        }
    }
    {
        SCOPED_TRACE("overlay");
        auto app = testsupport::headless_app("/nonexistent/orvanta-test");
        app::open_preview_screen(*app, app::parse_preview("overlay"));
        // The cover is a session beside the current screen, not a screen of its own, so the app
        // still reports Home.
        EXPECT_EQ(app->screen_kind(), ScreenKind::Home);
        ASSERT_TRUE(app->cover_session);
        // `c` refers to state inside the session, so the lock is held until the block ends. Being
        // declared after `app`, it is released before the app and its mutex are destroyed.
        std::lock_guard lock(app->cover_session->mutex());
        const overlay::CoverState& c = app->cover_session->state_locked();
        EXPECT_EQ(c.mode, CoverMode::Region);
        EXPECT_TRUE(c.magnifier);
        ASSERT_EQ(c.snapshot.monitors.size(), 1u);
        EXPECT_EQ(c.snapshot.monitors[0].width, 1280);
        EXPECT_EQ(c.snapshot.monitors[0].height, 720);
        ASSERT_EQ(c.snapshot.images.size(), 1u);
        EXPECT_TRUE(same_pixels(*c.snapshot.images[0], app::demo_desktop()));
        EXPECT_EQ(c.cursor, (selection::Point{900, 490}));
        EXPECT_EQ(c.pointer, (selection::Point{900, 490}));
        // The selection ends where the pointer stands: 380 + 520 = 900 and 190 + 300 = 490, as if
        // it had just been dragged to its bottom-right corner.
        EXPECT_EQ(c.preset_selection, (geom::Rect32{380, 190, 520, 300}));
    }
    {
        SCOPED_TRACE("prefs:ia and an unknown name");
        auto app = testsupport::headless_app("/nonexistent/orvanta-test");
        app::open_preview_screen(*app, app::parse_preview("prefs:ia"));
        // This must be fatal, because the next line reads the preferences through `screen.prefs`.
        ASSERT_EQ(app->screen_kind(), ScreenKind::Preferences);
        EXPECT_EQ(app->screen.prefs->tab, PrefsTab::Ai);
        auto home = testsupport::headless_app("/nonexistent/orvanta-test");
        // "editor" is not a known value, so opening its request must leave a new app as it was,
        // with no cover either.
        app::open_preview_screen(*home, app::parse_preview("editor"));
        EXPECT_EQ(home->screen_kind(), ScreenKind::Home);
        EXPECT_FALSE(home->cover_session);
    }
}

}  // namespace
