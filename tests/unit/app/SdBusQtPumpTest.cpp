// An sd-bus connection driven by Qt's event loop: calls answered, a silent
// peer's call given up at its timeout, a flood of signals read in full, and a
// closed connection said once. Both ends of a peer-to-peer connection live in
// this thread, each on a pump of its own.
#include "AppTestSupport.h"

#include "app/gui/SdBusQtPump.h"
#include "platform/linux/SdBusHandles.h"
#include "tests/support/PeerBus.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

namespace lumenkey {
namespace {

using linux_platform::SdBusSlot;

constexpr const char* kPath = "/test";
constexpr const char* kInterface = "com.lumenkey.Test";
constexpr int kWaitMs = 10000;

int echo(sd_bus_message* call, void* /*userdata*/, sd_bus_error* /*error*/) {
    const char* text = nullptr;
    const int r = sd_bus_message_read(call, "s", &text);
    return r < 0 ? r : sd_bus_reply_method_return(call, "s", text);
}

// What one asynchronous call was answered: the text, or the error's errno.
struct Answer {
    std::optional<std::string> text;
    int error = 0;
    bool done() const { return text.has_value() || error != 0; }
};

int takeAnswer(sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
    auto& answer = *static_cast<Answer*>(userdata);
    if (sd_bus_message_is_method_error(reply, nullptr)) {
        answer.error = sd_bus_message_get_errno(reply);
        return 0;
    }
    const char* text = nullptr;
    if (sd_bus_message_read(reply, "s", &text) < 0) {
        answer.error = EBADMSG;
        return 0;
    }
    answer.text = text;
    return 0;
}

class SdBusQtPumpTest : public ::testing::Test {
protected:
    SdBusQtPumpTest() {
        apptest::qtApp();
        static const sd_bus_vtable kVtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Echo", "s", "s", &echo, 0),
            SD_BUS_SIGNAL("Tick", "u", 0),
            SD_BUS_VTABLE_END,
        };
        sd_bus_slot* slot = nullptr;
        EXPECT_GE(sd_bus_add_object_vtable(buses_.server.get(), &slot, kPath, kInterface, kVtable, nullptr), 0);
        object_.reset(slot);
        serverPump_ = std::make_unique<SdBusQtPump>(buses_.server.get());
        clientPump_ = std::make_unique<SdBusQtPump>(buses_.client.get(), [this](int error) {
            ++losses_;
            lostWith_ = error;
        });
    }

    // Sends Echo(text) from the client, given up after `timeoutUs`.
    SdBusSlot callEcho(const char* text, uint64_t timeoutUs, Answer& answer) {
        sd_bus_message* call = nullptr;
        EXPECT_GE(sd_bus_message_new_method_call(buses_.client.get(), &call, nullptr, kPath, kInterface, "Echo"), 0);
        const linux_platform::SdBusMessage owned(call);
        EXPECT_GE(sd_bus_message_append(call, "s", text), 0);
        sd_bus_slot* slot = nullptr;
        EXPECT_GE(sd_bus_call_async(buses_.client.get(), &slot, call, &takeAnswer, &answer, timeoutUs), 0);
        clientPump_->processSoon();
        return SdBusSlot(slot);
    }

    // One call answered (the two ends have met), then the server's end is
    // processed no more: it reads and answers nothing.
    bool answeredThenSilent() {
        if (!buses_.server || !buses_.client) {
            return false;
        }
        Answer first;
        const SdBusSlot pending = callEcho("are you there", 5'000'000, first);
        const bool answered = QTest::qWaitFor([&] { return first.done(); }, kWaitMs) && first.text.has_value();
        serverPump_.reset();
        return answered;
    }

    testing::PeerBuses buses_ = testing::connectPeers();
    SdBusSlot object_;
    std::unique_ptr<SdBusQtPump> serverPump_;
    std::unique_ptr<SdBusQtPump> clientPump_;
    int losses_ = 0;
    int lostWith_ = 0;
};

TEST_F(SdBusQtPumpTest, CallsAreAnsweredAndAFloodOfSignalsIsReadWhole) {
    ASSERT_TRUE(buses_.server && buses_.client);
    Answer answer;
    const SdBusSlot pending = callEcho("hello", 5'000'000, answer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.done(); }, kWaitMs));
    EXPECT_EQ(answer.text, "hello");

    // More signals than one turn dispatches, and more than the socket holds:
    // the server's pump writes the rest as the client reads.
    unsigned seen = 0;
    sd_bus_slot* match = nullptr;
    ASSERT_GE(sd_bus_match_signal(
                  buses_.client.get(), &match, nullptr, kPath, kInterface, "Tick",
                  [](sd_bus_message* /*m*/, void* userdata, sd_bus_error* /*e*/) {
                      ++*static_cast<unsigned*>(userdata);
                      return 0;
                  },
                  &seen),
              0);
    const SdBusSlot matched(match);
    constexpr unsigned kTicks = 5000;
    for (unsigned i = 0; i < kTicks; ++i) {
        ASSERT_GE(sd_bus_emit_signal(buses_.server.get(), kPath, kInterface, "Tick", "u", i), 0);
    }
    serverPump_->processSoon();
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen == kTicks; }, kWaitMs)) << seen << " of " << kTicks;
    EXPECT_EQ(losses_, 0);
}

// The peer stopped reading (a program stopped or hung): the call ends at its
// own timeout, from the pump's timer, with no further traffic to wake it.
TEST_F(SdBusQtPumpTest, ACallToASilentPeerEndsAtItsTimeout) {
    ASSERT_TRUE(answeredThenSilent());

    Answer answer;
    const SdBusSlot pending = callEcho("hello", 200'000, answer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.done(); }, kWaitMs));
    EXPECT_EQ(answer.error, ETIMEDOUT);
    EXPECT_FALSE(answer.text.has_value());
    EXPECT_TRUE(clientPump_->open());
}

TEST_F(SdBusQtPumpTest, APeerThatGoesFailsWhatIsPendingAndIsSaidOnce) {
    ASSERT_TRUE(answeredThenSilent());

    Answer answer;
    const SdBusSlot pending = callEcho("hello", 60'000'000, answer);
    object_.reset();
    buses_.server.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.done() && losses_ > 0; }, kWaitMs));
    EXPECT_NE(answer.error, 0);
    EXPECT_FALSE(clientPump_->open());
    EXPECT_NE(lostWith_, 0);

    // Nothing more comes from a closed connection, and nothing is said twice.
    clientPump_->processSoon();
    for (int turn = 0; turn < 3; ++turn) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(losses_, 1);
}

// The owner may drop the pump where it is told the connection went.
TEST_F(SdBusQtPumpTest, ThePumpMayGoWhereItsLossIsSaid) {
    ASSERT_TRUE(buses_.server && buses_.client);
    bool lost = false;
    clientPump_ = std::make_unique<SdBusQtPump>(buses_.client.get(), [&](int /*error*/) {
        clientPump_.reset();
        lost = true;
    });
    object_.reset();
    serverPump_.reset();
    buses_.server.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return lost; }, kWaitMs));
    EXPECT_EQ(clientPump_, nullptr);
}

} // namespace
} // namespace lumenkey
