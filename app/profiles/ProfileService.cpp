#include "app/profiles/ProfileService.h"

#include "app/profiles/ProfileName.h"
#include "app/profiles/ProfileValues.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lumenkey {

namespace {

std::string inQuotes(const std::string& name) { return "\"" + name + "\""; }

} // namespace

ProfileService::ProfileService(EffectSettings& settings, ProfileFolder folder, MainQueue& mainQueue, Logger& logger)
    : settings_(settings), folder_(std::move(folder)), logger_(logger) {
    reload();
    settingsChanged_ = settings_.changes().subscribe([this] { refreshActive(); });
    watch_ = ProfileFolderWatch::start(folder_.folder(), mainQueue, [this] { reload(); });
    if (!watch_) {
        logger_.log("Lumenkey: profiles: cannot follow " + folder_.folder().string() +
                    " (inotify); profiles copied in show after the next change");
    }
}

ProfileService::~ProfileService() {
    watch_.reset();
    settingsChanged_.reset();
}

void ProfileService::reload() {
    std::vector<Known> known;
    for (ProfileFile& file : folder_.list()) {
        Known entry{{file.name, file.broken}, nullptr};
        if (file.broken) {
            if (std::find(saidBroken_.begin(), saidBroken_.end(), file.name) == saidBroken_.end()) {
                saidBroken_.push_back(file.name);
                logger_.log("Lumenkey: profiles: " + folder_.pathOf(file.name).string() + " " + file.problem +
                            "; the profile " + inQuotes(file.name) + " is not used until it is saved again");
            }
        } else {
            std::erase(saidBroken_, file.name);
            entry.values = profileValuesOf(file.values);
        }
        known.push_back(std::move(entry));
    }
    std::vector<Listed> listed;
    listed.reserve(known.size());
    for (const Known& entry : known) {
        listed.push_back(entry.listed);
    }
    const bool listChanged = listed != listed_;
    known_ = std::move(known);
    listed_ = std::move(listed);
    const std::string activeBefore = active_;
    refreshActive();
    if (listChanged && active_ == activeBefore) {
        changes_.notify();  // refreshActive told already when the active one changed
    }
}

void ProfileService::refreshActive() {
    const nlohmann::json current = profileValuesOf(settings_);
    std::string active;
    for (const Known& entry : known_) {
        if (!entry.listed.broken && entry.values == current) {
            active = entry.listed.name;
            break;
        }
    }
    if (active != active_) {
        active_ = std::move(active);
        changes_.notify();
    }
}

const ProfileService::Known* ProfileService::find(const std::string& name) const {
    auto found = std::find_if(known_.begin(), known_.end(), [&](const Known& k) { return k.listed.name == name; });
    return found == known_.end() ? nullptr : &*found;
}

bool ProfileService::usable(const std::string& name) const {
    const Known* entry = find(name);
    return entry != nullptr && !entry->listed.broken;
}

std::optional<ProfileService::Failure> ProfileService::checkName(const std::string& name) const {
    if (auto problem = profileNameProblem(name)) {
        return Failure{Failure::Kind::invalidName, *problem};
    }
    return std::nullopt;
}

std::optional<ProfileService::Failure> ProfileService::save(const std::string& name) {
    if (auto failure = checkName(name)) {
        return failure;
    }
    if (auto failed = folder_.save(name, profileValuesOf(settings_))) {
        std::string message = "Could not save the profile " + inQuotes(name) + ": " + failed->step;
        if (failed->error != 0) {
            message += " (" + std::string(std::strerror(failed->error)) + ")";
        }
        return Failure{Failure::Kind::writeFailed, message};
    }
    reload();
    return std::nullopt;
}

std::optional<ProfileService::Failure> ProfileService::use(const std::string& name) {
    if (auto failure = checkName(name)) {
        return failure;
    }
    // The folder may have changed within the watch's quiet moment: judge the
    // file as it is now.
    auto file = folder_.read(name);
    if (!file) {
        return Failure{Failure::Kind::noSuchProfile, "No profile named " + inQuotes(name)};
    }
    if (file->broken) {
        return Failure{Failure::Kind::broken, "The profile " + inQuotes(name) + " " + file->problem + "; it is not used"};
    }
    settings_.writeValues(profileValuesOf(file->values));
    reload();
    return std::nullopt;
}

std::optional<ProfileService::Failure> ProfileService::useNext() {
    std::vector<std::string> names;
    for (const Known& entry : known_) {
        if (!entry.listed.broken) {
            names.push_back(entry.listed.name);
        }
    }
    if (names.empty()) {
        return Failure{Failure::Kind::noSuchProfile, "No profile is saved"};
    }
    auto at = std::find(names.begin(), names.end(), active_);
    const std::string& next = (at == names.end() || std::next(at) == names.end()) ? names.front() : *std::next(at);
    return use(next);
}

std::optional<ProfileService::Failure> ProfileService::remove(const std::string& name) {
    if (auto failure = checkName(name)) {
        return failure;
    }
    if (!folder_.remove(name)) {
        if (errno == ENOENT) {
            return Failure{Failure::Kind::noSuchProfile, "No profile named " + inQuotes(name)};
        }
        return Failure{Failure::Kind::writeFailed,
                       "Could not delete the profile " + inQuotes(name) + " (" + std::strerror(errno) + ")"};
    }
    reload();
    return std::nullopt;
}

std::optional<ProfileService::Failure> ProfileService::rename(const std::string& from, const std::string& to) {
    if (auto failure = checkName(from)) {
        return failure;
    }
    if (auto failure = checkName(to)) {
        return failure;
    }
    if (from == to) {
        return folder_.read(from) ? std::nullopt
                                  : std::optional(Failure{Failure::Kind::noSuchProfile, "No profile named " + inQuotes(from)});
    }
    if (!folder_.rename(from, to)) {
        const int error = errno;
        if (error == ENOENT) {
            return Failure{Failure::Kind::noSuchProfile, "No profile named " + inQuotes(from)};
        }
        if (error == EEXIST) {
            return Failure{Failure::Kind::exists, "A profile named " + inQuotes(to) + " exists already"};
        }
        return Failure{Failure::Kind::writeFailed,
                       "Could not rename the profile " + inQuotes(from) + " (" + std::strerror(error) + ")"};
    }
    reload();
    return std::nullopt;
}

nlohmann::json ProfileService::currentValues() const { return profileValuesOf(settings_); }

void ProfileService::useValues(const nlohmann::json& values) {
    settings_.writeValues(values);
}

} // namespace lumenkey
