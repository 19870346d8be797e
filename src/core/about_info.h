#pragma once
// Who makes the program and where to find it: one place for the home
// window's credit, the about block and the update window's web-site button.

#include <string_view>

namespace core {

inline constexpr std::string_view kProductName = "Orvanta";
inline constexpr std::string_view kVersion = ORVANTA_VERSION;
inline constexpr std::string_view kPublisherName = "Norvesk";
inline constexpr std::string_view kWebSite = "https://orvanta.app";

}  // namespace core
