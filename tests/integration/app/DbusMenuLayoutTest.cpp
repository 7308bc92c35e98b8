// Reading a dbusmenu layout as a server sends it: the properties known, with
// the types the protocol gives them; anything else skipped; a layout deeper or
// larger than any menu refused; an id that comes twice shown once.
#include "app/gui/DbusMenuLayout.h"
#include "platform/linux/SdBusHandles.h"
#include "tests/support/PeerBus.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace lumenkey {
namespace {

using linux_platform::SdBusMessage;

// One (ia{sv}av) item: `fill` appends its properties' entries, `children` the
// items under it.
void appendItem(sd_bus_message* m, int32_t id, const std::function<void(sd_bus_message*)>& fill,
                const std::function<void(sd_bus_message*)>& children = {}) {
    ASSERT_GE(sd_bus_message_open_container(m, 'r', "ia{sv}av"), 0);
    ASSERT_GE(sd_bus_message_append(m, "i", id), 0);
    ASSERT_GE(sd_bus_message_open_container(m, 'a', "{sv}"), 0);
    fill(m);
    ASSERT_GE(sd_bus_message_close_container(m), 0);
    ASSERT_GE(sd_bus_message_open_container(m, 'a', "v"), 0);
    if (children) {
        children(m);
    }
    ASSERT_GE(sd_bus_message_close_container(m), 0);
    ASSERT_GE(sd_bus_message_close_container(m), 0);
}

void appendChild(sd_bus_message* m, int32_t id, const std::function<void(sd_bus_message*)>& fill,
                 const std::function<void(sd_bus_message*)>& children = {}) {
    ASSERT_GE(sd_bus_message_open_container(m, 'v', "(ia{sv}av)"), 0);
    appendItem(m, id, fill, children);
    ASSERT_GE(sd_bus_message_close_container(m), 0);
}

void noProperties(sd_bus_message* /*m*/) {}

// Items nested `depth` levels under the root, ids from 1.
void appendChain(sd_bus_message* m, int32_t id, int depth) {
    if (depth == 0) {
        return;
    }
    appendChild(m, id, &noProperties, [=](sd_bus_message* inner) { appendChain(inner, id + 1, depth - 1); });
}

class DbusMenuLayoutTest : public ::testing::Test {
protected:
    // A message holding the root item that `children` fills, sealed and
    // rewound as one that came over the bus.
    SdBusMessage layout(const std::function<void(sd_bus_message*)>& children) {
        sd_bus_message* raw = nullptr;
        EXPECT_GE(sd_bus_message_new_signal(buses_.client.get(), &raw, "/MenuBar", "com.canonical.dbusmenu", "Test"),
                  0);
        SdBusMessage message(raw);
        appendItem(raw, 0, &noProperties, children);
        EXPECT_GE(sd_bus_message_seal(raw, 1, 0), 0);
        EXPECT_GE(sd_bus_message_rewind(raw, 1), 0);
        return message;
    }

    // Nothing processes either end, so they never finish authenticating: closed
    // as they are, not flushed (a flush would wait for the authentication).
    ~DbusMenuLayoutTest() override {
        for (sd_bus* bus : {buses_.client.get(), buses_.server.get()}) {
            if (bus != nullptr) {
                sd_bus_close(bus);
            }
        }
    }

    testing::PeerBuses buses_ = testing::connectPeers();
};

TEST_F(DbusMenuLayoutTest, KnownPropertiesAreReadAndTheRestSkipped) {
    ASSERT_TRUE(buses_.client);
    const SdBusMessage m = layout([](sd_bus_message* root) {
        appendChild(root, 7, [](sd_bus_message* p) {
            sd_bus_message_append(p, "{sv}", "label", "s", "_Quit");
            sd_bus_message_append(p, "{sv}", "enabled", "b", 0);
            sd_bus_message_append(p, "{sv}", "toggle-type", "s", "radio");
            sd_bus_message_append(p, "{sv}", "toggle-state", "i", 1);
            sd_bus_message_append(p, "{sv}", "shortcut", "aas", 2, 2, "Control", "q", 1, "F4");
            sd_bus_message_append(p, "{sv}", "icon-name", "s", "application-exit");  // not shown
            sd_bus_message_append(p, "{sv}", "visible", "s", "no");                  // of the wrong type
        });
        appendChild(root, 8, [](sd_bus_message* p) { sd_bus_message_append(p, "{sv}", "type", "s", "separator"); });
        appendChild(root, 7, &noProperties);  // the same id again
        appendChild(
            root, 9, [](sd_bus_message* p) { sd_bus_message_append(p, "{sv}", "children-display", "s", "submenu"); },
            [](sd_bus_message* sub) { appendChild(sub, 10, &noProperties); });
    });
    DbusMenuItem root;
    ASSERT_GE(readDbusMenuLayout(m.get(), root), 0);
    ASSERT_EQ(root.children.size(), 3u);
    const DbusMenuItem& quit = root.children[0];
    EXPECT_EQ(quit.id, 7);
    EXPECT_EQ(quit.label, "_Quit");
    EXPECT_FALSE(quit.enabled);
    EXPECT_TRUE(quit.visible);
    EXPECT_EQ(quit.toggle, DbusMenuItem::Toggle::radio);
    EXPECT_EQ(quit.toggleState, 1);
    EXPECT_EQ(quit.shortcut, (std::vector<std::string>{"Control", "q"}));
    EXPECT_TRUE(root.children[1].separator);
    EXPECT_EQ(root.children[2].id, 9);
    EXPECT_TRUE(root.children[2].submenu);
    ASSERT_EQ(root.children[2].children.size(), 1u);
    EXPECT_EQ(root.children[2].children[0].id, 10);

    DbusMenuItem changed = quit;
    for (const char* name : {"label", "enabled", "toggle-type", "toggle-state", "shortcut"}) {
        resetDbusMenuProperty(changed, name);
    }
    EXPECT_EQ(changed.label, "");
    EXPECT_TRUE(changed.enabled);
    EXPECT_EQ(changed.toggle, DbusMenuItem::Toggle::none);
    EXPECT_EQ(changed.toggleState, -1);
    EXPECT_TRUE(changed.shortcut.empty());
}

TEST_F(DbusMenuLayoutTest, ALayoutBeyondAnyMenuIsRefused) {
    ASSERT_TRUE(buses_.client);
    const struct {
        const char* what;
        std::function<void(sd_bus_message*)> children;
        int expected;
    } cases[] = {
        {"as deep as allowed", [](sd_bus_message* m) { appendChain(m, 1, kMostDbusMenuDepth); }, 0},
        {"one level deeper", [](sd_bus_message* m) { appendChain(m, 1, kMostDbusMenuDepth + 1); }, -E2BIG},
        {"more items than allowed",
         [](sd_bus_message* m) {
             for (int32_t id = 1; id <= static_cast<int32_t>(kMostDbusMenuItems); ++id) {
                 appendChild(m, id, &noProperties);
             }
         },
         -E2BIG},
    };
    for (const auto& each : cases) {
        const SdBusMessage m = layout(each.children);
        DbusMenuItem root;
        const int r = readDbusMenuLayout(m.get(), root);
        EXPECT_EQ(r < 0 ? r : 0, each.expected) << each.what;
    }
}

} // namespace
} // namespace lumenkey
