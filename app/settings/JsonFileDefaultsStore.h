#pragma once

#include "app/settings/MemoryDefaultsStore.h"
#include "app/settings/SettingsText.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace lumenkey {

class Logger;

// The user's configuration folder: $XDG_CONFIG_HOME, or $HOME/.config when
// XDG_CONFIG_HOME is unset, empty or not absolute (as the XDG base directory
// rules say). nullopt when neither gives an absolute directory.
std::optional<std::filesystem::path> configHomeFor(const char* xdgConfigHome, const char* home);
// The same from this process's environment, falling back to the password
// database when HOME is unset.
std::optional<std::filesystem::path> userConfigHome();

// Where the settings live: $XDG_CONFIG_HOME/lumenkey/settings.json, or
// $HOME/.config/lumenkey/settings.json when XDG_CONFIG_HOME is unset, empty or
// not absolute (as the XDG base directory rules say). nullopt when neither
// gives an absolute directory.
std::optional<std::filesystem::path> settingsPathFor(const char* xdgConfigHome, const char* home);
// The same from this process's environment (falling back to the password
// database when HOME is unset).
std::optional<std::filesystem::path> defaultSettingsPath();

// The settings file. Loaded at construction and again by reload(); every write
// lands in memory at once and reaches the file from a writer thread shortly after (within
// `writeDelaySeconds`, which gathers a slider's burst of writes into one file
// write), on flush() and on destruction. A file write puts the keys changed
// since the last one on top of the file as it is then, so that keys written by
// others meanwhile are kept. Each file write replaces the file
// atomically: a temporary file in the same directory, fsync, rename, fsync of
// the directory, so a crash leaves the old or the new file, never half of one.
// When the path is a symbolic link, writes replace the file it leads to and the
// link stays. Folders the store creates are 0700; temporary files a killed
// write left behind are removed at load.
//
// A file that does not parse (or holds no JSON object, or nests hundreds of
// levels deep, or is larger than 1 MiB) is moved aside to settings.json.corrupt
// (or .corrupt.1, .2, ... when that exists) and logged; the store then starts
// empty. A number beyond the range of a double costs only its own key. If the
// file cannot be moved aside, or cannot be read, or is not a regular file (a
// folder, a FIFO, a device), the store keeps its values in memory only and never
// touches it. A folder that cannot be written is said once, at load. Keys the
// program does not know are kept.
class JsonFileDefaultsStore final : public MemoryDefaultsStore {
public:
    static constexpr double kDefaultWriteDelaySeconds = 0.5;

    JsonFileDefaultsStore(std::filesystem::path path, Logger& logger,
                          double writeDelaySeconds = kDefaultWriteDelaySeconds);
    ~JsonFileDefaultsStore() override;
    JsonFileDefaultsStore(const JsonFileDefaultsStore&) = delete;
    JsonFileDefaultsStore& operator=(const JsonFileDefaultsStore&) = delete;

    // Writes pending changes now. True when the file holds every write so far.
    bool flush();

    // Reads the file again after someone else changed it: its values replace
    // those in memory, but for changes this program has not written yet. A
    // file that does not parse is moved aside as at start, and the values stay.
    // True when any value changed.
    bool reload();

    // Waits until the writer thread has written every write made so far; false
    // at the deadline (or when the file cannot be written).
    bool waitUntilWritten(double timeoutSeconds);

    const std::filesystem::path& path() const { return path_; }
    // False when the file was unreadable or could not be moved aside: the store
    // then never writes it.
    bool writable() const { return writable_; }

private:
    void didWrite() override;
    // The file as it is now: its object (empty when there is none), or moved
    // aside (it did not parse; logged), or unusable (the store stops writing it;
    // logged). Called with fileMutex_ held, or from the constructor.
    struct CurrentFile {
        enum class State { object, movedAside, unusable };
        State state;
        nlohmann::json object;
    };
    CurrentFile readCurrentFile();
    void load();
    bool moveAside(const std::filesystem::path& file, const char* reason);
    void warnIfFolderCannotBeWritten(const std::filesystem::path& folder);
    bool writeIfNeeded();
    bool writeFile(const std::string& text);
    void writerLoop();

    std::filesystem::path path_;
    Logger& logger_;
    double writeDelaySeconds_;
    std::atomic<bool> writable_{true};  // set false under fileMutex_ (or at load)

    std::mutex fileMutex_;            // one file write at a time, in version order
    uint64_t writtenVersion_ = 0;     // guarded by fileMutex_ (and stateMutex_ for readers)
    bool lastWriteFailed_ = false;    // guarded by fileMutex_
    bool movedAside_ = false;         // guarded by fileMutex_: the file was moved aside since the last write

    std::mutex stateMutex_;
    std::condition_variable stateChanged_;
    uint64_t pendingVersion_ = 0;     // the newest write the writer knows of
    uint64_t publishedWritten_ = 0;   // copy of writtenVersion_ for waiters
    bool stopping_ = false;
    std::thread writer_;
};

} // namespace lumenkey
