/*
 * Mirrors the in-memory settings to a JSON file. A set in the base class raises the version and
 * calls didWrite, which wakes writerLoop; that thread calls writeIfNeeded, which merges the
 * changed keys over the file's present content, replaces the file and publishes the version
 * written. fileMutex_ covers that whole read, merge and write, and stateMutex_ is taken inside it,
 * never the other way round. stateMutex_ guards the writer's counters and stop flag and is not
 * held during file access, so setters do not wait for the disk.
 */
#include "app/settings/JsonFileDefaultsStore.h"

#include "app/settings/SettingsFile.h"
#include "platform/Format.h"
#include "platform/Log.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace lumenkey {

namespace {

std::string errnoText(int error) {
    return std::strerror(error);
}

std::optional<std::filesystem::path> settingsFileIn(const std::optional<std::filesystem::path>& configHome) {
    if (!configHome) {
        return std::nullopt;
    }
    return *configHome / "lumenkey" / "settings.json";
}

} // namespace

// The null tests come before the first character is read, and an empty string fails the '/' test.
// For example, "conf" with home "/home/u" gives "/home/u/.config".
std::optional<std::filesystem::path> configHomeFor(const char* xdgConfigHome, const char* home) {
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') {
        return std::filesystem::path(xdgConfigHome);
    }
    if (home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".config";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> settingsPathFor(const char* xdgConfigHome, const char* home) {
    return settingsFileIn(configHomeFor(xdgConfigHome, home));
}

std::optional<std::filesystem::path> userConfigHome() {
    const char* home = std::getenv("HOME");
    // Declared outside the block because `home` may point into it until configHomeFor has run.
    std::string fromPasswd;
    if (home == nullptr || home[0] == '\0') {
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        // getpwuid_r also returns 0 when the user has no entry, leaving `found` null, so both are
        // tested. The directory is copied out because it points into `buffer`, which ends with
        // this block.
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr) {
            fromPasswd = found->pw_dir;
            home = fromPasswd.c_str();
        }
    }
    return configHomeFor(std::getenv("XDG_CONFIG_HOME"), home);
}

std::optional<std::filesystem::path> defaultSettingsPath() { return settingsFileIn(userConfigHome()); }

// A delay outside the range above 0 up to 1 second, NaN included, becomes 0, which means no
// gathering: 0.5 stays 0.5, while 5.0 becomes 0. The thread starts last, so load() can touch the
// file state before any other thread uses it.
JsonFileDefaultsStore::JsonFileDefaultsStore(std::filesystem::path path, Logger& logger, double writeDelaySeconds)
    : path_(std::move(path)), logger_(logger),
      writeDelaySeconds_(writeDelaySeconds > 0 && writeDelaySeconds <= 1.0 ? writeDelaySeconds : 0.0) {
    load();
    writer_ = std::thread([this] { writerLoop(); });
}

JsonFileDefaultsStore::~JsonFileDefaultsStore() {
    {
        // Set under the lock so that the writer cannot test the flag, miss the notification and
        // then sleep for good.
        std::lock_guard lock(stateMutex_);
        stopping_ = true;
    }
    stateChanged_.notify_all();
    writer_.join();
    // The writer leaves without writing once it sees stopping_, so pending changes are written
    // here, after the join.
    flush();
}

void JsonFileDefaultsStore::load() {
    // Writes go where a symbolic link at the path leads; the link stays.
    const auto target = settingsWriteTarget(path_);
    if (target) {
        // Left by a write that was killed between writing and renaming.
        removeStaleTemporaryFiles(*target);
    }
    const CurrentFile current = readCurrentFile();
    if (current.state == CurrentFile::State::object) {
        // replaceAll neither raises the version nor calls didWrite, so loading does not schedule a
        // write.
        replaceAll(current.object);
    }
    // An unusable file has already been logged and will not be written, so a warning about its
    // folder would add nothing.
    if (current.state != CurrentFile::State::unusable && target) {
        warnIfFolderCannotBeWritten(target->parent_path());
    }
}

// Classifies the file and deals with a bad one on the spot. The outcomes that end in `unusable`
// clear writable_, here or in moveAside, and nothing sets it again, so the store stays memory-only
// for the rest of its life.
JsonFileDefaultsStore::CurrentFile JsonFileDefaultsStore::readCurrentFile() {
    const auto read = readSettingsFile(path_);
    const char* reason = nullptr;
    switch (read.outcome) {
    case SettingsFileRead::Outcome::absent:
        // A missing file counts as an empty object, so the first write can create it. On reload()
        // a deleted file therefore drops the values in memory, except changes not yet written.
        return {CurrentFile::State::object, nlohmann::json::object()};
    case SettingsFileRead::Outcome::unreadable:
        writable_ = false;
        logger_.log(strprintf("Lumenkey: cannot read the settings file %s (%s); settings will not be saved",
                              path_.c_str(), errnoText(read.error).c_str()));
        return {CurrentFile::State::unusable, {}};
    case SettingsFileRead::Outcome::notRegular:
        // Not ours to move or replace: whatever it is, it stays as it is.
        writable_ = false;
        logger_.log(strprintf("Lumenkey: settings file %s is %s, not a regular file; running on the defaults, "
                              "and changes to the settings will not be kept",
                              path_.c_str(), read.kind));
        return {CurrentFile::State::unusable, {}};
    case SettingsFileRead::Outcome::tooLarge:
        reason = "it is larger than 1 MiB";
        break;
    case SettingsFileRead::Outcome::read: {
        auto parsed = parseSettingsText(read.text);
        for (const auto& key : parsed.ignoredKeys) {
            logger_.log(strprintf("Lumenkey: settings file %s: ignored the value of \"%s\", a number beyond the "
                                  "range of a double; that setting reads as its default",
                                  path_.c_str(), key.c_str()));
        }
        if (parsed.object) {
            return {CurrentFile::State::object, std::move(*parsed.object)};
        }
        reason = parsed.problem;
        break;
    }
    }
    // Moves the file a symbolic link leads to, so the link itself stays; path_ is used only when
    // no target can be found.
    const auto target = settingsWriteTarget(path_);
    if (!moveAside(target.value_or(path_), reason)) {
        return {CurrentFile::State::unusable, {}};
    }
    movedAside_ = true;
    return {CurrentFile::State::movedAside, {}};
}

bool JsonFileDefaultsStore::reload() {
    std::lock_guard fileLock(fileMutex_);
    if (!writable_) {
        return false;  // a file the store does not touch is not followed either
    }
    // A file that cannot be used is moved aside as at start; the values stay
    // as they were and the next change writes them.
    CurrentFile current = readCurrentFile();
    // writtenVersion_ is the dividing line: if it is 4, a key set at version 5 keeps its value in
    // memory, while one set at version 3 takes the file's.
    return current.state == CurrentFile::State::object && replaceKeeping(std::move(current.object), writtenVersion_);
}

bool JsonFileDefaultsStore::moveAside(const std::filesystem::path& file, const char* reason) {
    // Never overwrite what the user may want back: move it to a name that is free.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path aside = file;
        aside += attempt == 0 ? std::string(".corrupt") : strprintf(".corrupt.%d", attempt);
        // RENAME_NOREPLACE makes the test for a free name and the move one step, so a file that
        // appears meanwhile is not overwritten. The names tried run from .corrupt and .corrupt.1
        // up to .corrupt.99.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            logger_.log(strprintf("Lumenkey: settings file %s was unusable (%s); moved it aside to %s",
                                  path_.c_str(), reason, aside.c_str()));
            return true;
        }
        // Other errors do not mean that the name is taken, so another name would not help.
        if (errno != EEXIST) {
            break;
        }
    }
    // Kept before the formatting and logging below, which may change errno. When all 100 names are
    // taken it is EEXIST.
    const int error = errno;
    writable_ = false;
    logger_.log(strprintf("Lumenkey: settings file %s was unusable (%s) and could not be moved aside (%s); "
                          "settings will not be saved",
                          path_.c_str(), reason, errnoText(error).c_str()));
    return false;
}

void JsonFileDefaultsStore::warnIfFolderCannotBeWritten(const std::filesystem::path& folder) {
    // Said once, at start: the user learns it before changing anything, not at quit.
    const auto state = checkSettingsFolder(folder);
    switch (state.state) {
    case SettingsFolderState::State::writable:
        return;
    case SettingsFolderState::State::readOnly:
        logger_.log(strprintf("Lumenkey: the settings folder %s cannot be written (%s); changes to the settings "
                              "will not be kept",
                              folder.c_str(), errnoText(state.error).c_str()));
        break;
    case SettingsFolderState::State::cannotCreate:
        logger_.log(strprintf("Lumenkey: the settings folder %s cannot be created (%s: %s); changes to the "
                              "settings will not be kept",
                              folder.c_str(), state.folder.c_str(), errnoText(state.error).c_str()));
        break;
    }
    // load() calls this without the lock; a caller already holding fileMutex_ would deadlock, as
    // std::mutex is not recursive.
    std::lock_guard lock(fileMutex_);
    lastWriteFailed_ = true;  // the first failed write says nothing more
}

void JsonFileDefaultsStore::didWrite() {
    const uint64_t v = version();
    {
        std::lock_guard lock(stateMutex_);
        // Threads may arrive out of order: if 7 is recorded before 6, the maximum keeps 7.
        pendingVersion_ = std::max(pendingVersion_, v);
    }
    stateChanged_.notify_all();
}

bool JsonFileDefaultsStore::flush() {
    return writeIfNeeded();
}

bool JsonFileDefaultsStore::waitUntilWritten(double timeoutSeconds) {
    // The goal is fixed on entry, so writes made during the wait do not extend it. A flush() from
    // another thread satisfies it too.
    const uint64_t target = version();
    std::unique_lock lock(stateMutex_);
    return stateChanged_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                  [&] { return publishedWritten_ >= target; });
}

bool JsonFileDefaultsStore::writeIfNeeded() {
    std::lock_guard fileLock(fileMutex_);
    uint64_t v = 0;
    std::vector<std::string> changed;
    // The values, the changed keys and the version come from one locked snapshot, so they belong
    // together.
    const nlohmann::json memory = snapshotChangedSince(writtenVersion_, &v, &changed);
    // Tested before writable_, so a store that cannot write still reports success when nothing is
    // pending.
    if (v <= writtenVersion_) {
        return true;
    }
    if (!writable_) {
        return false;
    }
    // The changes go on top of the file as it is now, so that what an editor
    // or another program put there since it was read is kept.
    CurrentFile current = readCurrentFile();
    if (current.state == CurrentFile::State::unusable) {
        return false;
    }
    // Where this store moved the file aside, what it holds is written whole.
    const bool usable = current.state == CurrentFile::State::object && !(movedAside_ && current.object.empty());
    nlohmann::json object = usable ? std::move(current.object) : memory;
    for (const std::string& key : changed) {
        if (const auto it = memory.find(key); it != memory.end()) {
            object[key] = *it;
        }
    }
    // Invalid UTF-8 in a stored string must not stop the file from being written.
    const std::string text = object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (!writeFile(text)) {
        return false;
    }
    // Advances only after a successful write, so a failed one leaves its keys to be picked up by
    // the next attempt.
    writtenVersion_ = v;
    movedAside_ = false;
    // Brings keys that others put in the file into memory. With v at 5, a value set as version 6
    // during the file write is kept and stays pending.
    replaceKeeping(std::move(object), v);
    {
        std::lock_guard lock(stateMutex_);
        publishedWritten_ = v;
    }
    stateChanged_.notify_all();
    return true;
}

bool JsonFileDefaultsStore::writeFile(const std::string& text) {
    std::optional<SettingsWriteFailure> failure;
    if (const auto target = settingsWriteTarget(path_)) {
        failure = replaceFileAtomically(*target, text);
    } else {
        failure = SettingsWriteFailure{"following its symbolic link", errno};
    }
    if (failure) {
        // One line per failure streak, not one per slider movement.
        if (!lastWriteFailed_) {
            const std::string why =
                failure->error != 0 ? failure->step + " failed (" + errnoText(failure->error) + ")" : failure->step;
            logger_.log(strprintf("Lumenkey: cannot save the settings to %s: %s; changes to the settings will not "
                                  "be kept",
                                  path_.c_str(), why.c_str()));
        }
        lastWriteFailed_ = true;
        return false;
    }
    // A success is logged only when it ends a failure streak; clearing the flag lets the next
    // streak be logged again.
    if (lastWriteFailed_) {
        logger_.log(strprintf("Lumenkey: settings saved to %s again", path_.c_str()));
    }
    lastWriteFailed_ = false;
    return true;
}

void JsonFileDefaultsStore::writerLoop() {
    // The highest version tried, whether or not it was written. With 5 pending and 3 published, a
    // failed attempt sets this to 5 and the thread sleeps until version 6 arrives; without it the
    // loop would retry without pause.
    uint64_t attempted = 0;
    std::unique_lock lock(stateMutex_);
    for (;;) {
        stateChanged_.wait(lock, [&] { return stopping_ || pendingVersion_ > std::max(attempted, publishedWritten_); });
        if (stopping_) {
            return;  // the destructor writes what is left
        }
        if (writeDelaySeconds_ > 0) {
            // Gather a burst of writes (a slider being dragged) into one file write.
            stateChanged_.wait_for(lock, std::chrono::duration<double>(writeDelaySeconds_), [&] { return stopping_; });
            if (stopping_) {
                return;
            }
        }
        // Read after the delay, so it covers the versions gathered during it.
        const uint64_t target = pendingVersion_;
        // writeIfNeeded locks stateMutex_ to publish its result, so holding it here would
        // deadlock.
        lock.unlock();
        writeIfNeeded();
        lock.lock();
        attempted = std::max(attempted, target);
    }
}

} // namespace lumenkey
