// The preferences' shortcut check names the rows as the screen labels them,
// in the current language.

#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "ui/prefs/prefs.h"

namespace {

// Each case fills the five shortcut rows and expects the full sentence, or nullopt when no two
// rows clash. In the German case region and all are both Ctrl+1, so those two labels appear, in
// row order.
TEST(PrefsShortcuts, ASharedShortcutNamesBothRowsByTheirLabels) {
    Settings s = Settings::make_default();
    struct {
        const char* language;
        std::string region, window, screen, all, last;
        std::optional<std::string> problem;
    } cases[] = {
        {"en", "Ctrl+1", "Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+4",
         "Capture a region and Capture a window use the same shortcut."},
        {"en", "Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+4", "Ctrl+3",
         "Screen under the pointer and Last region use the same shortcut."},
        {"en", "", "", "Ctrl+3", "Ctrl+4", "Ctrl+5", std::nullopt},  // empty rows never clash
        {"de", "Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+1", "",
         "Bereich aufnehmen und Alle Bildschirme verwenden dasselbe Tastenkürzel."},
    };
    for (auto& c : cases) {
        i18n::set_current_language(i18n::language_index(c.language));
        // All five rows are overwritten on each pass because s outlives the loop; a row left out
        // would keep the previous case's shortcut and could clash.
        s.region_hotkey = c.region;
        s.window_hotkey = c.window;
        s.screen_hotkey = c.screen;
        s.all_screens_hotkey = c.all;
        s.last_region_hotkey = c.last;
        const auto problem = PrefsState(s, PrefsTab::Shortcuts).validate_shortcuts();
        EXPECT_EQ(problem, c.problem) << c.language << " " << c.region << c.window << c.screen << c.all << c.last;
    }
    // The language outlives this test, so index 0 is put back for later ones; EXPECT_EQ does not
    // return early, so a mismatch still gets here.
    i18n::set_current_language(0);
}

}  // namespace
