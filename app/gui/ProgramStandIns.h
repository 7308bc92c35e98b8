#pragma once

#include "app/engine/FrameSource.h"
#include "app/profiles/ProfileList.h"
#include "emulator/KeyboardEmulator.h"
#include "platform/linux/SdBusHandles.h"

#include <optional>
#include <vector>

namespace lumenkey {

class SdBusQtPump;

// What the windows read from the engine, the profiles and the preview's
// keyboard, asked of the program over the windows' connection: each read
// answers at once with what the program said last and asks again without
// waiting, so a window that polls while shown (PollWhileShown) is answered on
// its next poll, and nothing is asked while no window looks. Main (GUI)
// thread; the connection outlives them.

class RemoteFrames final : public FrameSource {
public:
    explicit RemoteFrames(SdBusQtPump& connection) : connection_(connection) {}
    std::optional<Frame> lastFrame() const override;
    EngineState state() const override;

private:
    void ask() const;
    void take(sd_bus_message* reply) const;

    SdBusQtPump& connection_;
    mutable linux_platform::SdBusSlot call_;
    mutable std::optional<Frame> frame_;
    mutable EngineState state_ = EngineState::running;  // until told: no "stopped" flashes by
};

class RemoteKeyboard final : public emulator::KeyboardSnapshotSource {
public:
    explicit RemoteKeyboard(SdBusQtPump& connection) : connection_(connection) {}
    emulator::KeyboardSnapshot snapshot() const override { return snapshot_; }
    // Asks for the next snapshot: the view reads this on every poll.
    uint64_t changeCount() const override;

private:
    void take(sd_bus_message* reply) const;

    SdBusQtPump& connection_;
    mutable linux_platform::SdBusSlot call_;
    mutable emulator::KeyboardSnapshot snapshot_;
};

// The list is the program's, as announced; saving asks the program and waits
// for its answer (a click's, with the call's timeout).
class RemoteProfiles final : public ProfileList {
public:
    explicit RemoteProfiles(SdBusQtPump& connection);
    const std::vector<ProfileListing>& profiles() const override { return listed_; }
    std::optional<ProfileFailure> save(const std::string& name) override;
    ChangeNotifier& changes() override { return changes_; }

    // The program's list: the answer to Profiles, or ProfilesChanged.
    void take(sd_bus_message* message);

private:
    SdBusQtPump& connection_;
    std::vector<ProfileListing> listed_;
    ChangeNotifier changes_;
    linux_platform::SdBusSlot announced_;
};

} // namespace lumenkey
