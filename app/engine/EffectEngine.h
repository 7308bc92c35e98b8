#pragma once

#include "app/engine/FrameSource.h"
#include "app/lighting/Frame.h"
#include "app/lighting/KeyEvent.h"
#include "app/lighting/LightingSettings.h"
#include "platform/ChangeNotifier.h"
#include "platform/JobThread.h"
#include "platform/WakeSignal.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumenkey {

class AudioCapture;
class Clock;
class EffectSettings;
class MainQueue;
class LiveColors;
class MusicBars;
class Presence;
class RazerDevice;
class Sleeper;

// Owns the keyboard while the lighting runs: `start` opens it and runs the render
// thread "Lumenkey.engine" (20 frames per second, six row packets per frame, and
// a frame at once when a key is pressed between ticks; see FrameSchedule),
// waiting for a missing keyboard and reopening a lost one every 5 seconds; `stop`
// hands the keyboard back to its spectrum effect and wakes the thread from any
// wait, so it ends at once.
//
// Always held by a std::shared_ptr (create()); its threads hold it weakly.
// `start`, `stop`, `state` and `statusMessage` belong to the main thread;
// `keyPressed` may be called from any thread. State changes reach `state` and
// `statusMessage` through the main queue and are announced on `changes()` there.
class EffectEngine final : public std::enable_shared_from_this<EffectEngine>, public FrameSource {
public:
    using State = EngineState;

    // `bootClock`, when given, is a clock that keeps counting while the machine
    // sleeps (CLOCK_BOOTTIME); with it the engine notices a resume and switches
    // the keyboard back to custom-frame mode, which it may have left while asleep.
    static std::shared_ptr<EffectEngine> create(EffectSettings& settings, RazerDevice& device, MainQueue& mainQueue,
                                                const Clock& clock, Sleeper& sleeper,
                                                const Clock* bootClock = nullptr);
    ~EffectEngine();
    EffectEngine(const EffectEngine&) = delete;
    EffectEngine& operator=(const EffectEngine&) = delete;

    State state() const override { return state_; }
    const std::string& statusMessage() const { return statusMessage_; }
    ChangeNotifier& changes() { return changes_; }

    // Frames go out at the brightness setting and, while `presence` says the
    // user is away, dimmed or dark as the settings say. Set before start.
    void followPresence(std::shared_ptr<const Presence> presence) { presence_ = std::move(presence); }
    // Frames draw the live colours of other programs over everything. Set before start.
    void drawLiveColors(std::shared_ptr<LiveColors> live) { liveColors_ = std::move(live); }
    // The background that follows the music takes its levels from `capture`,
    // which a run asks to capture only while that background is selected and
    // frames are drawn. Set before start.
    void listenToMusic(std::shared_ptr<AudioCapture> capture) { music_ = std::move(capture); }
    // The status of a run whose background follows the music while no sound
    // server (or no output) can be heard; the keys are dark.
    static constexpr const char* kNoSoundServerMessage = "Audio Spectrum: no sound server";

    // The keyboard's commands of start, stop and setYielded run on the
    // keyboard's own thread (RazerDevice::submit); the caller waits for them at
    // most kKeyboardAnswersWithin. A keyboard that answers later gets them
    // then, in order; until then start's run waits for it, searching.
    static constexpr double kKeyboardAnswersWithin = 1.0;

    void start();
    // True when the keyboard was handed back within kKeyboardAnswersWithin.
    bool stop();
    // The last stop, when the program quits: from here on `start` does nothing,
    // whoever calls it, so nothing opens the keyboard again on the way out.
    bool shutDown();
    bool isShutDown() const { return shutDown_.load(); }

    // While another session has the seat, the keyboard is handed back (its
    // spectrum effect, the device closed) so that the other user's copy can
    // open it; a run goes on without it and says so in `statusMessage`, its
    // `state` staying `running`. Given back, the run reopens the keyboard as
    // after a replug. Main thread. False when the hand-back did not finish in
    // time (see stop).
    bool setYielded(bool yielded);
    bool yielded() const { return yielded_.load(); }
    static constexpr const char* kYieldedMessage = "Paused: another session is active";
    void keyPressed(int64_t row, int64_t col, std::optional<char32_t> glyph);
    // A keyboard may have been plugged in (udev announced one): a run that
    // waits for its keyboard looks at once instead of at its next retry. Any
    // thread.
    void keyboardMayHaveArrived();

    // Waits until every thread the engine started has ended, and every
    // keyboard command it handed to the keyboard's thread has run; call it
    // after stop. A thread ends at its next check after stop: after its tick or
    // its current sleep. False when `timeoutSeconds` passed first (a keyboard
    // whose transfers hang).
    bool waitForThreads(double timeoutSeconds);

    // The frame last composed for the keyboard, for pictures of what it shows
    // (the preferences window's preview); none while stopped or before the first
    // frame of a run. Any thread.
    std::optional<Frame> lastFrame() const override;

    // The queued key presses, oldest first (for tests and diagnostics).
    std::vector<KeyEvent> queuedEvents() const;

    // Called on the render thread just before each frame is handed to the
    // keyboard's queue (after the thread's last own check of its run) and just
    // after. Tests hold a frame there to put a stop in that spot. Set it before
    // start.
    enum class UploadPhase { before, after };
    void setUploadHook(std::function<void(UploadPhase)> hook) { uploadHook_ = std::move(hook); }

    // More queued presses than this and the oldest go; far more than the effects
    // can show at once (a press lives at most a few seconds).
    static constexpr size_t kMaxQueuedEvents = 1024;

private:
    struct PassKey {};

public:
    EffectEngine(PassKey, EffectSettings& settings, RazerDevice& device, MainQueue& mainQueue, const Clock& clock,
                 Sleeper& sleeper, const Clock* bootClock);

private:
    // Threads report their end here; it outlives the engine, so a thread that
    // drops the last reference to the engine can still report.
    struct ThreadTracker {
        std::mutex mutex;
        std::condition_variable ended;
        int live = 0;
    };
    struct RunThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    enum class Upload { sent, allRowsFailed, stopped, yielded };

    // Spectrum effect, then close: on the keyboard's thread, under the
    // lifecycle lock. False when it did not finish in time.
    bool handBack();
    // Hands `job` to the keyboard's thread and waits for it at most
    // kKeyboardAnswersWithin; false when it had not run by then.
    bool runOnKeyboard(std::function<void()> job);
    void launchThread(uint64_t run, std::shared_ptr<WakeSignal> wake, bool waitFirst);
    void waitForDevice(uint64_t run, WakeSignal& wake);
    void renderLoop(uint64_t run, WakeSignal& wake);
    Upload renderFrame(uint64_t run, double t0, LightingSettingsCache& lighting, std::vector<KeyEvent>& snapshot,
                       MusicBars& music);
    // What a key press takes from the settings: the selected effect's colour
    // drift, and how long any effect can show a press.
    struct PressSettings {
        double colorDrift = 0;
        double keep = 0;
    };
    PressSettings pressSettings();
    bool recoverFromLoss(uint64_t run, WakeSignal& wake);
    // Opens the keyboard for the run: at once, then every 5 seconds; while it is
    // yielded, waits without trying. `searching`: "Keyboard not found.
    // Searching..." is already published. False when the run ended.
    bool acquire(uint64_t run, WakeSignal& wake, bool searching);
    bool reopen(uint64_t run);
    // The run's thread may use the keyboard: the run is current and the
    // keyboard not yielded.
    bool mayDrive(uint64_t run) const { return isCurrent(run) && !yielded_.load(); }
    // Sends the custom-frame mode command if the run is still current, under
    // the lifecycle lock, so that it never follows stop's spectrum command.
    void resendCustomMode(uint64_t run);
    // Sleeps `seconds`, or until the run ends or a keyboard may have arrived
    // (arrivals_ is no longer `arrivals`); key presses do not end it. False
    // when the run ended.
    bool waitOut(uint64_t run, WakeSignal& wake, double seconds, uint64_t arrivals);
    bool isCurrent(uint64_t run) const { return currentRun_.load() == run; }
    // Nothing is published for a run that ended, nor while the keyboard is
    // yielded unless `evenIfYielded` (the pause itself).
    void publishStatus(uint64_t run, State state, std::string message, bool evenIfYielded = false);
    void post(State state, std::string message);
    void reapFinishedThreads();

    EffectSettings& settings_;
    RazerDevice& device_;
    MainQueue& mainQueue_;
    const Clock& clock_;
    Sleeper& sleeper_;
    const Clock* bootClock_;

    // Main thread only (written by the work that publishStatus posts).
    State state_ = State::stopped;
    std::string statusMessage_ = "Idle";
    ChangeNotifier changes_;

    mutable std::mutex frameLock_;
    std::optional<Frame> lastFrame_;

    // Read again only when the settings' generation moved on.
    std::mutex pressSettingsLock_;
    PressSettings pressSettings_;
    uint64_t pressSettingsGeneration_ = 0;
    bool pressSettingsRead_ = false;

    mutable std::mutex eventsLock_;
    std::vector<KeyEvent> events_;
    bool pressPending_ = false;  // a press not yet in a frame; guarded by eventsLock_

    // While the render thread sleeps until a tick, a press later than this
    // waits for that tick (FrameSchedule::pressesWaitAfter): it is queued
    // without waking the thread. Infinite while the thread is awake.
    std::atomic<double> pressesWaitAfter_{std::numeric_limits<double>::infinity()};

    // The current run's wake signal: raised by stop and by key presses.
    std::mutex wakeLock_;
    std::shared_ptr<WakeSignal> wake_;
    std::function<void(UploadPhase)> uploadHook_;
    std::shared_ptr<const Presence> presence_;
    std::shared_ptr<LiveColors> liveColors_;
    std::shared_ptr<AudioCapture> music_;

    // The run flag: the number of the current run, 0 when stopped. A thread keeps
    // going only while its own run is the current one, so a thread of an earlier
    // run that wakes after a quick stop/start ends instead of running beside the
    // new one. A thread publishes only after checking its run under publishLock_,
    // which stop takes to clear the flag, so nothing lands after stop's "Idle".
    std::atomic<uint64_t> currentRun_{0};
    std::atomic<bool> shutDown_{false};
    // Counts keyboardMayHaveArrived: a wait for the keyboard ends when it moves.
    std::atomic<uint64_t> arrivals_{0};
    // Written on the main thread before the keyboard is handed back, read by the
    // render thread inside the keyboard's queue (row by row) and under
    // lifecycleLock_, so no row or reopen follows the hand-back.
    std::atomic<bool> yielded_{false};
    uint64_t lastRun_ = 0;  // main thread only
    std::mutex publishLock_;
    // Held around opening, reopening and handing back the keyboard, so that a
    // reopen racing stop either finishes before stop's close or does not happen.
    std::mutex lifecycleLock_;

    // The last job handed to the keyboard's thread (they run in order).
    std::mutex jobsLock_;
    std::shared_ptr<const JobThread::Completion> lastJob_;

    std::shared_ptr<ThreadTracker> tracker_ = std::make_shared<ThreadTracker>();
    std::mutex threadsLock_;
    std::vector<RunThread> threads_;
};

} // namespace lumenkey
