#pragma once
// The update service's answer, and the failure of one check.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

struct Changelog {
    std::string version;
    std::string text;
};

struct Release {
    std::string latest_version;  // JSON key "latestVersion"
    bool update_available = false;  // "updateAvailable"
    std::optional<Changelog> changelog;
};

struct UpdateError {
    enum class Kind : std::uint8_t {
        NotPublished = 0,  // HTTP 404: nothing published for this platform
        Http = 1,          // any other status than 200 and 404, in `status`
        Timeout = 2,       // connecting or the whole exchange ran out of time
        Network = 3,       // any other failure, described by `text`
        Invalid = 4,       // a 200 whose body is not exactly one Release
    };
    Kind kind = Kind::Network;
    std::uint16_t status = 0;
    std::string text;
};

// What one check gives; the payload of UpdateInfo.
using UpdateCheckResult = std::variant<Release, UpdateError>;
