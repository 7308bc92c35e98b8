// The observers of a change: called in the order they subscribed, each pass
// over those subscribed when it began, whatever they do to the list meanwhile.

#include "platform/ChangeNotifier.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace lumenkey {
namespace {

TEST(ChangeNotifier, APassCallsThoseSubscribedWhenItBeganInTheirOrder) {
    ChangeNotifier changes;
    std::string calls;
    std::optional<ChangeNotifier::Subscription> second;
    std::optional<ChangeNotifier::Subscription> late;
    // The first observer, in the first pass only, drops the second and adds one.
    ChangeNotifier::Subscription first = changes.subscribe([&] {
        calls += "1";
        if (second) {
            second.reset();
            late = changes.subscribe([&] { calls += "L"; });
        }
    });
    second = changes.subscribe([&] { calls += "2"; });
    ChangeNotifier::Subscription third = changes.subscribe([&] { calls += "3"; });

    changes.notify();
    EXPECT_EQ(calls, "123") << "the dropped observer still in the pass it was dropped in, the added one not yet";
    calls.clear();
    changes.notify();
    EXPECT_EQ(calls, "13L");
}

TEST(ChangeNotifier, ASubscriptionMayOutliveItsNotifier) {
    int calls = 0;
    ChangeNotifier::Subscription kept;
    {
        ChangeNotifier changes;
        kept = changes.subscribe([&] { ++calls; });
        changes.notify();
    }
    kept.reset();  // nothing left to unsubscribe from
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace lumenkey
