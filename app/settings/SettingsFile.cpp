#include "app/settings/SettingsFile.h"

#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <string_view>
#include <vector>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumenkey {

namespace {

// Symbolic links followed before a chain counts as endless (the kernel's own limit).
constexpr int kMaxLinkHops = 40;
// mkostemp's six random characters.
constexpr size_t kTemporarySuffixLength = 6;

// Meant for modes that are not S_ISREG; the last line covers whatever the tests above it don't
// name.
const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

double secondsSince(const struct stat& st) {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return 1e9;
    }
    const timespec& changed = st.st_ctim.tv_sec > st.st_mtim.tv_sec ||
                                      (st.st_ctim.tv_sec == st.st_mtim.tv_sec && st.st_ctim.tv_nsec > st.st_mtim.tv_nsec)
                                  ? st.st_ctim
                                  : st.st_mtim;
    return static_cast<double>(now.tv_sec - changed.tv_sec) + static_cast<double>(now.tv_nsec - changed.tv_nsec) * 1e-9;
}

// Reads a whole regular file of at most kMaxSettingsFileBytes; nullopt otherwise.
std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > kMaxSettingsFileBytes) {
        return std::nullopt;
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || text.size() > kMaxSettingsFileBytes) {
            return n < 0 ? std::nullopt : std::optional(std::move(text));
        }
        text.append(buffer, static_cast<size_t>(n));
    }
}

SettingsFileIdentity identityFrom(const struct stat& st) {
    SettingsFileIdentity id;
    id.exists = true;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<int64_t>(st.st_size);
    id.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return id;
}

// For "a.json" this gives ".a.json.tmp-". The writer and the cleanup both rely on it, so a change
// here leaves older leftovers unrecognised.
std::string temporaryPrefix(const std::filesystem::path& target) {
    return "." + target.filename().string() + ".tmp-";
}

// write() may take only part of the text, so the loop goes on from `done`. On failure errno is
// left as write() set it, for the caller to report.
bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

SettingsFileIdentity identityOf(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? identityFrom(st) : SettingsFileIdentity{};
}

SettingsFileRead readSettingsFile(const std::filesystem::path& path) {
    SettingsFileRead result;
    auto setError = [&](int error) {
        // A missing file, or a missing folder on the way to it: nothing stored yet.
        if (error == ENOENT || error == ENOTDIR) {
            result.outcome = SettingsFileRead::Outcome::absent;
        } else {
            result.outcome = SettingsFileRead::Outcome::unreadable;
            result.error = error;
        }
        return result;
    };
    auto judge = [&](const struct stat& st) {
        result.ownedByUser = st.st_uid == ::geteuid();
        result.changedSecondsAgo = secondsSince(st);
        result.identity = identityFrom(st);
        if (!S_ISREG(st.st_mode)) {
            result.outcome = SettingsFileRead::Outcome::notRegular;
            result.kind = kindOf(st.st_mode);
            return false;
        }
        if (static_cast<uint64_t>(st.st_size) > kMaxSettingsFileBytes) {
            result.outcome = SettingsFileRead::Outcome::tooLarge;
            return false;
        }
        return true;
    };

    // Judged before opening: opening some devices does something by itself.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return setError(errno);
    }
    if (!judge(st)) {
        return result;
    }
    // O_NONBLOCK: should a FIFO take the file's place after the check, the
    // open returns at once instead of waiting for a writer.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        return setError(errno);
    }
    if (::fstat(fd.get(), &st) != 0) {
        return setError(errno);
    }
    if (!judge(st)) {
        return result;
    }
    // The size may have changed since; never read more than the limit and one byte.
    std::string text;
    char buffer[16384];
    while (text.size() <= kMaxSettingsFileBytes) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return setError(errno);
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    if (text.size() > kMaxSettingsFileBytes) {
        result.outcome = SettingsFileRead::Outcome::tooLarge;
        return result;
    }
    result.outcome = SettingsFileRead::Outcome::read;
    result.text = std::move(text);
    return result;
}

// Follows links one at a time, since the final file need not exist yet. On nullopt, errno holds
// the reason: the one from readlink(), or ELOOP after too many hops.
std::optional<std::filesystem::path> settingsWriteTarget(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return current;  // a file, or nothing yet: a write creates it here
        }
        // The buffer is one byte longer than the reported size, so a completely filled buffer
        // shows that the link has grown. For a link reported as 10 bytes, readlink() may return up
        // to 10; 11 means a new try. A reported size of 0 gets 256 bytes.
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
        if (n < 0) {
            return std::nullopt;
        }
        if (static_cast<size_t>(n) >= link.size()) {
            // The retry uses up a hop, so a link that keeps changing can't hold the loop forever.
            continue;  // the link changed under us; read it again
        }
        link.resize(static_cast<size_t>(n));
        const std::filesystem::path next(link);
        // A relative link counts from the folder that holds it: /a/b/link to ../c/file gives
        // /a/b/../c/file.
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    errno = ELOOP;
    return std::nullopt;
}

SettingsFolderState checkSettingsFolder(const std::filesystem::path& folder) {
    SettingsFolderState result;
    result.folder = folder;
    std::filesystem::path existing = folder;
    struct stat st {};
    // Walk up to the nearest thing that exists: a write would create the rest.
    while (::stat(existing.c_str(), &st) != 0) {
        const int error = errno;
        // Only a missing part sends the walk upward; other errors, such as a denied search, end
        // it. So does a path that is its own parent, as "/" and the empty path are, or the loop
        // would never finish.
        if ((error != ENOENT && error != ENOTDIR) || existing == existing.parent_path()) {
            result.state = SettingsFolderState::State::cannotCreate;
            result.folder = existing;
            result.error = error;
            return result;
        }
        existing = existing.parent_path();
    }
    const bool missing = existing != folder;
    result.ownedByUser = st.st_uid == ::geteuid();
    if (!S_ISDIR(st.st_mode)) {
        result.state = SettingsFolderState::State::cannotCreate;
        result.folder = existing;
        result.error = ENOTDIR;
        return result;
    }
    // Creating an entry in a folder needs both write and search permission. AT_EACCESS tests with
    // the effective user, as real file operations do; the default would test the real user.
    if (::faccessat(AT_FDCWD, existing.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        result.state = missing ? SettingsFolderState::State::cannotCreate : SettingsFolderState::State::readOnly;
        result.folder = existing;
        result.error = errno;
    }
    return result;
}

// Creates each missing folder from the top down. Returns 0 or the errno of the first failure, and
// sets `failed` only in that case; folders made before the failure stay.
int createPrivateFolders(const std::filesystem::path& folder, std::filesystem::path* failed) {
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (part == "/" || part.empty()) {
            continue;
        }
        // Tries mkdir() first and looks only on EEXIST, so another process creating the same
        // folder meanwhile does no harm. stat() follows links, so a link to a folder counts as
        // one.
        if (::mkdir(partial.c_str(), 0700) == 0) {
            continue;
        }
        int error = errno;
        if (error == EEXIST) {
            struct stat st {};
            if (::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                continue;  // ours or not, an existing folder keeps its mode
            }
            error = ENOTDIR;
        }
        if (failed != nullptr) {
            *failed = partial;
        }
        return error;
    }
    return 0;
}

SettingsAside moveAsideOnce(const std::filesystem::path& file, const std::string& text) {
    SettingsAside result;
    const std::string base = file.filename().string() + ".corrupt";
    // The copies by number, oldest first: <name>.corrupt is 0, <name>.corrupt.N is N.
    std::vector<std::pair<long, std::filesystem::path>> copies;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(file.parent_path().c_str()), ::closedir);
    if (dir) {
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string_view name(entry->d_name);
            long number = 0;
            if (name != base) {
                const std::string_view digits = name.substr(std::min(name.size(), base.size() + 1));
                if (name.size() <= base.size() + 1 || name.substr(0, base.size() + 1) != base + "." ||
                    digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
                    continue;
                }
                number = std::stol(std::string(digits));
            }
            struct stat st {};
            if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
                copies.emplace_back(number, file.parent_path() / std::string(name));
            }
        }
    }
    std::sort(copies.begin(), copies.end());
    for (const auto& [number, path] : copies) {
        if (const auto kept = readSmallFile(path); kept && *kept == text) {
            result.outcome = SettingsAside::Outcome::alreadyKept;
            result.aside = path;
            return result;
        }
    }
    // The oldest go, so that this one and the few before it stay.
    for (size_t i = 0; i + kMaxAsideCopies <= copies.size(); ++i) {
        (void)::unlink(copies[i].second.c_str());
    }
    // After the newest copy, never over one: a name that is free.
    const long first = copies.empty() ? 0 : copies.back().first + 1;
    for (long number = first; number < first + 1000; ++number) {
        std::filesystem::path aside = file;
        aside += number == 0 ? std::string(".corrupt") : ".corrupt." + std::to_string(number);
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            result.outcome = SettingsAside::Outcome::moved;
            result.aside = aside;
            return result;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    result.error = errno;
    return result;
}

// Best effort: a folder that can't be opened gives 0, and files that can't be removed are not
// counted. Age is not considered, so this must not run during a write to the same target, whose
// temporary file would match as well.
int removeStaleTemporaryFiles(const std::filesystem::path& target) {
    const std::filesystem::path folder = target.parent_path();
    const std::string prefix = temporaryPrefix(target);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        // For "a.json" the prefix has 12 characters, so only names of exactly 18 go further.
        if (name.size() != prefix.size() + kTemporarySuffixLength || name.substr(0, prefix.size()) != prefix) {
            continue;
        }
        bool ours = true;
        for (const char c : name.substr(prefix.size())) {
            const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            ours = ours && alnum;
        }
        struct stat st {};
        // With AT_SYMLINK_NOFOLLOW a link is judged as a link, so one with a matching name is not
        // a regular file and stays.
        if (!ours || ::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode)) {
            continue;
        }
        if (::unlinkat(::dirfd(dir.get()), entry->d_name, 0) == 0) {
            ++removed;
        }
    }
    return removed;
}

std::optional<SettingsWriteFailure> replaceFileAtomically(const std::filesystem::path& target,
                                                          const std::string& text,
                                                          const SettingsFileIdentity* expected) {
    const std::filesystem::path dir = target.parent_path();
    std::filesystem::path failedFolder;
    if (const int error = createPrivateFolders(dir, &failedFolder); error != 0) {
        return SettingsWriteFailure{"creating the folder " + failedFolder.string(), error};
    }
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        return SettingsWriteFailure{std::string("it is ") + kindOf(st.st_mode) + ", which is never replaced", 0};
    }

    std::string tempPath = (dir / (temporaryPrefix(target) + "XXXXXX")).string();
    UniqueFd fd(::mkostemp(tempPath.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        return SettingsWriteFailure{"creating a temporary file", errno};
    }
    auto fail = [&](const char* step) {
        const int error = errno;
        ::unlink(tempPath.c_str());
        return SettingsWriteFailure{step, error};
    };
    // A new file is the user's alone (0600); a file that exists, such as one
    // kept with the user's dotfiles behind a link, keeps the mode it has.
    if (exists && ::fchmod(fd.get(), st.st_mode & 0777) != 0) {
        return fail("keeping the file's mode");
    }
    if (!writeAll(fd.get(), text)) {
        return fail("writing");
    }
    if (::fsync(fd.get()) != 0) {
        return fail("fsync");
    }
    if (fd.close() != 0) {
        return fail("close");
    }
    if (expected != nullptr && identityOf(target) != *expected) {
        ::unlink(tempPath.c_str());
        return SettingsWriteFailure{"the file changed while it was written", 0, true};
    }
    // Where nothing was, nothing may have come meanwhile: a save of this moment stays.
    const bool replaced = expected != nullptr && !expected->exists
                              ? ::renameat2(AT_FDCWD, tempPath.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0
                              : ::rename(tempPath.c_str(), target.c_str()) == 0;
    if (!replaced) {
        if (errno == EEXIST) {
            ::unlink(tempPath.c_str());
            return SettingsWriteFailure{"a file came meanwhile", 0, true};
        }
        return fail("rename");
    }
    // The rename itself is durable only once the folder is synced.
    UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() >= 0) {
        (void)::fsync(dirFd.get());
    }
    return std::nullopt;
}

} // namespace lumenkey
