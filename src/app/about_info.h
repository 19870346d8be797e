#pragma once
// Who makes the program and where to find it: one place for the home
// window's credit, the about block and the update window's web-site button.

#include <string>
#include <string_view>

#include "i18n/i18n.h"

namespace app {

inline constexpr std::string_view kProductName = "Orvanta";
inline constexpr std::string_view kVersion = ORVANTA_VERSION;
inline constexpr std::string_view kPublisherName = "Norvesk";
inline constexpr std::string_view kWebSite = "https://orvanta.app";

// The main window's title in the current language.
inline std::string window_title() {
    return std::string(kProductName) + " v" + std::string(kVersion) + " \u2014 " + i18n::tr("app.window_subtitle");
}

}  // namespace app
