#pragma once

#include "app/settings/SettingsFile.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lumenkey {

// One profile as its file holds it.
struct ProfileFile {
    std::string name;
    bool broken = false;     // the file does not hold a JSON object: never applied, never written over
    std::string problem;     // broken: why, as the log says it
    nlohmann::json values;   // not broken: the file's object, every key as written

    bool operator==(const ProfileFile&) const = default;
};

// The profiles folder ($XDG_CONFIG_HOME/lumenkey/profiles): a profile is a file
// NAME.json in the settings file's own format. Files whose name is no
// profile's name (hidden files, the temporary files of a save) are not
// profiles. Read and written on the main thread; the folder is made (0700) on
// the first save.
class ProfileFolder {
public:
    explicit ProfileFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path pathOf(const std::string& name) const;

    // Every profile, in name order (letter case ignored, then byte order).
    std::vector<ProfileFile> list() const;
    // One profile; nullopt when there is no file of that name.
    std::optional<ProfileFile> read(const std::string& name) const;

    // Writes `values` (an object) as the profile `name`, atomically; replaces a
    // profile of that name, broken or not. The name must have passed
    // profileNameProblem.
    std::optional<SettingsWriteFailure> save(const std::string& name, const nlohmann::json& values) const;
    // Removes the profile's file; false with errno set when it could not.
    bool remove(const std::string& name) const;
    // Renames the profile's file; false with errno set when it could not
    // (EEXIST: a profile of the new name is there; ENOENT: no profile `from`).
    bool rename(const std::string& from, const std::string& to) const;

private:
    std::filesystem::path folder_;
};

// Whether `a` comes before `b` in the profiles' order.
bool profileNameLess(const std::string& a, const std::string& b);

} // namespace lumenkey
