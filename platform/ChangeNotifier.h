#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace lumenkey {

// The observation mechanism of the observable objects (settings, engine status,
// device list): observers subscribe a callback and are called after each change,
// on the thread that made the change. The returned token unsubscribes when
// destroyed; it may outlive the notifier.
class ChangeNotifier {
public:
    class Subscription {
    public:
        Subscription() = default;
        Subscription(std::weak_ptr<ChangeNotifier*> owner, uint64_t id) : owner_(std::move(owner)), id_(id) {}
        ~Subscription() { reset(); }
        Subscription(Subscription&& other) noexcept : owner_(std::move(other.owner_)), id_(other.id_) { other.id_ = 0; }
        Subscription& operator=(Subscription&& other) noexcept {
            if (this != &other) {
                reset();
                owner_ = std::move(other.owner_);
                id_ = other.id_;
                other.id_ = 0;
            }
            return *this;
        }
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

        void reset() {
            if (id_ != 0) {
                if (auto owner = owner_.lock()) {
                    (*owner)->unsubscribe(id_);
                }
                id_ = 0;
            }
        }

    private:
        std::weak_ptr<ChangeNotifier*> owner_;
        uint64_t id_ = 0;
    };

    ChangeNotifier() : self_(std::make_shared<ChangeNotifier*>(this)) {}
    ChangeNotifier(const ChangeNotifier&) = delete;
    ChangeNotifier& operator=(const ChangeNotifier&) = delete;

    [[nodiscard]] Subscription subscribe(std::function<void()> observer) {
        std::lock_guard lock(mutex_);
        const uint64_t id = nextId_++;
        auto observers = std::make_shared<Observers>(*observers_);
        observers->emplace_back(id, std::make_shared<std::function<void()>>(std::move(observer)));
        observers_ = std::move(observers);
        return Subscription(self_, id);
    }

    // Calls the observers subscribed when it starts, in the order they
    // subscribed; any of them may subscribe or unsubscribe meanwhile. The list
    // is shared, not copied: what changes on every frame (the emulated
    // keyboard) notifies without allocating.
    void notify() const {
        std::shared_ptr<const Observers> observers;
        {
            std::lock_guard lock(mutex_);
            observers = observers_;
        }
        for (const auto& [id, observer] : *observers) {
            (*observer)();
        }
    }

private:
    using Observers = std::vector<std::pair<uint64_t, std::shared_ptr<std::function<void()>>>>;

    void unsubscribe(uint64_t id) {
        std::shared_ptr<const Observers> before;  // let go after the lock: it may hold the last observer
        std::lock_guard lock(mutex_);
        auto observers = std::make_shared<Observers>(*observers_);
        std::erase_if(*observers, [id](const auto& entry) { return entry.first == id; });
        before = std::exchange(observers_, std::move(observers));
    }

    mutable std::mutex mutex_;
    // Replaced whole on every change, never changed in place.
    std::shared_ptr<const Observers> observers_ = std::make_shared<const Observers>();
    uint64_t nextId_ = 1;
    std::shared_ptr<ChangeNotifier*> self_;
};

} // namespace lumenkey
