#pragma once
// The update service's answer.

#include <optional>
#include <string>

struct Changelog {
    std::string version;
    std::string text;
};

struct Release {
    std::string latest_version;  // JSON key "latestVersion"
    bool update_available = false;  // "updateAvailable"
    std::optional<Changelog> changelog;
};
