#pragma once

#include "lowlevel/KeyboardMonitor.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace lumenkey::testing {

// Stands where evdev or X11 would, at the platform seam: the test decides
// whether it may listen and what it hears, and types key-downs through the
// handler the monitor installed, as the real source would, from any thread.
class FakeKeySource final : public KeySource {
public:
    struct Control {
        std::atomic<bool> permission{true};
        std::atomic<bool> installWorks{true};
        std::atomic<bool> stopped{false};
        // What a permitted source hears, and how often it was asked (each ask
        // may cost a display connection in the real sources).
        std::atomic<Reach> reach{Reach::wholeSession};
        std::atomic<int> asks{0};
        // Whether the source tells the monitor of changes (a stop, a change of
        // what it could hear), and whether that covers when a source that does
        // not listen might.
        std::atomic<bool> tells{false};
        std::atomic<bool> reachFollowed{false};
        std::mutex mutex;
        KeyDownHandler handler;
        std::function<void()> changed;  // while the monitor follows the source
        int installs = 0;

        bool installed() {
            std::lock_guard lock(mutex);
            return static_cast<bool>(handler);
        }
        // The source stops on its own, as a reader ending on an error does, and
        // tells so if it tells.
        void stop() {
            {
                std::lock_guard lock(mutex);
                handler = nullptr;
                stopped = true;
            }
            announce();
        }
        // Tells the monitor (when it follows the source) that something changed.
        // On the main thread, as the real sources do.
        void announce() {
            std::function<void()> copy;
            {
                std::lock_guard lock(mutex);
                copy = changed;
            }
            if (copy) {
                copy();
            }
        }
        void press(int64_t virtualKey, std::u32string text) {
            KeyDownHandler copy;
            {
                std::lock_guard lock(mutex);
                copy = handler;
            }
            if (copy) {
                copy(virtualKey, text);
            }
        }
    };

    explicit FakeKeySource(std::shared_ptr<Control> control) : control_(std::move(control)) {}
    bool hasPermission() override {
        ++control_->asks;
        return control_->permission;
    }
    Reach reach() override { return hasPermission() ? control_->reach.load() : Reach::nothing; }
    bool install(KeyDownHandler onKeyDown) override {
        std::lock_guard lock(control_->mutex);
        ++control_->installs;
        if (!control_->permission || !control_->installWorks) {
            return false;
        }
        control_->handler = std::move(onKeyDown);
        control_->stopped = false;
        return true;
    }
    void uninstall() override {
        std::lock_guard lock(control_->mutex);
        control_->handler = nullptr;
    }
    bool listening() override {
        std::lock_guard lock(control_->mutex);
        return static_cast<bool>(control_->handler) && !control_->stopped;
    }
    std::unique_ptr<Cancellable> followChanges(MainQueue&, std::function<void()> changed) override {
        if (!control_->tells) {
            return nullptr;
        }
        {
            std::lock_guard lock(control_->mutex);
            control_->changed = std::move(changed);
        }
        return std::make_unique<CancelBy>([control = control_] {
            std::lock_guard lock(control->mutex);
            control->changed = nullptr;
        });
    }
    bool reachFollowed() const override { return control_->reachFollowed; }

private:
    std::shared_ptr<Control> control_;
};

} // namespace lumenkey::testing
