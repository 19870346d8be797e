// The preferences screen drawn through the real gui layer on a private X
// server at 960 × 680: the Shortcuts, Saving and Appearance tabs in both
// looks, against pictures a person has looked at (tolerance of
// support/golden.h). The Shortcuts state shows a listening row and a
// duplicate pair with its footer problem; the Saving state a template
// without the clock, so the example stays the same.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/golden.h"
#include "support/gui_app.h"
#include "support/x_session.h"
#include "ui/prefs/prefs.h"

namespace {

namespace fs = std::filesystem;

struct Shot {
    PrefsTab tab;
    Theme theme;
    const char* name;
};
constexpr Shot kShots[] = {
    {PrefsTab::Shortcuts, Theme::Dark, "shortcuts_dark.png"},  {PrefsTab::Shortcuts, Theme::Light, "shortcuts_light.png"},
    {PrefsTab::Saving, Theme::Dark, "saving_dark.png"},        {PrefsTab::Saving, Theme::Light, "saving_light.png"},
    {PrefsTab::Appearance, Theme::Dark, "look_dark.png"},      {PrefsTab::Appearance, Theme::Light, "look_light.png"},
};

std::unique_ptr<PrefsState> state_for(PrefsTab tab) {
    Settings s = Settings::make_default();
    s.output_dir = "/home/ada/Pictures/Orvanta";
    s.filename_pattern = "${title}-${NUM}";
    s.format = OutputFormat::Jpg;
    s.next_number = 12;
    s.screen_hotkey = "Alt + PrintScreen";  // the same as the window row
    s.language = "fr";  // shown in the combo; the texts stay English until Save
    auto st = std::make_unique<PrefsState>(s, tab, true);
    if (tab == PrefsTab::Shortcuts) st->capturing = 4;
    return st;
}

TEST(PrefsGolden, ThreeTabsInBothLooks) {
    testsupport::XSession x(testsupport::XSession::WindowManager::None);
    ASSERT_TRUE(x.ok()) << x.error();
    (void)x.run({"xdotool", "mousemove", "1900", "1070"});  // no hover
    const auto shots = testsupport::prefs_pictures(x, std::size(kShots), [](std::size_t i) {
        return testsupport::PrefsShot{state_for(kShots[i].tab), kShots[i].theme};
    });
    ASSERT_TRUE(shots);
    ASSERT_EQ(shots->size(), std::size(kShots));

    const fs::path golden = fs::path(ORVANTA_SOURCE_DIR) / "tests/ui/golden/prefs";
    for (std::size_t i = 0; i < shots->size(); ++i)
        testsupport::expect_matches_golden((*shots)[i], golden / kShots[i].name,
                                           fs::current_path() / (std::string("actual_prefs_") + kShots[i].name));
}

}  // namespace
