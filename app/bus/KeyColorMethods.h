#pragma once

#include "app/engine/KeyColorRequest.h"
#include "app/engine/LiveColors.h"
#include "app/settings/EffectSettings.h"
#include "platform/Clock.h"
#include "platform/linux/SdBusHandles.h"

#include <memory>

namespace lumenkey {

// The key-colour methods of the program's bus object: the key names
// (ListKeys), the user's painted keys (SetKeyColors, GetKeyColors,
// ClearKeyColors, stored in the settings) and the live colours each caller
// draws (SetLiveColors, ClearLiveColors), whose layer goes when its caller
// leaves the bus. The object's vtable calls these; main thread.
class KeyColorMethods {
public:
    KeyColorMethods(EffectSettings& settings, std::shared_ptr<LiveColors> live, const Clock& clock);
    ~KeyColorMethods();
    KeyColorMethods(const KeyColorMethods&) = delete;
    KeyColorMethods& operator=(const KeyColorMethods&) = delete;

    // Follows the callers on `bus`: a caller that leaves takes its live colours
    // with it. False when the bus refuses the match.
    bool followCallers(sd_bus* bus);

    int listKeys(sd_bus_message* call);
    int setKeyColors(sd_bus_message* call);
    int getKeyColors(sd_bus_message* call);
    int clearKeyColors(sd_bus_message* call);
    int setLiveColors(sd_bus_message* call);
    int clearLiveColors(sd_bus_message* call);

private:
    static int callerLeft(sd_bus_message* message, void* userdata, sd_bus_error* error);

    EffectSettings& settings_;
    std::shared_ptr<LiveColors> live_;
    const Clock& clock_;
    linux_platform::SdBusSlot leaving_;
};

// Reads a request a{ss} at the read position, at most kMaxKeyColorEntries + 1
// entries of it (enough to refuse it). A negative errno on a malformed message.
int readKeyColorNames(sd_bus_message* message, KeyColorNames& names);

// Replies to a request that did not resolve with the error its kind calls for.
int replyKeyColorProblem(sd_bus_message* call, const KeyColorProblem& problem);

} // namespace lumenkey
