#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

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
        observers_[id] = std::make_shared<std::function<void()>>(std::move(observer));
        return Subscription(self_, id);
    }

    void notify() const {
        std::map<uint64_t, std::shared_ptr<std::function<void()>>> copy;
        {
            std::lock_guard lock(mutex_);
            copy = observers_;
        }
        for (const auto& [id, observer] : copy) {
            (*observer)();
        }
    }

private:
    void unsubscribe(uint64_t id) {
        std::lock_guard lock(mutex_);
        observers_.erase(id);
    }

    mutable std::mutex mutex_;
    std::map<uint64_t, std::shared_ptr<std::function<void()>>> observers_;
    uint64_t nextId_ = 1;
    std::shared_ptr<ChangeNotifier*> self_;
};

} // namespace lumenkey
