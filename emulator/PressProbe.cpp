/*
 * Times key presses fed in through a FIFO against the frames the emulated keyboard receives. The
 * main queue calls readLines, which files each press as pending in State and only then hands it to
 * the program; the keyboard's change observer, on the transfer's thread, matches pending presses
 * with each finished frame and turns them into latencies. State's mutex guards what the two sides
 * share. The results are written when the probe is destroyed, after both callbacks have been
 * dropped.
 */
#include "emulator/PressProbe.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lumenkey::emulator {

namespace {

// Must read the same clock as the time stamps in the FIFO lines, since reportArrived subtracts one
// from the other.
int64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

bool lit(const Rgb& cell) { return cell.r != 0 || cell.g != 0 || cell.b != 0; }

// "<ns> <row> <column>"; false for anything else, or a key outside the matrix.
bool parsePress(std::string_view line, int64_t& ns, int& row, int& column) {
    const char* p = line.data();
    const char* end = line.data() + line.size();
    auto number = [&](auto& out) {
        // from_chars does not skip leading spaces itself, so the separators are passed over here.
        // It also reports a number too large for its type as an error, which rejects the line.
        while (p < end && *p == ' ') {
            ++p;
        }
        const auto [next, error] = std::from_chars(p, end, out);
        if (error != std::errc()) {
            return false;
        }
        p = next;
        return true;
    };
    if (!number(ns) || !number(row) || !number(column)) {
        return false;
    }
    return row >= 0 && row < kRows && column >= 0 && column < kColumns;
}

}  // namespace

// Held by shared_ptr from both the probe and the observer, so a late observer call still finds it
// alive.
struct PressProbe::State {
    struct Pending {
        int64_t pressedNs;
        int row;
        int column;
    };
    std::mutex mutex;
    // Mirrors pending.size() and is stored under the mutex, so that reportArrived can return
    // without locking when no press is waiting.
    std::atomic<int> pendingCount{0};
    std::vector<Pending> pending;
    std::vector<double> latenciesMs;
    // The row count at the last frame end handled. A notification that brought no new row report
    // leaves the count equal and is ignored.
    uint64_t lastRowReports = 0;
    uint64_t markedRowReports = 0;
    uint64_t endRowReports = 0;
    int marks = 0;

    // On the transfer's thread, after each report the keyboard took.
    void reportArrived(const KeyboardEmulator& keyboard) {
        if (pendingCount.load(std::memory_order_relaxed) == 0) {
            return;  // nothing to time: stay out of the way of the measured work
        }
        // Taken before the snapshot and the lock, so that waiting for either does not lengthen the
        // latency.
        const int64_t now = monotonicNanoseconds();
        const KeyboardSnapshot shown = keyboard.snapshot();
        std::lock_guard lock(mutex);
        if (shown.lastRow != kRows - 1 || shown.rowReportsApplied == lastRowReports) {
            return;  // not the end of a frame
        }
        lastRowReports = shown.rowReportsApplied;
        // A press whose cell is still dark stays pending for a later frame. One made at
        // 1,000,000,000 ns and found lit at 1,012,500,000 ns leaves the list as 12.5 ms.
        std::erase_if(pending, [&](const Pending& press) {
            if (!lit(shown.customFrame[static_cast<size_t>(press.row)][static_cast<size_t>(press.column)])) {
                return false;
            }
            latenciesMs.push_back(static_cast<double>(now - press.pressedNs) / 1e6);
            return true;
        });
        pendingCount.store(static_cast<int>(pending.size()));
    }
};

// Returns nullptr with `problem` untouched when no probe was asked for, and with `problem` set
// when the named path cannot be used.
std::unique_ptr<PressProbe> PressProbe::fromEnvironment(std::shared_ptr<KeyboardEmulator> keyboard,
                                                        MainQueue& mainQueue, Press press, std::string& problem) {
    const char* path = std::getenv("LUMENKEY_PRESS_PROBE");
    if (path == nullptr || path[0] == '\0') {
        return nullptr;
    }
    // Read and write: the FIFO then always has a writer, so it never reads as
    // ended (which would make the main loop spin) between the writer's sessions.
    const int fd = ::open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        problem = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat info{};
    if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) {
        ::close(fd);
        problem = std::string(path) + " is not a FIFO";
        return nullptr;
    }
    // From here the probe owns the descriptor and closes it in its destructor.
    return std::unique_ptr<PressProbe>(new PressProbe(path, fd, std::move(keyboard), mainQueue, std::move(press)));
}

PressProbe::PressProbe(std::string path, int fd, std::shared_ptr<KeyboardEmulator> keyboard, MainQueue& mainQueue,
                       Press press)
    : path_(std::move(path)), fd_(fd), keyboard_(std::move(keyboard)), press_(std::move(press)),
      state_(std::make_shared<State>()) {
    // The observer holds what it uses: it may run once more after unsubscribing.
    subscription_ = keyboard_->onChange(
        [state = state_, keyboard = std::weak_ptr<KeyboardEmulator>(keyboard_)] {
            if (auto k = keyboard.lock()) {
                state->reportArrived(*k);
            }
        });
    // Watched only after the observer is in place, so no press is read before its frame can be
    // noticed.
    watch_ = mainQueue.watchReadable(fd_, [this] { readLines(); });
}

PressProbe::~PressProbe() {
    // The watch's callback uses this object and the descriptor, so it goes before the descriptor
    // is closed.
    watch_.reset();
    subscription_.reset();
    ::close(fd_);
    const std::string out = path_ + ".out";
    if (FILE* file = std::fopen(out.c_str(), "we")) {
        std::lock_guard lock(state_->mutex);
        for (const double ms : state_->latenciesMs) {
            std::fprintf(file, "%.3f\n", ms);
        }
        // With fewer than two marks the count runs up to now, and with none it starts from zero.
        // Marks at 120 and 720 row reports give 600 / 6 = 100 frames; a partial frame is dropped
        // by the division.
        const uint64_t end = state_->marks > 1 ? state_->endRowReports : keyboard_->snapshot().rowReportsApplied;
        std::fprintf(file, "frames %llu\n", static_cast<unsigned long long>((end - state_->markedRowReports) / kRows));
        std::fclose(file);
    }
}

void PressProbe::readLines() {
    char chunk[512];
    ssize_t n = 0;
    // The descriptor is non-blocking, so the loop ends once the FIFO is drained instead of
    // stalling the main queue.
    while ((n = ::read(fd_, chunk, sizeof chunk)) > 0) {
        buffer_.append(chunk, static_cast<size_t>(n));
    }
    if (buffer_.size() > 4096 && buffer_.find('\n') == std::string::npos) {
        buffer_.clear();  // no line in sight: not our writer
    }
    size_t start = 0;
    for (size_t newline; (newline = buffer_.find('\n', start)) != std::string::npos; start = newline + 1) {
        const std::string_view line = std::string_view(buffer_).substr(start, newline - start);
        if (line == "mark") {
            std::lock_guard lock(state_->mutex);
            const uint64_t now = keyboard_->snapshot().rowReportsApplied;
            // The first mark sets both ends of the count; each later one moves only the end, so
            // the last mark read decides.
            if (state_->marks++ == 0) {
                state_->markedRowReports = now;
            }
            state_->endRowReports = now;
            continue;
        }
        int64_t ns = 0;
        int row = 0;
        int column = 0;
        if (!parsePress(line, ns, row, column)) {
            continue;
        }
        {
            std::lock_guard lock(state_->mutex);
            state_->pending.push_back(State::Pending{ns, row, column});
            state_->pendingCount.store(static_cast<int>(state_->pending.size()));
        }
        // Called after the press is filed, so that even a frame sent at once is matched, and
        // outside the lock, because a transfer made on this thread would enter reportArrived and
        // lock the same mutex again.
        press_(row, column);
    }
    // Keeps an unfinished last line for the next call. The string views above point into the
    // buffer, so it is trimmed only after the loop.
    buffer_.erase(0, start);
}

}  // namespace lumenkey::emulator
