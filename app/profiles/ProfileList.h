#pragma once

#include "platform/ChangeNotifier.h"

#include <optional>
#include <string>
#include <vector>

namespace lumenkey {

struct ProfileListing {
    std::string name;
    bool broken = false;

    bool operator==(const ProfileListing&) const = default;
};

struct ProfileFailure {
    enum class Kind {
        noSuchProfile,
        invalidName,
        broken,      // the profile's file does not parse: it is never applied
        exists,      // rename: a profile of the new name is there
        writeFailed, // the folder or the file could not be written
    };
    Kind kind;
    std::string message;  // for the user, e.g. "No profile named \"Work\""
};

// What the windows take from the user's profiles: the list, told when it
// changes, and saving the current lighting under a name. The profiles
// themselves in the program; a stand-in that asks the program in the windows'
// helper. Main thread.
class ProfileList {
public:
    virtual ~ProfileList() = default;
    // Every profile in name order, broken ones marked.
    virtual const std::vector<ProfileListing>& profiles() const = 0;
    virtual std::optional<ProfileFailure> save(const std::string& name) = 0;
    // Told after the list of profiles or the active one changed.
    virtual ChangeNotifier& changes() = 0;
};

} // namespace lumenkey
