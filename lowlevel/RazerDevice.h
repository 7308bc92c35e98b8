#pragma once

#include "platform/JobThread.h"
#include "platform/SerialQueue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace lumenkey {

// The one object through which the program drives the keyboard. Every command
// runs through the serial queue "com.lumenkey.usb", on its caller's thread once
// the commands handed in before it are done, so commands from the engine's
// render thread and from the main thread never interleave on the wire. Results are plain Booleans; the reason for a failure stays in the
// bridge's last-error cell (lastErrorDescription).
class RazerDevice {
public:
    enum class ConnectionState { disconnected, connected, searching };

    class DeviceError {
    public:
        enum class Kind { usbFailure, notFound, protocolError };

        static DeviceError usbFailure(std::string text) { return DeviceError(Kind::usbFailure, std::move(text)); }
        static DeviceError notFound() { return DeviceError(Kind::notFound, {}); }
        static DeviceError protocolError() { return DeviceError(Kind::protocolError, {}); }

        Kind kind() const { return kind_; }
        const std::string& text() const { return text_; }  // the usbFailure payload
        std::string errorDescription() const;

        friend bool operator==(const DeviceError&, const DeviceError&) = default;

    private:
        DeviceError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
        Kind kind_;
        std::string text_;
    };

    // The process-wide instance, created on first use.
    static RazerDevice& shared();

    RazerDevice(const RazerDevice&) = delete;
    RazerDevice& operator=(const RazerDevice&) = delete;

    bool open();       // true when a keyboard is open afterwards
    bool reconnect();  // closes, then searches afresh (finds a replugged keyboard)
    void close();
    bool setCustomMode();
    // The row-packet stream (the engine passes one 69-byte packet per call).
    bool setCustomFrame(std::span<const uint8_t> data);
    bool setSpectrum();
    bool setStatic(uint8_t r, uint8_t g, uint8_t b);

    // A whole frame as one job on the queue: each row packet is sent as its own
    // row-packet stream, in order, and no other command reaches the keyboard
    // between them. Before each row the job asks `keepGoing`, on the queue, and
    // sends nothing more once it says no; so a caller whose run has ended sends
    // nothing after a command queued behind that end. One result per packet.
    enum class RowResult : uint8_t { succeeded, failed, notSent };
    std::vector<RowResult> setCustomFrameRows(std::span<const std::span<const uint8_t>> packets,
                                              const std::function<bool()>& keepGoing);
    // The same, the results written to `results` (one per packet, as many as
    // there are packets at most): the render thread sends a frame with no
    // allocation.
    void setCustomFrameRows(std::span<const std::span<const uint8_t>> packets, std::span<RowResult> results,
                            const std::function<bool()>& keepGoing);

    // Runs `job` on the queue's own thread, after the jobs handed in before it,
    // so that a caller that must not be held by the keyboard (the main thread)
    // waits for it with a deadline instead of for the transfers themselves. The
    // job calls the operations above as any caller does.
    std::shared_ptr<const JobThread::Completion> submit(std::function<void()> job) {
        return jobs_.submit(std::move(job));
    }

    // Control transfers that failed so far, retried ones included (see
    // bridge_transfer_failures). Read on the caller's thread.
    uint64_t transferFailures() const;

    // Names the last failed transfer ("Success" if none yet). Read on the
    // caller's thread, not through the queue.
    std::string lastErrorDescription() const;

    ConnectionState state() const { return state_.load(); }

private:
    RazerDevice();

    // Runs `block` in its turn on the queue. Called from a block already on the
    // queue it runs at once: waiting for ourselves would never end.
    template <typename F>
    auto onQueue(F&& block) {
        if (queue_.isCurrent()) {
            return block();
        }
        return queue_.sync(std::forward<F>(block));
    }

    SerialQueue queue_;
    JobThread jobs_{"com.lumenkey.usb"};
    std::atomic<ConnectionState> state_{ConnectionState::disconnected};
};

}  // namespace lumenkey
