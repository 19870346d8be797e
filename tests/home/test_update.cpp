// Which update answers show the update window, and which changelog it shows.

#include <gtest/gtest.h>

#include "ui/update_ui.h"

namespace {

// A skipped version hides only itself: with 0.4.9 skipped, 0.5.0 still shows. A release whose flag
// is false, or whose version is only blanks, stays hidden even when nothing was skipped.
TEST(UpdateWindow, ShowsOnlyNewVersionsNotSkipped) {
    struct Case {
        Release release;
        std::optional<std::string> ignored;
        bool shown;
    };
    const Case cases[] = {
        {{"0.5.0", true, {}}, {}, true},
        {{" 0.5.0\n", true, {}}, {"0.5.0 "}, false},  // blanks around either do not count
        {{"0.5.0", true, {}}, {"0.4.9"}, true},
        {{"0.5.0", false, {}}, {}, false},
        {{"   ", true, {}}, {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::update_worth_showing(c.release, c.ignored), c.shown) << '"' << c.release.latest_version << '"';
}

// Both sides must be trimmed before they are compared: the release says "0.5.0 " and the first log
// " 0.5.0 ", yet they match. The text is trimmed too, so one of only blanks and line feeds gives
// no changelog at all.
TEST(UpdateWindow, ChangelogOnlyOfTheLatestVersionAndNotBlank) {
    struct Case {
        std::optional<Changelog> log;
        std::optional<std::string> shown;
    };
    const Case cases[] = {
        {Changelog{" 0.5.0 ", "  Faster covers.\n"}, "Faster covers."},
        {Changelog{"0.4.9", "An older entry"}, std::nullopt},
        {Changelog{"0.5.0", " \n\t "}, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const Release r{"0.5.0 ", true, c.log};
        EXPECT_EQ(ui::shown_changelog(r), c.shown);
    }
    const Release padded{"0.5.0 ", true, {}};
    EXPECT_EQ(ui::trim_blanks(padded.latest_version), "0.5.0");
}

}  // namespace
