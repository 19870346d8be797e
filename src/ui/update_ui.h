#pragma once
// The update-available window and the about window: two small modal
// windows over the main window. They keep no state; the application decides
// when they show and carries out their answers.

#include <cstdint>
#include <optional>
#include <string>

#include "update/release.h"

namespace ui {

enum class UpdateAnswer : std::uint8_t { WebSite = 0, Skip = 1, Later = 2 };

// Whether a release is worth the window: an update is available, its version
// is not blank and is not the one the user chose to skip (both trimmed).
bool update_worth_showing(const Release& r, const std::optional<std::string>& ignored_version);
// The changelog text to show, when the entry belongs to the latest version
// and is not blank.
std::optional<std::string> shown_changelog(const Release& r);
// `s` without blanks (space, tab, line breaks) at both ends.
std::string trim_blanks(const std::string& s);

// Draws the update window for one frame; its answer in the frame of a click.
std::optional<UpdateAnswer> update_dialog_frame(const Release& r);

enum class AboutAnswer : std::uint8_t { Open = 0, LinkClicked = 1, Dismissed = 2 };
// Draws the about window for one frame; a click outside it dismisses it.
AboutAnswer about_frame();

// The about block (also the preferences' About tab): name, version,
// publisher and the web address as a link; true in the frame of a click.
bool about_block();

}  // namespace ui
