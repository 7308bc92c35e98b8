#pragma once

// Runs part of a test as a user whom file modes stop. Tests often run as root,
// who reads a mode-000 file and writes into a read-only folder, so as root the
// part runs in a fresh child process (a gtest death test, re-executed, so no
// thread of this one is copied) as the user "nobody", after the test's folder
// is handed to that user. As any other user it simply runs here.
//
// `body` returns what went wrong, or an empty string; `asRootFirst`, run just
// before becoming "nobody", may leave files owned by root for the body to meet.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lumenkey::testing {

inline constexpr uid_t kNobody = 65534;

// Whether files the body meets can belong to another user (root).
inline bool canMakeFilesOfAnotherUser() { return ::geteuid() == 0; }

inline void expectAsUnprivileged(const std::filesystem::path& folder, const std::function<std::string()>& body,
                                 const std::function<void()>& asRootFirst = {}) {
    if (::geteuid() != 0) {
        EXPECT_EQ(body(), "");
        return;
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The folder and everything in it become nobody's; what stays
            // root's shows in the checks of the body.
            if (::lchown(folder.c_str(), kNobody, kNobody) != 0) {
                std::fprintf(stderr, "cannot hand %s to nobody\n", folder.c_str());
            }
            std::error_code error;
            for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
                 !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
                if (::lchown(it->path().c_str(), kNobody, kNobody) != 0) {
                    std::fprintf(stderr, "cannot hand %s to nobody\n", it->path().c_str());
                }
            }
            if (asRootFirst) {
                asRootFirst();
            }
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
                std::fprintf(stderr, "cannot become nobody\n");
                std::_Exit(2);
            }
            const std::string problems = body();
            // This child's own copy of the test's folder: its TearDown never runs.
            (void)::chmod(folder.c_str(), 0700);
            for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
                 !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
                if (it->is_directory(error)) {
                    (void)::chmod(it->path().c_str(), 0700);
                }
            }
            std::filesystem::remove_all(folder, error);
            std::fprintf(stderr, "%s\n", problems.c_str());
            std::_Exit(problems.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace lumenkey::testing
