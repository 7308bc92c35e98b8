#pragma once

// The settings file on disk: reading it safely, finding the file a write
// replaces, the folder it lives in, and replacing it atomically. No JSON here.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumenkey {

// Larger than any settings file the program writes by orders of magnitude.
inline constexpr size_t kMaxSettingsFileBytes = 1024 * 1024;

// What a file was when it was read: enough to tell that someone wrote it since.
struct SettingsFileIdentity {
    bool exists = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    friend bool operator==(const SettingsFileIdentity&, const SettingsFileIdentity&) = default;
};
// The identity of what lies at `path` now, following links.
SettingsFileIdentity identityOf(const std::filesystem::path& path);

struct SettingsFileRead {
    enum class Outcome {
        absent,      // nothing at the path (or a link to nothing)
        read,        // `text` holds the whole file
        unreadable,  // a regular file this user cannot read; `error`
        notRegular,  // a folder, FIFO, device or socket: never read, moved or replaced; `kind`
        tooLarge,    // a regular file over kMaxSettingsFileBytes
    };
    Outcome outcome = Outcome::absent;
    std::string text;
    int error = 0;
    const char* kind = "";     // notRegular: "a folder", "a FIFO", "a device", "a socket"
    bool ownedByUser = true;   // whether this user owns what lies at the path
    // How long ago the file was last changed (its modification or status
    // change time, the later one), in seconds; large when unknown.
    double changedSecondsAgo = 1e9;
    SettingsFileIdentity identity;  // of the file read; !exists when absent
};

// Reads the file at `path`, following symbolic links. Only a regular file is
// opened, and without blocking, so a FIFO or a device never stalls or floods
// the caller.
SettingsFileRead readSettingsFile(const std::filesystem::path& path);

// The file that a write to `path` replaces: `path` itself, or where its chain
// of symbolic links leads (a settings file kept with the user's dotfiles). The
// link stays a link. nullopt with errno set when the chain does not end.
std::optional<std::filesystem::path> settingsWriteTarget(const std::filesystem::path& path);

// Whether the settings can be written into `folder`, judged without changing
// anything.
struct SettingsFolderState {
    enum class State {
        writable,      // exists and takes files, or can be created
        readOnly,      // exists, but this user cannot create files in it
        cannotCreate,  // missing, and `folder` (an ancestor in the way) stops it being made
    };
    State state = State::writable;
    std::filesystem::path folder;  // the settings folder, or the ancestor in the way
    int error = 0;                 // EACCES, EROFS, ENOTDIR, ...
    bool ownedByUser = true;       // of `folder`
};
SettingsFolderState checkSettingsFolder(const std::filesystem::path& folder);

// mkdir -p, giving every folder it makes mode 0700: the settings are the
// user's own, so no other local user may plant a file beside them. 0 on
// success, else the errno and, in `failed`, the folder that could not be made.
int createPrivateFolders(const std::filesystem::path& folder, std::filesystem::path* failed = nullptr);

// A settings text that does not parse, kept beside `file` as <name>.corrupt
// (or .corrupt.1, .2, ..., each after the newest there is), byte for byte:
// `file` itself is moved there, never an existing copy overwritten. Once per
// distinct text: when a copy holding `text` exists already, nothing is moved.
// At most kMaxAsideCopies copies are kept; the oldest (lowest number) go first.
inline constexpr int kMaxAsideCopies = 5;
struct SettingsAside {
    enum class Outcome {
        moved,        // `file` is now `aside`
        alreadyKept,  // `aside` holds the same text; `file` was left where it is
        failed,       // `error`: the file could not be moved
    };
    Outcome outcome = Outcome::failed;
    std::filesystem::path aside;
    int error = 0;
};
SettingsAside moveAsideOnce(const std::filesystem::path& file, const std::string& text);

// Removes the temporary files a write to `target` left behind when the program
// was killed between writing and renaming (".<name>.tmp-XXXXXX" beside it).
// Returns how many it removed.
int removeStaleTemporaryFiles(const std::filesystem::path& target);

// Replaces `target` with `text` atomically: a temporary file in the same
// folder, fsync, rename, fsync of the folder; a crash leaves the old file or
// the new one, never half of one. Missing folders are created 0700. A target
// that exists but is not a regular file is never replaced.
struct SettingsWriteFailure {
    std::string step;  // what failed, e.g. "creating the folder /x/lumenkey"
    int error = 0;     // 0: `step` says it all (a target that is no regular file)
    bool changedMeanwhile = false;  // `expected` no longer held: read the file again and retry
};
// With `expected`, the target is replaced only while it still is what was read
// (looked at just before the rename; a target that was absent must still be),
// so that a save made meanwhile is never replaced unread.
std::optional<SettingsWriteFailure> replaceFileAtomically(const std::filesystem::path& target,
                                                          const std::string& text,
                                                          const SettingsFileIdentity* expected = nullptr);

} // namespace lumenkey
