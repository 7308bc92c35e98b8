#pragma once

namespace lumenkey {

// Whether key presses may show on the keyboard right now. They may not while
// the user's session is locked or another session has the seat: what is typed
// at a lock screen is often a password, and the letter effects would draw it.
class SessionGate {
public:
    virtual ~SessionGate() = default;

    // Starts following the session, once; later calls change nothing. When the
    // session cannot be followed, says so once and lets every press through.
    // Main thread only.
    virtual void follow() = 0;

    // Any thread; cheap.
    virtual bool pressesMayShow() const = 0;
};

} // namespace lumenkey
