#pragma once

namespace lumenkey {

// When the render thread starts its next frame. Ticks come every 50 ms, each
// measured from the one before, so an idle keyboard gets 20 frames a second; a
// key press between ticks starts a frame of its own at once, within these rules:
//  - frames start at least kMinGap apart, and a press just before a tick waits
//    for that tick;
//  - a press frame that starts within half a period of the next tick takes
//    that tick's place: the grid moves on from the press frame, so typing adds
//    a frame only for a press that comes early in a period, and frames are
//    still never more than one period apart;
//  - presses are coalesced into one "pending" flag: a press that lands while a
//    frame is on the wire joins the next frame, so there is at most one frame
//    in flight and one pending, however fast keys come.
//
// kMinGap: a frame is six reports, each a write, a 600 us pause and a read-back,
// so it holds the keyboard for about 4 ms (3.6 ms of pauses plus twelve
// transfers). Starts 8 ms apart keep a key mash to at most 125 frames a second
// and the keyboard's link at most about half busy, so stop's commands and the
// ticks never queue behind a backlog, while a press still shows within 8 ms
// plus one frame.
class FrameSchedule {
public:
    static constexpr double kPeriod = 0.05;
    static constexpr double kMinGap = 0.008;
    // A press frame this close to the next tick (or closer) replaces it.
    static constexpr double kReplaceWithin = kPeriod / 2;
    // A time this close to a due time counts as reached: a sleep of (due - now)
    // added back to now can round to just short of it.
    static constexpr double kSlack = 1e-9;
    static_assert(kMinGap < kReplaceWithin && kReplaceWithin < kPeriod);

    // The first tick is due at `firstTick`.
    explicit FrameSchedule(double firstTick) : nextTick_(firstTick) {}

    struct Decision {
        bool start = false;      // start a frame now
        bool tick = false;       // ... and it is (or takes the place of) the tick's frame
        double waitUntil = 0;    // otherwise: look again at this time (or on a wake)
    };

    Decision next(double now, bool pressPending) const {
        if (now + kSlack >= nextTick_) {
            return {true, true, now};
        }
        if (pressPending) {
            const double earliest = lastStart_ + kMinGap > now ? lastStart_ + kMinGap : now;
            if (nextTick_ - earliest < kMinGap) {
                return {false, false, nextTick_};  // the tick comes first and shows the press
            }
            if (earliest <= now + kSlack) {
                return {true, nextTick_ - now <= kReplaceWithin, now};
            }
            return {false, false, earliest};
        }
        return {false, false, nextTick_};
    }

    // A press later than this, until the next frame starts, waits for the
    // next tick: next() decides for it as for no press at all, so whoever
    // hears it need not wake a thread that sleeps until that tick.
    double pressesWaitAfter() const {
        // Later than a gap before the tick, or a gap after the last frame
        // reaches past that: the tick comes first and shows the press.
        const double beforeTick = nextTick_ - kMinGap;
        return lastStart_ + kMinGap > beforeTick ? lastStart_ : beforeTick;
    }

    // A frame started at `now`. A tick moves the grid on by one period from
    // where it was due, or from `now` when it ran a whole period late: lost
    // time is not made up. A press frame that took the tick's place starts the
    // grid afresh from `now`.
    void started(double now, bool tick) {
        lastStart_ = now;
        if (!tick) {
            return;
        }
        if (nextTick_ - now > kSlack) {
            nextTick_ = now + kPeriod;
        } else {
            nextTick_ = now - nextTick_ < kPeriod ? nextTick_ + kPeriod : now + kPeriod;
        }
    }

    // The next tick at once (after the keyboard came back).
    void tickNow(double now) { nextTick_ = now; }

private:
    double nextTick_;
    double lastStart_ = -1e300;
};

} // namespace lumenkey
