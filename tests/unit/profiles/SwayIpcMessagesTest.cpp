#include "app/profiles/linux/SwayIpcMessages.h"

#include <cstring>
#include <gtest/gtest.h>

namespace lumenkey::sway_ipc {
namespace {

TEST(SwayIpcReader, CutsMessagesWhereverTheReadsEnd) {
    const std::string stream = encode(kWindowEvent, R"({"change":"focus"})") + encode(kGetTree, "{}") +
                               encode(kSubscribe, R"({"success":true})");
    for (std::size_t cut = 1; cut < 40; cut += 7) {
        MessageReader reader;
        std::vector<Message> messages;
        for (std::size_t at = 0; at < stream.size(); at += cut) {
            reader.add(std::string_view(stream).substr(at, cut));
            while (auto message = reader.next()) {
                messages.push_back(*message);
            }
        }
        ASSERT_EQ(messages.size(), 3u) << "reads of " << cut;
        EXPECT_EQ(messages[0].type, kWindowEvent);
        EXPECT_EQ(messages[0].payload, R"({"change":"focus"})");
        EXPECT_EQ(messages[1].payload, "{}");
        EXPECT_EQ(messages[2].type, kSubscribe);
        EXPECT_FALSE(reader.broken());
    }
}

TEST(SwayIpcReader, RefusesAStreamThatIsNotSways) {
    MessageReader wrongMagic;
    std::string message = encode(kGetTree, "x");
    message[1] = '4';
    wrongMagic.add(message);
    EXPECT_FALSE(wrongMagic.next());
    EXPECT_TRUE(wrongMagic.broken());

    // A length past any tree: refused from the header alone, never waited for.
    MessageReader tooLong;
    std::string header = encode(kGetTree, "");
    const std::uint32_t huge = kLongestPayload + 1;
    std::memcpy(header.data() + 6, &huge, sizeof huge);
    tooLong.add(header);
    EXPECT_FALSE(tooLong.next());
    EXPECT_TRUE(tooLong.broken());
}

TEST(SwayIpcFocus, FindsTheFocusedWindowInTheTree) {
    const struct {
        const char* name;
        std::string tree;
        std::optional<FocusedApplication> expected;
    } cases[] = {
        {"a Wayland window",
         R"({"type":"root","nodes":[{"type":"output","nodes":[{"type":"workspace","nodes":[
              {"type":"con","app_id":"foot","focused":false},
              {"type":"con","app_id":"org.gnome.Calculator","focused":true}]}]}]})",
         FocusedApplication{{"org.gnome.Calculator"}}},
        {"an Xwayland window, floating",
         R"({"type":"root","nodes":[{"type":"workspace","nodes":[],"floating_nodes":[
              {"type":"floating_con","app_id":null,"focused":true,
               "window_properties":{"class":"Steam","instance":"steamwebhelper"}}]}]})",
         FocusedApplication{{"steamwebhelper", "Steam"}}},
        {"an empty workspace", R"({"type":"root","nodes":[{"type":"workspace","focused":true,"nodes":[]}]})",
         FocusedApplication{}},
        {"nothing focused", R"({"type":"root","nodes":[]})", FocusedApplication{}},
        {"not JSON", "{\"type\":", std::nullopt},
        {"not an object", "[1,2]", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(focusedInTree(c.tree), c.expected) << c.name;
    }
}

TEST(SwayIpcFocus, ReadsWindowAndWorkspaceEvents) {
    EXPECT_EQ(focusFromWindowEvent(R"({"change":"focus","container":{"app_id":"firefox"}})"),
              FocusedApplication{{"firefox"}});
    EXPECT_EQ(focusFromWindowEvent(R"({"change":"title","container":{"app_id":"firefox"}})"), std::nullopt);
    EXPECT_EQ(focusFromWindowEvent(R"({"change":"focus","container":"firefox"})"), std::nullopt);
    EXPECT_TRUE(focusMayHaveMoved(kWindowEvent, R"({"change":"close","container":{}})"));
    EXPECT_TRUE(focusMayHaveMoved(kWorkspaceEvent, R"({"change":"focus"})"));
    EXPECT_FALSE(focusMayHaveMoved(kWorkspaceEvent, R"({"change":"rename"})"));
    EXPECT_FALSE(focusMayHaveMoved(kGetTree, R"({"change":"focus"})"));
}

// A tree nested past any sway sends is not walked to its end.
TEST(SwayIpcFocus, StopsAtADepthNoTreeHas) {
    std::string deep;
    for (int i = 0; i < 500; ++i) {
        deep += R"({"type":"con","nodes":[)";
    }
    deep += R"({"app_id":"x","focused":true})";
    for (int i = 0; i < 500; ++i) {
        deep += "]}";
    }
    EXPECT_EQ(focusedInTree(deep), FocusedApplication{});
}

} // namespace
} // namespace lumenkey::sway_ipc
