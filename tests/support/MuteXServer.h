#pragma once

// An X server that answers a client's connection and then nothing at all, as
// one that stops (or wedges) just after it let a client in: it listens on the
// abstract socket of a display of its own (libxcb tries that one first), hands
// the first client a minimal setup (no screen) and reads whatever it asks
// after that without a word.

#include <string>
#include <thread>

namespace lumenkey::testing {

class MuteXServer {
public:
    MuteXServer();
    ~MuteXServer();
    MuteXServer(const MuteXServer&) = delete;
    MuteXServer& operator=(const MuteXServer&) = delete;

    // ":N", or empty when no display number could be taken.
    const std::string& display() const { return display_; }

private:
    void serve();

    int listener_ = -1;
    int stop_[2] = {-1, -1};  // a pipe: written to end serve()
    std::string display_;
    std::thread thread_;
};

} // namespace lumenkey::testing
