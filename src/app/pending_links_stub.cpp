// Interim, weak stand-ins until the settings file, the single-instance client
// and the migration land. Delete this file then: a static library may pick a
// weak stand-in over the real definition.
#include <filesystem>
#include <optional>

#include "instance/instance.h"
#include "settings/migration.h"
#include "settings/settings.h"

__attribute__((weak)) bool instance::InstanceClient::send(const std::filesystem::path&, std::string_view) {
    return false;
}
__attribute__((weak)) migrate::Outcome migrate::run() { return {}; }
__attribute__((weak)) std::optional<std::filesystem::path> Settings::path() { return std::nullopt; }
__attribute__((weak)) Settings Settings::load() { return Settings{}; }
