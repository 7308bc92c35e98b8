#pragma once

#include "app/settings/MemoryDefaultsStore.h"
#include "app/settings/SettingsFile.h"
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
// lands in memory at once and reaches the file from a writer thread shortly
// after (within `writeDelaySeconds`, which gathers a slider's burst of writes
// into one file write), on flush() and on destruction. Each file write replaces
// the file atomically: a temporary file in the same directory, fsync, rename,
// fsync of the directory, so a crash leaves the old or the new file, never half
// of one. When the path is a symbolic link, writes replace the file it leads to
// and the link stays. Folders the store creates are 0700; temporary files a
// killed write left behind are removed at load.
//
// Nothing the user or the program wrote is lost:
// - The values in memory are the last good state: a file read puts its values
//   over them, and a key the file lacks keeps its value. A file that does not parse
//   (or holds no JSON object, or nests hundreds of levels deep, or is larger
//   than 1 MiB), is not a regular file, or is gone, never changes them. A file
//   changed less than kSettleSeconds ago is not judged yet: its writer may still
//   be writing (an editor's save in place, or in two steps).
// - A text that does not parse is moved aside byte for byte to
//   settings.json.corrupt (or .corrupt.1, ...), once per distinct text and at
//   most kMaxAsideCopies of them, and said once; the live state is then written
//   in its place. A number beyond the range of a double costs only its own key.
// - A file write puts the whole state in memory on top of the file as it is
//   then: keys the program did not change keep the file's values (an edit not
//   read yet), keys only the file has stay (unknown keys too), and no value in
//   memory is left out.
// - Saving never turns itself off. A path that cannot be read or written now (a
//   folder, a FIFO or a device there, a folder that cannot be written) is tried
//   again at the next change and at each reload (the folder changed); said once
//   while it lasts, and once when the settings are saved again. What lies at
//   the path that is not a regular file is never read, moved or replaced.
class JsonFileDefaultsStore final : public MemoryDefaultsStore {
public:
    static constexpr double kDefaultWriteDelaySeconds = 0.5;
    // A file changed more recently than this may still be being written.
    static constexpr double kSettleSeconds = 0.3;

    JsonFileDefaultsStore(std::filesystem::path path, Logger& logger,
                          double writeDelaySeconds = kDefaultWriteDelaySeconds);
    ~JsonFileDefaultsStore() override;
    JsonFileDefaultsStore(const JsonFileDefaultsStore&) = delete;
    JsonFileDefaultsStore& operator=(const JsonFileDefaultsStore&) = delete;

    // Writes pending changes now. True when the file holds every write so far.
    bool flush();

    // Reads the file again after someone else changed it (or its folder): its
    // values replace those in memory, but for changes this program has not
    // written yet. A file that does not parse is moved aside, a file that is
    // gone is written again, and the values stay; a write that failed before
    // is tried again. True when any value changed.
    bool reload();

    // Waits until the writer thread has written every write made so far; false
    // at the deadline (or when the file cannot be written).
    bool waitUntilWritten(double timeoutSeconds);

    const std::filesystem::path& path() const { return path_; }
    // False while the path cannot be used (not a regular file, unreadable, a
    // text that could not be moved aside): writes wait until it can.
    bool writable() const { return writable_; }

private:
    void didWrite() override;
    // The file as it is now, judged: its object (empty when there is none), or
    // gone (nothing at the path), or moved aside (it did not parse; said), or
    // unsettled (changed a moment ago and not usable yet), or unusable now
    // (said once while it lasts). Called with fileMutex_ held, or from the
    // constructor.
    struct CurrentFile {
        enum class State { object, gone, movedAside, unsettled, unusable };
        State state;
        nlohmann::json object;
        SettingsFileIdentity identity;  // what lies at the path now, as read
    };
    CurrentFile readCurrentFile(bool judgeFreshText);
    void load();
    void sayTrouble(const std::string& line);
    // What lies at the path can be used again: said now, or by the write that follows.
    void pathUsableAgain();
    void warnIfFolderCannotBeWritten(const std::filesystem::path& folder);
    enum class WriteResult { written, nothingToWrite, unsettled, failed };
    WriteResult writeIfNeeded(bool judgeFreshText);
    enum class FileWrite { written, changedMeanwhile, failed };
    FileWrite writeFile(const std::string& text, const SettingsFileIdentity& expected);
    void wakeWriter();
    void writerLoop();

    std::filesystem::path path_;
    Logger& logger_;
    double writeDelaySeconds_;
    std::atomic<bool> writable_{true};  // set under fileMutex_ (or at load)

    std::mutex fileMutex_;            // one file write at a time, in version order
    uint64_t writtenVersion_ = 0;     // guarded by fileMutex_ (and stateMutex_ for readers)
    bool troubleSaid_ = false;        // guarded by fileMutex_: a problem is in the log and lasts
    bool pathUnusable_ = false;       // guarded by fileMutex_: that problem is what lies at the path
    bool mustWrite_ = false;          // guarded by fileMutex_: the file needs the state even unchanged

    std::mutex stateMutex_;
    std::condition_variable stateChanged_;
    uint64_t pendingVersion_ = 0;     // the newest write the writer knows of
    uint64_t publishedWritten_ = 0;   // copy of writtenVersion_ for waiters
    bool retryNow_ = false;           // try a write again although nothing new was written
    bool stopping_ = false;
    std::thread writer_;
};

} // namespace lumenkey
