#include "app/profiles/ProfileFolder.h"
#include "app/profiles/ProfileName.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace lumenkey {

namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The profile named by a file in the folder, or nullopt when the file is none.
std::optional<std::string> profileNameOf(const std::filesystem::path& file) {
    const std::string filename = file.filename().string();
    if (filename.size() <= kProfileFileSuffix.size() ||
        filename.compare(filename.size() - kProfileFileSuffix.size(), kProfileFileSuffix.size(),
                         kProfileFileSuffix) != 0) {
        return std::nullopt;
    }
    std::string name = filename.substr(0, filename.size() - kProfileFileSuffix.size());
    if (profileNameProblem(name)) {
        return std::nullopt;
    }
    return name;
}

ProfileFile readProfile(const std::string& name, const std::filesystem::path& path) {
    ProfileFile profile;
    profile.name = name;
    const SettingsFileRead file = readSettingsFile(path);
    switch (file.outcome) {
    case SettingsFileRead::Outcome::read: {
        nlohmann::json values = nlohmann::json::parse(file.text, nullptr, false);
        if (values.is_discarded() || !values.is_object()) {
            profile.broken = true;
            profile.problem = "does not hold a JSON object";
        } else {
            profile.values = std::move(values);
        }
        break;
    }
    case SettingsFileRead::Outcome::unreadable:
        profile.broken = true;
        profile.problem = "cannot be read";
        break;
    case SettingsFileRead::Outcome::notRegular:
        profile.broken = true;
        profile.problem = std::string("is ") + file.kind + ", not a file";
        break;
    case SettingsFileRead::Outcome::tooLarge:
        profile.broken = true;
        profile.problem = "is too large";
        break;
    case SettingsFileRead::Outcome::absent:
        profile.broken = true;
        profile.problem = "is gone";
        break;
    }
    return profile;
}

} // namespace

bool profileNameLess(const std::string& a, const std::string& b) {
    const bool caseless = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return asciiLower(x) < asciiLower(y);
    });
    const bool caselessOther = std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), [](char x, char y) {
        return asciiLower(x) < asciiLower(y);
    });
    return caseless || (!caselessOther && a < b);
}

std::filesystem::path ProfileFolder::pathOf(const std::string& name) const {
    return folder_ / (name + std::string(kProfileFileSuffix));
}

std::vector<ProfileFile> ProfileFolder::list() const {
    std::vector<ProfileFile> profiles;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        if (auto name = profileNameOf(entry.path())) {
            profiles.push_back(readProfile(*name, entry.path()));
        }
    }
    std::sort(profiles.begin(), profiles.end(),
              [](const ProfileFile& a, const ProfileFile& b) { return profileNameLess(a.name, b.name); });
    return profiles;
}

std::optional<ProfileFile> ProfileFolder::read(const std::string& name) const {
    if (profileNameProblem(name)) {
        return std::nullopt;
    }
    const std::filesystem::path path = pathOf(name);
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
        return std::nullopt;
    }
    return readProfile(name, path);
}

std::optional<SettingsWriteFailure> ProfileFolder::save(const std::string& name, const nlohmann::json& values) const {
    return replaceFileAtomically(pathOf(name), values.dump(2) + "\n");
}

bool ProfileFolder::remove(const std::string& name) const {
    return ::unlink(pathOf(name).c_str()) == 0;
}

bool ProfileFolder::rename(const std::string& from, const std::string& to) const {
    // renameat2's RENAME_NOREPLACE: a profile of the new name is never lost.
    return ::renameat2(AT_FDCWD, pathOf(from).c_str(), AT_FDCWD, pathOf(to).c_str(), RENAME_NOREPLACE) == 0;
}

} // namespace lumenkey
