/*
 * Appends a copy of each logged line to a vector under one mutex, so threads can log while a test
 * reads.
 */
#pragma once

#include "platform/Log.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lumenkey {

// Keeps every line in memory, for a test to read back.
class CapturingLogger final : public Logger {
public:
    void log(std::string_view line) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        // A copy, so the caller can walk it after the lock is gone.
        return lines_;
    }
    bool contains(std::string_view line) const {
        std::lock_guard lock(mutex_);
        // Compares whole lines, not substrings.
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace lumenkey
