// The session-bus connection driven by a main queue without Qt (the poll loop),
// on a bus of the test's own: output that does not fit into the socket at once
// still goes out, a call's timeout fires although no message arrives, and a
// connection ended from inside its own callback dispatches nothing more.
#include "app/bus/BusConnection.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/PollEventLoop.h"
#include "tests/support/SessionBus.h"
#include "tests/support/CapturingLogger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace lumenkey {
namespace {

using linux_platform::SdBusMessage;
using linux_platform::SdBusSlot;

constexpr const char* kPath = "/io/github/lumenkey/Test";
constexpr const char* kTestInterface = "io.github.lumenkey.Test1";

// Takes the call and never answers it.
int takeAndKeepSilent(sd_bus_message* /*call*/, void* /*userdata*/, sd_bus_error* /*error*/) { return 1; }

const sd_bus_vtable kSilent[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Hang", "", "", &takeAndKeepSilent, 0),
    SD_BUS_VTABLE_END,
};

class BusConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
        setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
        std::string problem;
        sender_ = BusConnection::openSession(loop_, logger_, problem);
        ASSERT_TRUE(sender_) << problem;
        receiver_ = BusConnection::openSession(loop_, logger_, problem);
        ASSERT_TRUE(receiver_) << problem;
    }

    testing::SessionBus bus_;
    SystemClock clock_;
    PollEventLoop loop_{clock_};
    CapturingLogger logger_;
    std::unique_ptr<BusConnection> sender_;
    std::unique_ptr<BusConnection> receiver_;
};

TEST_F(BusConnectionTest, ASignalLargerThanTheSocketTakesIsWrittenOutOnLaterTurns) {
    size_t received = 0;
    sd_bus_slot* raw = nullptr;
    ASSERT_GE(sd_bus_match_signal(
                  receiver_->get(), &raw, nullptr, kPath, kTestInterface, "Large",
                  [](sd_bus_message* message, void* userdata, sd_bus_error*) {
                      const void* data = nullptr;
                      size_t size = 0;
                      if (sd_bus_message_read_array(message, 'y', &data, &size) >= 0) {
                          *static_cast<size_t*>(userdata) = size;
                      }
                      return 0;
                  },
                  &received),
              0);
    SdBusSlot match(raw);

    // Far more than the socket takes at once: most of it waits in the
    // connection's queue, to be written whenever the socket has room again.
    const int small = 4096;
    ASSERT_EQ(setsockopt(sd_bus_get_fd(sender_->get()), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    const std::vector<uint8_t> payload(512u << 10, 0x5a);
    sd_bus_message* message = nullptr;
    ASSERT_GE(sd_bus_message_new_signal(sender_->get(), &message, kPath, kTestInterface, "Large"), 0);
    SdBusMessage signal(message);
    ASSERT_GE(sd_bus_message_append_array(message, 'y', payload.data(), payload.size()), 0);
    ASSERT_GE(sd_bus_send(sender_->get(), message, nullptr), 0);
    sender_->processSoon();

    EXPECT_TRUE(loop_.runUntil([&] { return received != 0; }, 30.0));
    EXPECT_EQ(received, payload.size());
    EXPECT_TRUE(logger_.lines().empty());
}

TEST_F(BusConnectionTest, ACallNobodyAnswersEndsAtItsTimeout) {
    sd_bus_slot* raw = nullptr;
    ASSERT_GE(sd_bus_add_object_vtable(receiver_->get(), &raw, kPath, kTestInterface, kSilent, nullptr), 0);
    SdBusSlot object(raw);

    struct Answer {
        bool came = false;
        std::string error;
    } answer;
    sd_bus_message* message = nullptr;
    ASSERT_GE(sd_bus_message_new_method_call(sender_->get(), &message, receiver_->uniqueName().c_str(), kPath,
                                             kTestInterface, "Hang"),
              0);
    SdBusMessage call(message);
    raw = nullptr;
    ASSERT_GE(sd_bus_call_async(
                  sender_->get(), &raw, message,
                  [](sd_bus_message* reply, void* userdata, sd_bus_error*) {
                      auto* answer = static_cast<Answer*>(userdata);
                      answer->came = true;
                      const sd_bus_error* error = sd_bus_message_get_error(reply);
                      answer->error = error != nullptr && error->name != nullptr ? error->name : "";
                      return 0;
                  },
                  &answer, 200'000),
              0);
    SdBusSlot pending(raw);
    sender_->processSoon();

    // Nothing arrives on the sender's socket: only its timeout task can end the call.
    EXPECT_TRUE(loop_.runUntil([&] { return answer.came; }, 30.0));
    EXPECT_EQ(answer.error, SD_BUS_ERROR_NO_REPLY);
}

// A handler that ends what it served ends the connection with it (the tray's
// on a lost bus, a peer's last call): the dispatch that runs it stops there,
// the signals still queued behind it are never handled, and the loop runs on.
TEST_F(BusConnectionTest, AConnectionEndedFromInsideItsOwnCallbackDispatchesNothingMore) {
    struct Handled {
        std::unique_ptr<BusConnection>* receiver;
        SdBusSlot match;
        int stops = 0;
    } handled{&receiver_, nullptr};
    sd_bus_slot* raw = nullptr;
    ASSERT_GE(sd_bus_match_signal(
                  receiver_->get(), &raw, nullptr, kPath, kTestInterface, "Stop",
                  [](sd_bus_message*, void* userdata, sd_bus_error*) {
                      auto* handled = static_cast<Handled*>(userdata);
                      ++handled->stops;
                      handled->match.reset();
                      handled->receiver->reset();
                      return 0;
                  },
                  &handled),
              0);
    handled.match.reset(raw);
    // Both signals in the receiver's socket before it next reads.
    ASSERT_TRUE(loop_.runUntil([&] { return loop_.runOnce(0) == 0; }, 10.0));
    for (int i = 0; i < 2; ++i) {
        ASSERT_GE(sd_bus_emit_signal(sender_->get(), kPath, kTestInterface, "Stop", ""), 0);
    }
    ASSERT_GE(sd_bus_flush(sender_->get()), 0);
    EXPECT_TRUE(loop_.runUntil([&] { return !receiver_; }, 30.0));
    EXPECT_TRUE(loop_.runUntil([&] { return loop_.runOnce(0) == 0; }, 10.0));
    EXPECT_EQ(handled.stops, 1);
}

} // namespace
} // namespace lumenkey
