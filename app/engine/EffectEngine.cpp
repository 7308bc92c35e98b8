#include "app/engine/EffectEngine.h"

#include "app/engine/FrameSchedule.h"
#include "app/engine/LiveColors.h"
#include "app/engine/MusicBars.h"
#include "app/engine/PaintedKeys.h"
#include "app/engine/Presence.h"
#include "app/engine/ResumeDetector.h"
#include "app/lighting/Composer.h"
#include "app/lighting/LightingSettings.h"
#include "app/lighting/SendLevel.h"
#include "app/settings/EffectSettings.h"
#include "lowlevel/RazerDevice.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "platform/Sleeper.h"
#include "platform/Thread.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>

namespace lumenkey {

namespace {

constexpr double kRetryInterval = 5.0;
constexpr char kThreadName[] = "Lumenkey.engine";

// The longest any effect shows a press: older presses can never be drawn again,
// whichever effect is selected at the next tick. An infinite duration keeps
// everything (the count cap still applies); a NaN one shows nothing, so it keeps
// nothing.
double longestEffectDuration(const EffectSettings& settings) {
    double longest = 0;
    for (const double d : {settings.rippleDuration(), settings.centipedeDuration(), settings.alphaStickDuration(),
                           settings.alphaSplatDuration()}) {
        if (d > longest) {
            longest = d;
        }
    }
    return longest;
}

} // namespace

std::shared_ptr<EffectEngine> EffectEngine::create(EffectSettings& settings, RazerDevice& device, MainQueue& mainQueue,
                                                   const Clock& clock, Sleeper& sleeper, const Clock* bootClock) {
    return std::make_shared<EffectEngine>(PassKey{}, settings, device, mainQueue, clock, sleeper, bootClock);
}

EffectEngine::EffectEngine(PassKey, EffectSettings& settings, RazerDevice& device, MainQueue& mainQueue,
                           const Clock& clock, Sleeper& sleeper, const Clock* bootClock)
    : settings_(settings), device_(device), mainQueue_(mainQueue), clock_(clock), sleeper_(sleeper),
      bootClock_(bootClock) {
    events_.reserve(kMaxQueuedEvents);
}

EffectEngine::~EffectEngine() {
    // Every thread body holds the engine while it runs, so the threads left here
    // are past their last use of it. The last reference may be dropped by one of
    // them, which then must not wait for itself.
    std::lock_guard lock(threadsLock_);
    for (auto& t : threads_) {
        if (t.thread.get_id() == std::this_thread::get_id()) {
            t.thread.detach();
        } else if (t.thread.joinable()) {
            t.thread.join();
        }
    }
}

void EffectEngine::start() {
    // A run is active (running or waiting) until stop, whatever the published
    // pair says yet: a start right after another must not begin a second run.
    if (currentRun_.load() != 0 || shutDown_.load()) {
        return;
    }
    reapFinishedThreads();
    const uint64_t run = ++lastRun_;
    auto wake = std::make_shared<WakeSignal>();
    {
        std::lock_guard lock(wakeLock_);
        wake_ = wake;
    }
    const bool yielded = yielded_.load();
    currentRun_.store(run);
    // Opened on the keyboard's own thread: a keyboard that does not answer
    // holds that thread, not this one. Given up on at the deadline, the run's
    // thread goes on from there (its first reopen waits for this job).
    auto opened = std::make_shared<std::atomic<bool>>(false);
    const bool answered =
        yielded || runOnKeyboard([self = shared_from_this(), run, opened] {
            std::lock_guard lifecycle(self->lifecycleLock_);
            if (self->mayDrive(run) && self->device_.open()) {
                (void)self->device_.setCustomMode();
                opened->store(true);
            }
        });
    if (answered && opened->load()) {
        // Published before the thread starts, so a first frame that fails at once
        // cannot have its "Lost" overtaken by this "Running".
        publishStatus(run, State::running, "Running");
        launchThread(run, std::move(wake), false);
    } else if (yielded) {
        publishStatus(run, State::running, kYieldedMessage, true);
        launchThread(run, std::move(wake), true);
    } else {
        publishStatus(run, State::waitingForDevice, "Keyboard not found. Searching...");
        launchThread(run, std::move(wake), true);
    }
}

bool EffectEngine::shutDown() {
    shutDown_.store(true);
    return stop();
}

bool EffectEngine::setYielded(bool yielded) {
    if (yielded_.exchange(yielded) == yielded) {
        return true;
    }
    const uint64_t run = currentRun_.load();
    bool handedBack = true;
    if (yielded && run != 0) {
        // After the flag: no row of a frame and no reopen can follow this.
        handedBack = handBack();
        {
            std::lock_guard lock(frameLock_);
            lastFrame_.reset();
        }
        publishStatus(run, State::running, kYieldedMessage, true);
    }
    // The run's thread waits for the keyboard, or takes it back.
    std::lock_guard lock(wakeLock_);
    if (wake_) {
        wake_->raise();
    }
    return handedBack;
}

bool EffectEngine::stop() {
    {
        std::lock_guard lock(publishLock_);
        currentRun_.store(0);
    }
    {
        // The thread ends at once instead of after its wait.
        std::lock_guard lock(wakeLock_);
        if (wake_) {
            wake_->raise();
            wake_.reset();
        }
    }
    const bool handedBack = handBack();
    {
        std::lock_guard lock(frameLock_);
        lastFrame_.reset();
    }
    post(State::stopped, "Idle");
    return handedBack;
}

bool EffectEngine::handBack() {
    return runOnKeyboard([self = shared_from_this()] {
        std::lock_guard lifecycle(self->lifecycleLock_);
        (void)self->device_.setSpectrum();
        self->device_.close();
    });
}

bool EffectEngine::runOnKeyboard(std::function<void()> job) {
    auto completion = device_.submit(std::move(job));
    {
        std::lock_guard lock(jobsLock_);
        lastJob_ = completion;
    }
    return completion->waitFor(kKeyboardAnswersWithin);
}

std::optional<Frame> EffectEngine::lastFrame() const {
    std::lock_guard lock(frameLock_);
    return lastFrame_;
}

void EffectEngine::keyPressed(int64_t row, int64_t col, std::optional<char32_t> glyph) {
    const double t = clock_.uptime();
    const PressSettings taken = pressSettings();
    const KeyEvent event = makeKeyEvent(row, col, glyph, t, taken.colorDrift);
    const double keep = taken.keep;

    {
        std::lock_guard lock(eventsLock_);
        // Without ticks (waiting for a keyboard) nothing else prunes the queue.
        pruneEvents(events_, t, keep);
        if (events_.size() >= kMaxQueuedEvents) {
            events_.erase(events_.begin(),
                          events_.begin() + static_cast<ptrdiff_t>(events_.size() - kMaxQueuedEvents + 1));
        }
        events_.push_back(event);
        pressPending_ = true;
    }
    if (t > pressesWaitAfter_.load()) {
        return;  // the tick the render thread sleeps until shows it
    }
    // The render thread draws it now rather than at the next tick.
    std::lock_guard lock(wakeLock_);
    if (wake_) {
        wake_->raise();
    }
}

void EffectEngine::keyboardMayHaveArrived() {
    arrivals_.fetch_add(1);
    std::lock_guard lock(wakeLock_);
    if (wake_) {
        wake_->raise();
    }
}

EffectEngine::PressSettings EffectEngine::pressSettings() {
    // Before the values, as LightingSettingsCache does.
    const uint64_t generation = settings_.generation();
    std::lock_guard lock(pressSettingsLock_);
    if (!pressSettingsRead_ || generation != pressSettingsGeneration_) {
        pressSettings_ = PressSettings{settings_.currentEffectColorDrift(), longestEffectDuration(settings_)};
        pressSettingsGeneration_ = generation;
        pressSettingsRead_ = true;
    }
    return pressSettings_;
}

std::vector<KeyEvent> EffectEngine::queuedEvents() const {
    std::lock_guard lock(eventsLock_);
    return events_;
}

bool EffectEngine::waitForThreads(double timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    {
        std::unique_lock lock(tracker_->mutex);
        if (!tracker_->ended.wait_until(lock, deadline, [&] { return tracker_->live == 0; })) {
            return false;
        }
    }
    std::shared_ptr<const JobThread::Completion> last;
    {
        std::lock_guard lock(jobsLock_);
        last = lastJob_;
    }
    // Jobs run in order: the last one done means all are.
    return !last || last->waitFor(std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count());
}

void EffectEngine::reapFinishedThreads() {
    std::lock_guard lock(threadsLock_);
    std::erase_if(threads_, [](RunThread& t) {
        if (!t.finished->load()) {
            return false;
        }
        t.thread.join();
        return true;
    });
}

void EffectEngine::launchThread(uint64_t run, std::shared_ptr<WakeSignal> wake, bool waitFirst) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(tracker_->mutex);
        ++tracker_->live;
    }
    std::weak_ptr<EffectEngine> weak = weak_from_this();
    auto body = [weak, run, wake = std::move(wake), waitFirst, finished, tracker = tracker_] {
        setCurrentThreadName(kThreadName);
        raiseCurrentThreadPriority();
        if (auto self = weak.lock()) {
            if (waitFirst) {
                self->waitForDevice(run, *wake);
            } else {
                self->renderLoop(run, *wake);
            }
        }
        // The engine is released: from here on the thread touches only what it owns.
        finished->store(true);
        std::lock_guard lock(tracker->mutex);
        --tracker->live;
        tracker->ended.notify_all();
    };
    try {
        std::lock_guard lock(threadsLock_);
        threads_.push_back(RunThread{std::thread(std::move(body)), finished});
        return;
    } catch (const std::system_error&) {
    }
    {
        std::lock_guard tracked(tracker_->mutex);
        --tracker_->live;
    }
    // No thread could be made: nothing will drive the keyboard, so hand it back.
    stop();
}

void EffectEngine::publishStatus(uint64_t run, State state, std::string message, bool evenIfYielded) {
    std::lock_guard lock(publishLock_);
    if (!isCurrent(run)) {
        return;  // stopped meanwhile: "Idle" stays the last word
    }
    if (yielded_.load() && !evenIfYielded) {
        return;  // handed back meanwhile: the pause stays the last word
    }
    post(state, std::move(message));
}

void EffectEngine::post(State state, std::string message) {
    mainQueue_.post([weak = weak_from_this(), state, message = std::move(message)]() mutable {
        if (auto self = weak.lock()) {
            self->state_ = state;
            self->statusMessage_ = std::move(message);
            self->changes_.notify();
        }
    });
}

bool EffectEngine::reopen(uint64_t run) {
    std::lock_guard lifecycle(lifecycleLock_);
    if (!mayDrive(run)) {
        return false;
    }
    if (!device_.reconnect()) {
        return false;
    }
    (void)device_.setCustomMode();
    return true;
}

void EffectEngine::resendCustomMode(uint64_t run) {
    std::lock_guard lifecycle(lifecycleLock_);
    if (mayDrive(run)) {
        (void)device_.setCustomMode();
    }
}

bool EffectEngine::waitOut(uint64_t run, WakeSignal& wake, double seconds, uint64_t arrivals) {
    const double until = clock_.uptime() + seconds;
    for (double left = seconds;; left = until - clock_.uptime()) {
        if (!isCurrent(run)) {
            return false;
        }
        if (!(left > FrameSchedule::kSlack) || arrivals_.load() != arrivals) {
            return true;
        }
        sleeper_.sleepUnlessWoken(left, wake);
    }
}

void EffectEngine::waitForDevice(uint64_t run, WakeSignal& wake) {
    if (!acquire(run, wake, true)) {
        return;
    }
    publishStatus(run, State::running, "Running");
    renderLoop(run, wake);
}

bool EffectEngine::acquire(uint64_t run, WakeSignal& wake, bool searching) {
    for (;;) {
        if (!isCurrent(run)) {
            return false;
        }
        if (yielded_.load()) {
            // Woken when the keyboard is given back, or by stop.
            sleeper_.sleepUnlessWoken(kRetryInterval, wake);
            searching = false;
            continue;
        }
        // Taken before the attempt: a keyboard announced during it is tried again.
        const uint64_t arrivals = arrivals_.load();
        if (reopen(run)) {
            return true;
        }
        if (!searching) {
            publishStatus(run, State::waitingForDevice, "Keyboard not found. Searching...");
            searching = true;
        }
        if (!waitOut(run, wake, kRetryInterval, arrivals)) {
            return false;
        }
    }
}

void EffectEngine::renderLoop(uint64_t run, WakeSignal& wake) {
    std::vector<KeyEvent> snapshot;
    snapshot.reserve(kMaxQueuedEvents);
    LightingSettingsCache lighting;
    std::optional<ResumeDetector> resume;
    if (bootClock_ != nullptr) {
        resume.emplace(clock_, *bootClock_);
    }
    FrameSchedule schedule(clock_.uptime());
    uint64_t failuresSeen = device_.transferFailures();
    // Captures the music while its background is selected, until the loop ends.
    MusicBars music(music_);
    while (isCurrent(run)) {
        if (yielded_.load()) {
            // Another session has the seat: nothing is drawn until it is ours
            // again, and then the keyboard is opened as after a replug.
            music.pause();
            music.forget();
            if (!acquire(run, wake, false)) {
                return;
            }
            publishStatus(run, State::running, "Running");
            failuresSeen = device_.transferFailures();
            schedule.tickNow(clock_.uptime());
            continue;
        }
        // Whatever raised the signal so far is seen below (the run, the
        // pending press); only a later raise should cut the next sleep short.
        wake.take();
        bool pressPending = false;
        {
            std::lock_guard lock(eventsLock_);
            pressPending = pressPending_;
        }
        const double now = clock_.uptime();
        const FrameSchedule::Decision decision = schedule.next(now, pressPending);
        if (!decision.start) {
            // Without a press the sleep lasts until the tick; a press that
            // would not change that need not end it. Told before the sleep
            // and taken back after it, before the queue is looked at again:
            // a press that saw it is in the queue by then.
            if (!pressPending) {
                pressesWaitAfter_.store(schedule.pressesWaitAfter());
            }
            // Woken early by a press (or by stop): look again.
            sleeper_.sleepUnlessWoken(decision.waitUntil - now, wake);
            pressesWaitAfter_.store(std::numeric_limits<double>::infinity());
            continue;
        }

        // The keyboard may have left custom-frame mode without our handle
        // noticing: after a suspend (it woke in its own mode), or after a
        // transfer failed, even one a retry carried through (a short glitch or
        // a USB reset restarts its firmware in its own effect; our rows would
        // still be accepted, just not shown).
        const bool resumed = resume && resume->resumedSinceLastCheck();
        if (resumed || device_.transferFailures() != failuresSeen) {
            failuresSeen = device_.transferFailures();
            resendCustomMode(run);
        }

        const double t0 = clock_.uptime();
        schedule.started(t0, decision.tick);
        switch (renderFrame(run, t0, lighting, snapshot, music)) {
        case Upload::stopped:
            return;  // the rest would go to a closed or new run's keyboard
        case Upload::yielded:
            break;  // handed back meanwhile: the loop waits to take it back
        case Upload::allRowsFailed:
            music.pause();
            music.forget();
            if (!isCurrent(run) || !recoverFromLoss(run, wake)) {
                return;
            }
            failuresSeen = device_.transferFailures();
            schedule.tickNow(clock_.uptime());  // the next frame follows at once
            break;
        case Upload::sent:
            break;
        }
    }
}

EffectEngine::Upload EffectEngine::renderFrame(uint64_t run, double t0, LightingSettingsCache& lighting,
                                              std::vector<KeyEvent>& snapshot, MusicBars& music) {
    const LightingSettings& settings = lighting.current(settings_);
    {
        std::lock_guard lock(eventsLock_);
        pruneEvents(events_, t0, settings.effectDuration());
        snapshot.assign(events_.begin(), events_.end());
        pressPending_ = false;  // every press so far is in this frame
    }
    // Both taken whole: built when they changed (the setting, a caller), not here.
    const std::shared_ptr<const KeyColorLayer> painted = settings_.derived(setting::keyColors, &paintedLayerFrom);
    const std::shared_ptr<const KeyColorLayer> live = liveColors_ ? liveColors_->layerAt(t0) : nullptr;
    const BarHeights& bars = music.next(settings, t0);
    if (const auto noSound = music.statusChange()) {
        publishStatus(run, State::running, *noSound ? kNoSoundServerMessage : "Running");
    }
    Frame frame = composeFrame(settings, snapshot, t0, KeyLayers{painted.get(), live.get()}, bars);
    // The keyboard stays in custom-frame mode while the user is away: dark
    // frames, never its own effect.
    scaleFrame(frame, sendLevel(settings.brightness, settings.whenAway, presence_ && presence_->away()));
    {
        // Checked under the lock that stop clears the frame with, so a frame of
        // an ended run never outlasts stop.
        std::lock_guard lock(frameLock_);
        if (isCurrent(run)) {
            lastFrame_ = frame;
        }
    }

    std::array<RowPacket, kMatrixRows> packets;
    std::array<std::span<const uint8_t>, kMatrixRows> views;
    for (int row = 0; row < kMatrixRows; ++row) {
        packets[static_cast<size_t>(row)] = rowPacket(frame, row);
        views[static_cast<size_t>(row)] = packets[static_cast<size_t>(row)];
    }
    if (uploadHook_) {
        uploadHook_(UploadPhase::before);
    }
    // The run is checked inside the keyboard's queue, before each row: a stop
    // (or a hand-back to another session) queues its spectrum command after
    // clearing the run (or setting the flag), so no row of this frame can
    // follow that command.
    std::array<RazerDevice::RowResult, kMatrixRows> results{};
    device_.setCustomFrameRows(views, results, [this, run] { return mayDrive(run); });
    if (uploadHook_) {
        uploadHook_(UploadPhase::after);
    }
    int failed = 0;
    for (const auto result : results) {
        if (result == RazerDevice::RowResult::notSent) {
            return isCurrent(run) ? Upload::yielded : Upload::stopped;
        }
        failed += result == RazerDevice::RowResult::failed ? 1 : 0;
    }
    return failed == kMatrixRows ? Upload::allRowsFailed : Upload::sent;
}

bool EffectEngine::recoverFromLoss(uint64_t run, WakeSignal& wake) {
    // Taken before the loss is told: a keyboard plugged back in from then on ends the wait.
    const uint64_t arrivals = arrivals_.load();
    publishStatus(run, State::waitingForDevice, "Lost: " + device_.lastErrorDescription() + ". Waiting...");
    if (!waitOut(run, wake, kRetryInterval, arrivals) || !acquire(run, wake, true)) {
        return false;
    }
    publishStatus(run, State::running, "Running");
    return true;
}

} // namespace lumenkey
