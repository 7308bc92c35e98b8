#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace lumenkey {

// How an object says "I am gone" to work it handed elsewhere: work posted to
// the main queue, a callback that may outlive it, a function that calls out
// and must know afterwards whether its own object survived the call. The
// owner holds a Lifetime (a member, usually the last one declared, or ended
// first thing in its destructor); the work holds a Token, or is wrapped by
// guard(), and does nothing once the owner is gone.
//
// Tokens may be checked on any thread; whether the owner is alive stays true
// only as long as the owner's thread does not end it meanwhile, so work that
// touches the owner runs on the owner's thread (the main thread, for
// everything posted to the main queue).
class Lifetime {
public:
    class Token {
    public:
        Token() = default;
        bool alive() const { return !life_.expired(); }

    private:
        friend class Lifetime;
        explicit Token(std::weak_ptr<void> life) : life_(std::move(life)) {}
        std::weak_ptr<void> life_;
    };

    Lifetime() = default;
    ~Lifetime() = default;
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    Token token() const { return Token(life_); }

    // `work` made to do nothing once the owner is gone; guard<int>(...) for
    // work that takes an int.
    template <typename... Args, typename Work>
    std::function<void(Args...)> guard(Work work) const {
        return [token = token(), work = std::move(work)](Args... args) mutable {
            if (token.alive()) {
                work(std::forward<Args>(args)...);
            }
        };
    }

    // The owner is gone from now on, before its destructor has ended (it may
    // still let go of what calls back).
    void end() { life_.reset(); }

private:
    std::shared_ptr<void> life_ = std::make_shared<char>();
};

} // namespace lumenkey
