#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>

namespace lumenkey {

// The settings file's object as it is now, read without changing anything on
// disk: a preview starts from the user's settings and keeps its own changes in
// memory. Anything but a file readSettingsFile reads whole holding a usable JSON
// object gives an empty object.
nlohmann::json readSettingsFileCopy(const std::filesystem::path& path);

} // namespace lumenkey
