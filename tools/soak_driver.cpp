// The soak run: the program's headless pieces (settings file, engine,
// RazerDevice, the bridge) over the emulated keyboard, wired as the headless
// mode wires them, for as long as asked, under a stream of trouble: busy
// replies, failed transfers, short glitches in which the keyboard's firmware
// restarts into its own effect, unplug and replug, stop and start, settings
// changes, and about 290 key presses a second. It prints what it saw; exit
// status 0 when nothing went wrong, 1 when something did, 3 on a hang.
//
//   lumenkey_soak <seconds> [seed]

#include "app/engine/EffectEngine.h"
#include "app/settings/EffectSettings.h"
#include "app/settings/JsonFileDefaultsStore.h"
#include "emulator/KeyboardEmulator.h"
#include "lowlevel/DeviceBackend.h"
#include "lowlevel/RazerDevice.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/PollEventLoop.h"
#include "platform/Sleeper.h"
#include "tests/support/CapturingLogger.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace lumenkey;
using emulator::KeyboardMode;
using emulator::ReceivedCommand;
namespace fs = std::filesystem;

// How long the keyboard may take to show our frames again. The engine resends
// the mode within a frame or two after a glitch and reopens a lost keyboard
// within its 5-second retry.
constexpr double kGlitchRecoverySeconds = 2.0;
// The 5-second retry may have run just before the keyboard returns, so the limit leaves 3 s beyond
// it.
constexpr double kReplugRecoverySeconds = 8.0;
// The greatest age the heartbeat may reach. It is renewed every 0.1 s, so this is about 200 missed
// beats in a row.
constexpr double kHangSeconds = 20.0;

// Taken at the start, at the end and after the last stop. The report prints the figures for
// comparison, but they do not affect the exit status.
struct ProcessFigures {
    long threads = 0;
    long fds = 0;
    long rssKiB = 0;
};

// Errors do not throw: a folder that cannot be opened counts as 0, and an error on the way ends
// the count where it stands.
long countEntries(const char* folder) {
    long n = 0;
    std::error_code error;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        ++n;
    }
    return n;
}

ProcessFigures measure() {
    ProcessFigures f;
    f.threads = countEntries("/proc/self/task");
    f.fds = countEntries("/proc/self/fd") - 1;  // less the one that lists them
    std::ifstream status("/proc/self/status");
    std::string word;
    // Reads word by word until the label turns up; the next word is its number. Without the label
    // rssKiB stays 0.
    while (status >> word) {
        if (word == "VmRSS:") {
            status >> f.rssKiB;
        }
    }
    return f;
}

// Row commands after the last spectrum command: what reached the keyboard
// after stop handed it back.
int rowsAfterSpectrum(const std::vector<ReceivedCommand>& received, size_t fromIfNoSpectrum) {
    // Without a spectrum command the count starts at the caller's index, so rows from before the
    // stop are not blamed on it.
    size_t from = fromIfNoSpectrum;
    // i is one past the entry looked at, which lets an unsigned index run down to the first entry
    // without wrapping. For row, spectrum, row, row the match is at i = 2, so counting starts at
    // index 2 and gives 2.
    for (size_t i = received.size(); i > 0; --i) {
        if (received[i - 1].kind == ReceivedCommand::Kind::spectrum) {
            from = i;
            break;
        }
    }
    int rows = 0;
    for (size_t i = from; i < received.size(); ++i) {
        rows += received[i].kind == ReceivedCommand::Kind::row ? 1 : 0;
    }
    return rows;
}

// Owns the whole rig and drives it from the thread that calls run(); only the watchdog is a thread
// of its own here. Troubles form a single chain: each one posts the next when it is done, and
// phase_ tells which is under way.
class Soak {
public:
    Soak(double seconds, uint64_t seed, const fs::path& configFolder)
        : seconds_(seconds), seed_(seed), rng_(seed), loop_(clock_),
          keyboard_(std::make_shared<emulator::KeyboardEmulator>()),
          store_(configFolder / "lumenkey" / "settings.json", logger_), settings_(store_) {
        // The backend is put in place before RazerDevice::shared() is asked for, so that the
        // device works on the emulated keyboard from the start.
        bridge_use_backend(std::make_shared<emulator::EmulatorBackend>(keyboard_));
        engine_ = EffectEngine::create(settings_, RazerDevice::shared(), loop_, clock_, sleeper_);
    }

    int run() {
        // Started before the engine, so that a hang while starting is caught too.
        std::thread watchdog([this] { watch(); });
        engine_->start();
        // The heartbeat timer does not exist yet. This wait and the settle take about 11 s at
        // most, which stays below kHangSeconds.
        const bool started = loop_.runUntil([this] { return showsOurFrames(); }, 10.0);
        settle(1.0);
        atStart_ = measure();

        auto presses = loop_.scheduleRepeating(0.0035, [this] { press(); });
        auto changes = loop_.scheduleRepeating(2.0, [this] { changeSettings(); });
        auto beat = loop_.scheduleRepeating(0.1, [this] { heartbeat_ = clock_.uptime(); });
        const double end = clock_.uptime() + seconds_;
        scheduleNextTrouble();
        // The run ends only in the normal phase, so a recovery under way at the end time is still
        // judged. The extra 120 s bound the wait if that phase does not come.
        loop_.runUntil([&] { return clock_.uptime() >= end && phase_ == Phase::normal; }, seconds_ + 120.0);
        // A trouble() that is already posted sees this phase and returns without posting another,
        // so the chain ends here.
        phase_ = Phase::finishing;
        settle(1.0);
        atEnd_ = measure();

        presses.reset();
        changes.reset();
        const size_t before = keyboard_->received().size();
        engine_->stop();
        const bool ended = engine_->waitForThreads(10.0);
        settle(0.5);
        stopRows_ += rowsAfterSpectrum(keyboard_->received(), before);
        afterStop_ = measure();
        // The heartbeat is kept through the stop and the last settle, so a loop stuck there is
        // still noticed.
        beat.reset();
        {
            // Set under the mutex, so the change cannot fall between the watchdog's test of
            // finished_ and its going to sleep, where the notification would be lost.
            std::lock_guard lock(watchMutex_);
            finished_ = true;
        }
        watchChanged_.notify_all();
        watchdog.join();
        return report(started, ended);
    }

private:
    enum class Phase { normal, glitch, unplugged, replugged, stopped, finishing };

    // All random choices draw from rng_, so a seed fixes the sequence of numbers. Which callback
    // takes the next number still depends on timing, so a seed does not replay a run exactly.
    double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(rng_); }
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

    bool showsOurFrames() const {
        // One snapshot serves both tests, so they speak of the same moment.
        const auto snapshot = keyboard_->snapshot();
        return snapshot.plugged && snapshot.mode == KeyboardMode::customFrame;
    }

    // The condition is never true, so this runs the loop for the full time. Unlike a sleep, it
    // keeps timers and the heartbeat going.
    void settle(double seconds) {
        loop_.runUntil([] { return false; }, seconds);
    }

    void press() {
        // About one press in three carries a letter, A to Z; the others pass no character.
        const bool letter = between(0, 2) == 0;
        engine_->keyPressed(between(0, 5), between(0, 21),
                            letter ? std::optional<char32_t>(U'A' + static_cast<char32_t>(between(0, 25)))
                                   : std::nullopt);
        ++presses_;
    }

    void changeSettings() {
        const auto backgrounds = BackgroundType::allCases();
        const auto effects = EffectType::allCases();
        // Picks among the first five entries, so both lists must hold at least five.
        settings_.setBackgroundType(backgrounds[static_cast<size_t>(between(0, 4))]);
        settings_.setEffectType(effects[static_cast<size_t>(between(0, 4))]);
        settings_.setRippleSpeed(uniform(1, 60));
        settings_.setCentipedeLength(between(1, 20));
        ++settingsChanges_;
    }

    void scheduleNextTrouble() {
        loop_.postAfter(uniform(0.3, 1.5), [this] { trouble(); });
    }

    // Out of 100 picks, 25 are busy replies, 25 failed transfers, 20 glitches, 10 unplugs and 20
    // stops. Glitches and unplugs need our frames on the keyboard, because their recovery is
    // measured by the frames coming back. Without them, a pick of 60 falls through to the stop
    // branch, provided the engine is not stopped already.
    void trouble() {
        if (phase_ != Phase::normal) {
            return;
        }
        // The record would grow for the whole run; only a stop needs it.
        keyboard_->clearReceived();
        const int pick = between(0, 99);
        const bool running = engine_->state() == EffectEngine::State::running && showsOurFrames();
        // This burst and the next kind leave the phase normal and wait for no recovery, so another
        // trouble may follow after 0.3 s.
        if (pick < 25) {
            keyboard_->replyBusy(between(1, 6));
            ++busy_;
            scheduleNextTrouble();
        } else if (pick < 50) {
            const emulator::TransferFailure failures[] = {emulator::TransferFailure::notResponding(),
                                                          emulator::TransferFailure::fromErrno(EIO),
                                                          emulator::TransferFailure::fromErrno(EPIPE)};
            const emulator::TransferDirection directions[] = {emulator::TransferDirection::setReport,
                                                              emulator::TransferDirection::getReport,
                                                              emulator::TransferDirection::either};
            keyboard_->failTransfers(directions[between(0, 2)], between(1, 8), failures[between(0, 2)]);
            ++transferFaults_;
            scheduleNextTrouble();
        } else if (pick < 70 && running) {
            glitch();
        } else if (pick < 80 && running) {
            unplug();
        } else if (pick < 100 && engine_->state() != EffectEngine::State::stopped) {
            stopAndStart();
        } else {
            scheduleNextTrouble();
        }
    }

    // A USB reset under a live handle: a few transfers fail, short enough for
    // the retries to carry every row, and the firmware comes back in its own effect.
    void glitch() {
        phase_ = Phase::glitch;
        ++glitches_;
        keyboard_->failTransfers(emulator::TransferDirection::either, between(1, 3),
                                 emulator::TransferFailure::fromErrno(EPROTO));
        // Must come before the wait below: with the old mode still showing, the first poll would
        // count the glitch as recovered at once.
        keyboard_->wakeInOwnMode();
        const double since = clock_.uptime();
        awaitOurFrames(since, kGlitchRecoverySeconds, [this](bool back, double seconds) {
            (back ? glitchesRecovered_ : glitchesNotRecovered_)++;
            // Runs that hit the limit are included, so the slowest time can lie above it.
            slowestGlitchRecovery_ = std::max(slowestGlitchRecovery_, seconds);
        });
    }

    void unplug() {
        phase_ = Phase::unplugged;
        ++unplugs_;
        keyboard_->unplug();
        loop_.postAfter(uniform(0.1, 3.0), [this] {
            keyboard_->replug();
            phase_ = Phase::replugged;
            // The clock starts at the replug; the time the keyboard was away does not count
            // against the limit.
            awaitOurFrames(clock_.uptime(), kReplugRecoverySeconds, [this](bool back, double seconds) {
                (back ? replugsRecovered_ : replugsNotRecovered_)++;
                slowestReplugRecovery_ = std::max(slowestReplugRecovery_, seconds);
            });
        });
    }

    // Polls the keyboard until it shows our frames again or the time is up.
    void awaitOurFrames(double since, double limit, std::function<void(bool, double)> done) {
        // Times are as coarse as the 20 ms between polls. Frames that are up at the moment the
        // limit is reached still count as back, since the state is read once more for done.
        const double waited = clock_.uptime() - since;
        if (showsOurFrames() || waited >= limit) {
            done(showsOurFrames(), waited);
            phase_ = Phase::normal;
            scheduleNextTrouble();
            return;
        }
        // Posts itself again instead of looping, so presses, settings changes and the heartbeat go
        // on during the wait. The lambda is mutable so that done can be moved along to the next
        // poll.
        loop_.postAfter(0.02, [this, since, limit, done = std::move(done)]() mutable {
            awaitOurFrames(since, limit, std::move(done));
        });
    }

    void stopAndStart() {
        phase_ = Phase::stopped;
        ++stops_;
        // The fallback start for the row count. If 12 commands are on record and the stop adds no
        // spectrum command, counting starts at index 12.
        const size_t before = keyboard_->received().size();
        const double t = clock_.uptime();
        engine_->stop();
        // stop() is called on the main loop, so this is also how long the loop was held up.
        longestStop_ = std::max(longestStop_, clock_.uptime() - t);
        loop_.postAfter(uniform(0.05, 0.8), [this, before] {
            // Also catches a row that arrives late, from a thread that outlived its run.
            stopRows_ += rowsAfterSpectrum(keyboard_->received(), before);
            keyboard_->clearReceived();
            // Only after the count above: rows of the new run are legitimate and would otherwise
            // be counted as late ones.
            engine_->start();
            phase_ = Phase::normal;
            scheduleNextTrouble();
        });
    }

    void watch() {
        std::unique_lock lock(watchMutex_);
        // The member starts at 0, which against a large uptime would look like a hang at the first
        // check.
        heartbeat_ = clock_.uptime();
        // wait_for returns the predicate's value: false after a second without news, which leads
        // to the check, and true once run() has finished.
        while (!watchChanged_.wait_for(lock, std::chrono::seconds(1), [this] { return finished_; })) {
            if (clock_.uptime() - heartbeat_.load() > kHangSeconds) {
                std::printf("hang: the main loop made no progress for %.0f s (during %s)\n", kHangSeconds,
                            phaseName());
                // _Exit does not flush the standard streams, so the message would be lost without
                // this. _Exit is used because a stuck main thread cannot be waited for or unwound.
                std::fflush(stdout);
                std::_Exit(3);
            }
        }
    }

    const char* phaseName() const {
        switch (phase_.load()) {
        case Phase::normal: return "normal running";
        case Phase::glitch: return "a glitch";
        case Phase::unplugged: return "an unplug";
        case Phase::replugged: return "a replug";
        case Phase::stopped: return "a stop";
        case Phase::finishing: return "the final stop";
        }
        return "?";
    }

    int report(bool started, bool ended) const {
        // Busy and failed-transfer bursts have no verdict of their own. They show up here only if
        // they upset a recovery, a stop or the start.
        const bool ok = started && ended && glitchesNotRecovered_ == 0 && replugsNotRecovered_ == 0 &&
                        stopRows_ == 0;
        std::printf("soak: %.1f minutes, seed %llu\n", seconds_ / 60.0, static_cast<unsigned long long>(seed_));
        std::printf("key presses: %ld, settings changes: %ld\n", presses_, settingsChanges_);
        std::printf("trouble: %d busy bursts, %d transfer-failure bursts, %d glitches, %d unplug/replug, "
                    "%d stop/start\n",
                    busy_, transferFaults_, glitches_, unplugs_, stops_);
        std::printf("keyboard showed our frames again after a glitch: %d of %d (slowest %.2f s; limit %.1f s)\n",
                    glitchesRecovered_, glitches_, slowestGlitchRecovery_, kGlitchRecoverySeconds);
        std::printf("keyboard showed our frames again after a replug: %d of %d (slowest %.2f s; limit %.1f s)\n",
                    replugsRecovered_, unplugs_, slowestReplugRecovery_, kReplugRecoverySeconds);
        std::printf("rows after a stop: %d (in %d stops and the last one; longest stop %.1f ms)\n", stopRows_,
                    stops_, longestStop_ * 1000.0);
        // Can be a constant: a hang ends the process in watch(), so this point is reached only
        // without one.
        std::printf("hangs: 0\n");
        std::printf("render threads ended after the last stop: %s\n", ended ? "yes" : "NO");
        std::printf("threads: %ld at start, %ld at end, %ld after the last stop\n", atStart_.threads, atEnd_.threads,
                    afterStop_.threads);
        std::printf("open fds: %ld at start, %ld at end, %ld after the last stop\n", atStart_.fds, atEnd_.fds,
                    afterStop_.fds);
        std::printf("memory (RSS): %ld KiB at start, %ld KiB at end, %ld KiB after the last stop\n", atStart_.rssKiB,
                    atEnd_.rssKiB, afterStop_.rssKiB);
        std::printf("result: %s\n", ok ? "ok" : "PROBLEMS (see above)");
        return ok ? 0 : 1;
    }

    double seconds_;
    uint64_t seed_;
    std::mt19937_64 rng_;
    // The order of these members matters, as they are initialised from top to bottom: loop_ takes
    // clock_, store_ takes logger_, and settings_ takes store_.
    SystemClock clock_;
    SystemSleeper sleeper_;
    PollEventLoop loop_;
    CapturingLogger logger_;
    std::shared_ptr<emulator::KeyboardEmulator> keyboard_;
    JsonFileDefaultsStore store_;
    EffectSettings settings_;
    // Declared after everything it is created with, so this reference is released before those
    // objects go.
    std::shared_ptr<EffectEngine> engine_;

    // This and heartbeat_ are atomic because the watchdog reads them while the main loop writes.
    // finished_ is guarded by watchMutex_ instead.
    std::atomic<Phase> phase_{Phase::normal};
    std::atomic<double> heartbeat_{0};
    std::mutex watchMutex_;
    std::condition_variable watchChanged_;
    bool finished_ = false;

    long presses_ = 0;
    long settingsChanges_ = 0;
    int busy_ = 0;
    int transferFaults_ = 0;
    int glitches_ = 0;
    int glitchesRecovered_ = 0;
    int glitchesNotRecovered_ = 0;
    double slowestGlitchRecovery_ = 0;
    int unplugs_ = 0;
    int replugsRecovered_ = 0;
    int replugsNotRecovered_ = 0;
    double slowestReplugRecovery_ = 0;
    int stops_ = 0;
    int stopRows_ = 0;
    double longestStop_ = 0;
    ProcessFigures atStart_;
    ProcessFigures atEnd_;
    ProcessFigures afterStop_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <seconds> [seed]\n", argv[0]);
        return 2;
    }
    const double seconds = std::strtod(argv[1], nullptr);
    // A random seed is printed in the report, so it can be passed in again.
    const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : std::random_device{}();
    // Written as a negation so that NaN is refused too. Text that is not a number parses as 0 and
    // is refused the same way.
    if (!(seconds > 0)) {
        std::fprintf(stderr, "%s: the run's length must be a positive number of seconds\n", argv[0]);
        return 2;
    }
    std::string folder = (fs::temp_directory_path() / "lumenkey-soak-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer.
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    int status = 0;
    {
        // The scope ends the settings store, whose file lies in this folder, before the folder is
        // deleted.
        Soak soak(seconds, seed, folder);
        status = soak.run();
    }
    // A failed clean-up must not change the run's result.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return status;
}
