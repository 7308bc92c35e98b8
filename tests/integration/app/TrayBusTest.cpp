// The tray icon and its menu as a panel reads them over the session bus,
// without any toolkit: the StatusNotifierItem's properties and signals, the
// com.canonical.dbusmenu layout, its change signals and its clicks. The
// program's side runs on its poll loop, turned by the test; the panel's calls
// are made from a thread of their own, as from another process.
#include "app/bus/BusConnection.h"
#include "app/tray/DbusMenuServer.h"
#include "app/tray/StatusNotifierItem.h"
#include "app/tray/TrayMenuModel.h"
#include "app/tray/TrayPicture.h"
#include "platform/linux/SdBusHandles.h"
#include "tests/support/BusClient.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SessionBus.h"
#include "tests/unit/app/EngineRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lumenkey {
namespace {

using linux_platform::SdBus;
using linux_platform::SdBusError;
using linux_platform::SdBusMessage;
using Properties = std::map<std::string, std::string>;

constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

struct LayoutItem {
    int id = 0;
    Properties properties;  // every value as text
};

// One a{sv}, each value written as text (booleans as 0/1, a shortcut's keys
// joined by '+', its combinations by ',').
Properties readProperties(sd_bus_message* m) {
    Properties out;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) {
        return out;
    }
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(m, "s", &key);
        char type = 0;
        const char* contents = nullptr;
        sd_bus_message_peek_type(m, &type, &contents);
        sd_bus_message_enter_container(m, 'v', contents);
        const std::string name = key;
        if (contents[0] == 's') {
            const char* text = nullptr;
            sd_bus_message_read(m, "s", &text);
            out[name] = text;
        } else if (contents[0] == 'b') {
            int value = 0;
            sd_bus_message_read(m, "b", &value);
            out[name] = std::to_string(value);
        } else if (contents[0] == 'i') {
            int32_t value = 0;
            sd_bus_message_read(m, "i", &value);
            out[name] = std::to_string(value);
        } else if (std::string_view(contents) == "aas") {
            std::string text;
            sd_bus_message_enter_container(m, 'a', "as");
            while (sd_bus_message_enter_container(m, 'a', "s") > 0) {
                text += text.empty() ? "" : ",";
                const char* key = nullptr;
                for (bool first = true; sd_bus_message_read(m, "s", &key) > 0; first = false) {
                    text += (first ? "" : "+") + std::string(key);
                }
                sd_bus_message_exit_container(m);
            }
            sd_bus_message_exit_container(m);
            out[name] = text;
        } else {
            sd_bus_message_skip(m, contents);
        }
        sd_bus_message_exit_container(m);
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    return out;
}

// The panel: a bus connection of its own, used from one thread at a time.
class Panel {
public:
    explicit Panel(const std::string& address) : bus_(testing::connectToBus(address)) {}
    bool started() const { return bus_ != nullptr; }
    sd_bus* get() const { return bus_.get(); }

    // One call of the menu's, its arguments written by `fill`; the reply, or
    // null (a failure said) when there is none.
    SdBusMessage callMenu(const std::string& service, const char* member,
                          const std::function<void(sd_bus_message*)>& fill) {
        sd_bus_message* call = nullptr;
        sd_bus_message_new_method_call(get(), &call, service.c_str(), DbusMenuServer::kObjectPath, kMenuInterface,
                                       member);
        const SdBusMessage owned(call);
        fill(call);
        sd_bus_message* reply = nullptr;
        SdBusError error;
        if (sd_bus_call(get(), call, 5'000'000, error.get(), &reply) < 0) {
            ADD_FAILURE() << member << ": " << error.message();
            return SdBusMessage();
        }
        return SdBusMessage(reply);
    }

    // GetLayout of the root with the properties named (none: all).
    std::pair<uint32_t, std::vector<LayoutItem>> layout(const std::string& service,
                                                       const std::vector<std::string>& names = {}) {
        const SdBusMessage replied = callMenu(service, "GetLayout", [&](sd_bus_message* call) {
            sd_bus_message_append(call, "ii", 0, -1);
            appendStrings(call, names);
        });
        if (!replied) {
            return {};
        }
        sd_bus_message* reply = replied.get();
        uint32_t revision = 0;
        sd_bus_message_read(reply, "u", &revision);
        std::vector<LayoutItem> items;
        sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
        int32_t root = -1;
        sd_bus_message_read(reply, "i", &root);
        EXPECT_EQ(root, 0);
        readProperties(reply);
        sd_bus_message_enter_container(reply, 'a', "v");
        while (sd_bus_message_enter_container(reply, 'v', "(ia{sv}av)") > 0) {
            sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
            LayoutItem item;
            sd_bus_message_read(reply, "i", &item.id);
            item.properties = readProperties(reply);
            sd_bus_message_skip(reply, "av");
            sd_bus_message_exit_container(reply);
            sd_bus_message_exit_container(reply);
            items.push_back(std::move(item));
        }
        return {revision, items};
    }

    std::vector<LayoutItem> groupProperties(const std::string& service, const std::vector<int32_t>& ids,
                                            const std::vector<std::string>& names) {
        const SdBusMessage replied = callMenu(service, "GetGroupProperties", [&](sd_bus_message* call) {
            sd_bus_message_append_array(call, 'i', ids.data(), ids.size() * sizeof(int32_t));
            appendStrings(call, names);
        });
        if (!replied) {
            return {};
        }
        sd_bus_message* reply = replied.get();
        std::vector<LayoutItem> items;
        sd_bus_message_enter_container(reply, 'a', "(ia{sv})");
        while (sd_bus_message_enter_container(reply, 'r', "ia{sv}") > 0) {
            LayoutItem item;
            sd_bus_message_read(reply, "i", &item.id);
            item.properties = readProperties(reply);
            sd_bus_message_exit_container(reply);
            items.push_back(std::move(item));
        }
        return items;
    }

    void click(const std::string& service, int id) {
        SdBusError error;
        EXPECT_GE(sd_bus_call_method(get(), service.c_str(), DbusMenuServer::kObjectPath, kMenuInterface, "Event",
                                     error.get(), nullptr, "isvu", id, "clicked", "s", "", 0u),
                  0)
            << error.message();
    }

    // EventGroup's answer: the ids the menu did not know.
    std::vector<int32_t> clickAll(const std::string& service, const std::vector<int32_t>& ids) {
        const SdBusMessage replied = callMenu(service, "EventGroup", [&](sd_bus_message* call) {
            sd_bus_message_open_container(call, 'a', "(isvu)");
            for (int32_t id : ids) {
                sd_bus_message_append(call, "(isvu)", id, "clicked", "s", "", 0u);
            }
            sd_bus_message_close_container(call);
        });
        std::vector<int32_t> unknown;
        if (!replied) {
            return unknown;
        }
        const void* data = nullptr;
        size_t size = 0;
        sd_bus_message_read_array(replied.get(), 'i', &data, &size);
        const auto* values = static_cast<const int32_t*>(data);
        unknown.assign(values, values + size / sizeof(int32_t));
        return unknown;
    }

    // Reads and dispatches until `done` or the deadline.
    bool processUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            if (sd_bus_process(get(), nullptr) == 0) {
                sd_bus_wait(get(), 100'000);
            }
        }
        return true;
    }

private:
    static void appendStrings(sd_bus_message* m, const std::vector<std::string>& names) {
        sd_bus_message_open_container(m, 'a', "s");
        for (const std::string& name : names) {
            sd_bus_message_append(m, "s", name.c_str());
        }
        sd_bus_message_close_container(m);
    }

    SdBus bus_;
};

class TrayBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
        std::string problem;
        connection_ = BusConnection::openSession(rig_.loop, rig_.logger, problem);
        ASSERT_TRUE(connection_) << problem;
        TrayMenuModel::Parts parts;
        parts.controls = {rig_.engine, &rig_.settings, rig_.monitor.get(), nullptr, [this] { ++quits_; }};
        model_ = std::make_unique<TrayMenuModel>(std::move(parts), rig_.loop);
        menu_ = std::make_unique<DbusMenuServer>(*model_, *connection_);
        ASSERT_TRUE(menu_->exportObject());
        StatusNotifierItem::Handlers handlers;
        handlers.activate = [this](int x, int y) { activated_.emplace_back(x, y); };
        item_ = std::make_unique<StatusNotifierItem>(*connection_, rig_.logger, DbusMenuServer::kObjectPath, true,
                                                     std::move(handlers));
        ASSERT_TRUE(item_->start());
        service_ = connection_->uniqueName();
        ASSERT_TRUE(panel_.started());
    }

    void TearDown() override {
        item_.reset();
        menu_.reset();
        model_.reset();
        connection_.reset();
    }

    // What the panel does, on its own thread, while the program's loop turns.
    // The call touches nothing of the program's (its ids are taken before).
    template <typename Call>
    auto fromPanel(Call call) {
        auto answer = std::async(std::launch::async, std::move(call));
        EXPECT_TRUE(rig_.loop.runUntil(
            [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20.0));
        return answer.get();
    }

    int idOf(const std::string& name) const {
        const TrayMenuItem* item = model_->itemNamed(name);
        return item != nullptr ? item->id : -1;
    }

    testing::SessionBus bus_;
    testing::ScopedEnv address_{"DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str()};
    apptest::PollEngineRig rig_;
    std::unique_ptr<BusConnection> connection_;
    std::unique_ptr<TrayMenuModel> model_;
    std::unique_ptr<DbusMenuServer> menu_;
    std::unique_ptr<StatusNotifierItem> item_;
    std::vector<std::pair<int, int>> activated_;
    int quits_ = 0;
    std::string service_;
    Panel panel_{bus_.address()};
};

TEST_F(TrayBusTest, TheLayoutIsTheModelsItemsUnderTheirIdsWithWhatWasAskedFor) {
    const auto [revision, items] = fromPanel([&] { return panel_.layout(service_); });
    EXPECT_EQ(revision, model_->revision());
    ASSERT_EQ(items.size(), model_->items().size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const TrayMenuItem& expected = model_->items()[i];
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(items[i].id, expected.id);
        if (expected.kind == TrayMenuItem::Kind::separator) {
            EXPECT_EQ(items[i].properties.at("type"), "separator");
            continue;
        }
        EXPECT_EQ(items[i].properties.at("label"), expected.label);
        EXPECT_EQ(items[i].properties.at("enabled"), expected.enabled ? "1" : "0");
        EXPECT_EQ(items[i].properties.at("visible"), expected.visible ? "1" : "0");
        if (expected.toggle == TrayMenuItem::Toggle::none) {
            EXPECT_EQ(items[i].properties.count("toggle-type"), 0u);
        } else {
            EXPECT_EQ(items[i].properties.at("toggle-type"),
                      expected.toggle == TrayMenuItem::Toggle::radio ? "radio" : "checkmark");
            EXPECT_EQ(items[i].properties.at("toggle-state"), expected.checked ? "1" : "0");
        }
        EXPECT_EQ(items[i].properties.count("shortcut"), 0u) << "GTK panels cannot take a shortcut";
    }

    // Only the properties named, and nothing for an id the menu does not have.
    const int quit = idOf("quit");
    const auto labelsOnly = fromPanel([&] { return panel_.layout(service_, {"label"}).second; });
    ASSERT_FALSE(labelsOnly.empty());
    for (const LayoutItem& item : labelsOnly) {
        for (const auto& [key, value] : item.properties) {
            EXPECT_EQ(key, "label") << item.id;
        }
    }
    const auto group = fromPanel([&] { return panel_.groupProperties(service_, {quit, 9999}, {"enabled", "label"}); });
    ASSERT_EQ(group.size(), 1u);
    EXPECT_EQ(group[0].id, quit);
    EXPECT_EQ(group[0].properties, (Properties{{"enabled", "1"}, {"label", "Quit Lumenkey"}}));
}

// The program's own popup draws the quit item's Ctrl+Q and the items'
// tooltips; a panel, which asks for every property by naming none, gets neither.
TEST_F(TrayBusTest, TheShortcutAndTooltipsGoOnlyToACallerThatNamesThem) {
    const auto named = fromPanel([&] {
        return panel_.layout(service_, {"label", "shortcut", DbusMenuServer::kToolTipProperty}).second;
    });
    const auto all = fromPanel([&] { return panel_.layout(service_).second; });
    ASSERT_EQ(named.size(), model_->items().size());
    ASSERT_EQ(all.size(), model_->items().size());
    for (std::size_t i = 0; i < named.size(); ++i) {
        const TrayMenuItem& expected = model_->items()[i];
        SCOPED_TRACE(expected.name);
        const Properties& properties = named[i].properties;
        EXPECT_EQ(properties.count("shortcut") != 0 ? properties.at("shortcut") : "",
                  expected.quitShortcut ? "Control+q" : "");
        EXPECT_EQ(properties.count(DbusMenuServer::kToolTipProperty) != 0
                      ? properties.at(DbusMenuServer::kToolTipProperty)
                      : "",
                  expected.toolTip);
        EXPECT_EQ(all[i].properties.count(DbusMenuServer::kToolTipProperty), 0u);
        EXPECT_EQ(all[i].properties.count("shortcut"), 0u);
    }
    EXPECT_FALSE(model_->itemNamed("accessibility")->toolTip.empty());
}

TEST_F(TrayBusTest, AnItemNamedOftenIsAnsweredOnceAndOnlyWithThePropertiesItHas) {
    const int quit = idOf("quit");
    const int separator = idOf("separator");
    const auto group = fromPanel([&] {
        return panel_.groupProperties(service_, {quit, separator, quit, quit},
                                      {"label", "label", "no-such-property", "type"});
    });
    ASSERT_EQ(group.size(), 2u);
    EXPECT_EQ(group[0].id, quit);
    EXPECT_EQ(group[0].properties, (Properties{{"label", "Quit Lumenkey"}}));
    EXPECT_EQ(group[1].id, separator);
    EXPECT_EQ(group[1].properties, (Properties{{"type", "separator"}}));
}

// One (ia{sv}av) with everything under it, each item as "label" (or "---"),
// its submenu's items after it indented by two spaces.
void readTree(sd_bus_message* m, std::vector<std::string>& lines, std::map<std::string, int>& ids,
              const std::string& indent) {
    sd_bus_message_enter_container(m, 'r', "ia{sv}av");
    int32_t id = 0;
    sd_bus_message_read(m, "i", &id);
    Properties properties = readProperties(m);
    if (id != 0) {
        const std::string text = properties.count("type") != 0 ? "---" : properties["label"];
        const bool submenu = properties["children-display"] == "submenu";
        lines.push_back(indent + text + (submenu && properties["enabled"] == "1" ? " >" : "") +
                        (properties["toggle-state"] == "1" ? " *" : ""));
        ids[text] = id;
    }
    sd_bus_message_enter_container(m, 'a', "v");
    while (sd_bus_message_enter_container(m, 'v', "(ia{sv}av)") > 0) {
        readTree(m, lines, ids, id == 0 ? indent : indent + "  ");
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    sd_bus_message_exit_container(m);
}

// Where a panel cannot scroll a long menu (GNOME Shell's), each choice group
// is a submenu under its title: the same items, texts, order, check marks,
// ids and actions.
TEST_F(TrayBusTest, OnGnomeEachChoiceGroupIsASubmenuOfTheSameItems) {
    EXPECT_EQ(DbusMenuServer::layoutFor("GNOME"), DbusMenuServer::Layout::groupsAsSubmenus);
    EXPECT_EQ(DbusMenuServer::layoutFor("ubuntu:GNOME"), DbusMenuServer::Layout::groupsAsSubmenus);
    EXPECT_EQ(DbusMenuServer::layoutFor("KDE"), DbusMenuServer::Layout::asTheModel);
    EXPECT_EQ(DbusMenuServer::layoutFor(""), DbusMenuServer::Layout::asTheModel);
    menu_.reset();
    menu_ = std::make_unique<DbusMenuServer>(*model_, *connection_, DbusMenuServer::Layout::groupsAsSubmenus);
    ASSERT_TRUE(menu_->exportObject());
    rig_.settings.setBackgroundType(BackgroundType::solidColor);
    rig_.loop.runUntil([&] { return model_->itemNamed("background:solidColor")->checked; }, 10.0);

    std::vector<std::string> lines;
    std::map<std::string, int> ids;
    fromPanel([&] {
        const SdBusMessage replied = panel_.callMenu(service_, "GetLayout", [](sd_bus_message* call) {
            sd_bus_message_append(call, "iias", 0, -1, 0);
        });
        if (replied) {
            uint32_t revision = 0;
            sd_bus_message_read(replied.get(), "u", &revision);
            readTree(replied.get(), lines, ids, "");
        }
    });
    const auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
    ASSERT_LT(at("Background >"), static_cast<long>(lines.size())) << ::testing::PrintToString(lines);
    const std::vector<std::string> background(lines.begin() + at("Background >"), lines.begin() + at("Background >") + 8);
    EXPECT_EQ(background, (std::vector<std::string>{"Background >", "  Off", "  Gradient", "  Breathing Gradient",
                                                    "  Breathing Color", "  Solid Color *", "  Audio Spectrum",
                                                    "Current Background Settings..."}));
    const std::vector<std::string> effect(lines.begin() + at("Effect >"), lines.begin() + at("Effect >") + 7);
    EXPECT_EQ(effect, (std::vector<std::string>{"Effect >", "  None", "  Ripple *", "  Centipede", "  AlphaStick",
                                                "  AlphaSplat", "Current Effect Settings..."}));
    EXPECT_EQ(ids["Centipede"], idOf("effect:Centipede"));

    // The submenu alone, as a panel asks for it when it opens, and a click in it.
    const int effectTitle = idOf("effectTitle");
    std::vector<std::string> submenu;
    fromPanel([&] {
        const SdBusMessage replied = panel_.callMenu(service_, "GetLayout", [&](sd_bus_message* call) {
            sd_bus_message_append(call, "iias", effectTitle, 1, 0);
        });
        if (replied) {
            uint32_t revision = 0;
            sd_bus_message_read(replied.get(), "u", &revision);
            std::map<std::string, int> unused;
            readTree(replied.get(), submenu, unused, "");
        }
    });
    EXPECT_EQ(submenu.size(), 6u) << ::testing::PrintToString(submenu);
    const int centipede = idOf("effect:Centipede");
    fromPanel([&] { panel_.click(service_, centipede); });
    EXPECT_TRUE(rig_.loop.runUntil([&] { return rig_.settings.effect() == EffectType::centipede; }, 10.0));
}

TEST_F(TrayBusTest, ClicksActOnTheProgramAndUnknownIdsAreSentBack) {
    const int solidColor = idOf("background:solidColor");
    fromPanel([&] { panel_.click(service_, solidColor); });
    EXPECT_TRUE(rig_.loop.runUntil([&] { return rig_.settings.background() == BackgroundType::solidColor; }, 10.0));

    const std::vector<int32_t> ids{9999, idOf("effect:Centipede"), idOf("quit")};
    const std::vector<int32_t> unknown = fromPanel([&] { return panel_.clickAll(service_, ids); });
    EXPECT_EQ(unknown, std::vector<int32_t>{9999});
    EXPECT_TRUE(rig_.loop.runUntil([&] { return rig_.settings.effect() == EffectType::centipede && quits_ == 1; },
                                   10.0));
    // A disabled line does nothing.
    const int statusLine = idOf("statusLine");
    fromPanel([&] { panel_.click(service_, statusLine); });
    rig_.loop.runOnce(0);
    EXPECT_EQ(quits_, 1);
}

// While another session has the seat the engine runs without lighting: the
// panel's status line says what the engine says.
TEST_F(TrayBusTest, TheStatusLineShowsThePauseForAnotherSession) {
    rig_.engine->start();
    ASSERT_TRUE(rig_.loop.runUntil([&] { return model_->itemNamed("statusLine")->label == "\u25CF Running"; }, 10.0));
    rig_.engine->setYielded(true);
    const std::string paused = "\u25D0 Paused: another session is active";
    ASSERT_TRUE(rig_.loop.runUntil([&] { return model_->itemNamed("statusLine")->label == paused; }, 10.0));
    const int statusLine = idOf("statusLine");
    const auto read = fromPanel([&] { return panel_.groupProperties(service_, {statusLine}, {"label"}); });
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].properties, (Properties{{"label", paused}}));

    rig_.engine->setYielded(false);
    EXPECT_TRUE(rig_.loop.runUntil([&] { return model_->itemNamed("statusLine")->label == "\u25CF Running"; }, 10.0));
}

TEST_F(TrayBusTest, AChangeGoesOutAsTheChangedItemsProperties) {
    std::map<int, Properties> updated;
    sd_bus_slot* slot = nullptr;
    auto onUpdate = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
        auto& into = *static_cast<std::map<int, Properties>*>(userdata);
        sd_bus_message_enter_container(m, 'a', "(ia{sv})");
        while (sd_bus_message_enter_container(m, 'r', "ia{sv}") > 0) {
            int32_t id = 0;
            sd_bus_message_read(m, "i", &id);
            into[id] = readProperties(m);
            sd_bus_message_exit_container(m);
        }
        return 0;
    };
    ASSERT_GE(fromPanel([&] {
                  return sd_bus_match_signal(panel_.get(), &slot, nullptr, DbusMenuServer::kObjectPath, kMenuInterface,
                                             "ItemsPropertiesUpdated", onUpdate, &updated);
              }),
              0);
    const linux_platform::SdBusSlot match(slot);

    rig_.settings.setBackgroundType(BackgroundType::breathingColor);
    rig_.loop.runUntil([&] { return model_->itemNamed("background:breathingColor")->checked; }, 10.0);
    const int breathing = idOf("background:breathingColor");
    ASSERT_TRUE(fromPanel([&] { return panel_.processUntil([&] { return updated.count(breathing) == 1; }); }));
    EXPECT_EQ(updated[breathing].at("toggle-state"), "1");
    // Only what changed: the newly and the formerly checked items.
    for (const auto& [id, properties] : updated) {
        const TrayMenuItem* item = model_->item(id);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->name.rfind("background:", 0), 0u) << item->name;
        // What an importer takes as news: never the kind of item or of toggle.
        EXPECT_EQ(properties.count("toggle-type"), 0u) << item->name;
        EXPECT_EQ(properties.count("type"), 0u) << item->name;
    }
}

TEST_F(TrayBusTest, TheItemShowsThePictureTheTooltipAndItsMenu) {
    const auto picture = trayPicture(EffectEngine::State::running, false);
    item_->setPicture(picture);
    item_->setToolTip("Lumenkey\n\u25CF Running");

    struct Read {
        std::vector<std::pair<int, int>> sizes;
        std::string firstPixel;  // of the smallest, as bytes
        std::string menu;
        int itemIsMenu = -1;
        std::string toolTip;
    };
    const Read read = fromPanel([&] {
        Read out;
        SdBusError error;
        sd_bus_message* reply = nullptr;
        if (sd_bus_get_property(panel_.get(), service_.c_str(), StatusNotifierItem::kObjectPath, kItemInterface,
                                "IconPixmap", error.get(), &reply, "a(iiay)") >= 0) {
            const SdBusMessage owned(reply);
            sd_bus_message_enter_container(reply, 'a', "(iiay)");
            while (sd_bus_message_enter_container(reply, 'r', "iiay") > 0) {
                int32_t w = 0;
                int32_t h = 0;
                const void* data = nullptr;
                size_t size = 0;
                sd_bus_message_read(reply, "ii", &w, &h);
                sd_bus_message_read_array(reply, 'y', &data, &size);
                EXPECT_EQ(size, static_cast<size_t>(w) * static_cast<size_t>(h) * 4u);
                if (out.sizes.empty() && size >= 4) {
                    out.firstPixel.assign(static_cast<const char*>(data), 4);
                }
                out.sizes.emplace_back(w, h);
                sd_bus_message_exit_container(reply);
            }
        }
        reply = nullptr;
        SdBusError menuError;
        if (sd_bus_get_property(panel_.get(), service_.c_str(), StatusNotifierItem::kObjectPath, kItemInterface,
                                "Menu", menuError.get(), &reply, "o") >= 0) {
            const SdBusMessage owned(reply);
            const char* path = nullptr;
            sd_bus_message_read(reply, "o", &path);
            out.menu = path != nullptr ? path : "";
        }
        SdBusError isMenuError;
        sd_bus_get_property_trivial(panel_.get(), service_.c_str(), StatusNotifierItem::kObjectPath, kItemInterface,
                                    "ItemIsMenu", isMenuError.get(), 'b', &out.itemIsMenu);
        reply = nullptr;
        SdBusError toolTipError;
        if (sd_bus_get_property(panel_.get(), service_.c_str(), StatusNotifierItem::kObjectPath, kItemInterface,
                                "ToolTip", toolTipError.get(), &reply, "(sa(iiay)ss)") >= 0) {
            const SdBusMessage owned(reply);
            const char* icon = nullptr;
            const char* title = nullptr;
            const char* text = nullptr;
            sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss");
            sd_bus_message_read(reply, "s", &icon);
            sd_bus_message_skip(reply, "a(iiay)");
            sd_bus_message_read(reply, "ss", &title, &text);
            out.toolTip = title != nullptr ? title : "";
        }
        return out;
    });
    ASSERT_EQ(read.sizes.size(), picture.size());
    for (std::size_t i = 0; i < picture.size(); ++i) {
        EXPECT_EQ(read.sizes[i], std::make_pair(picture[i].width, picture[i].height));
    }
    // ARGB32 in network byte order: alpha first.
    const uint32_t argb = picture[0].argb[0];
    const std::string expected{static_cast<char>(argb >> 24), static_cast<char>(argb >> 16),
                               static_cast<char>(argb >> 8), static_cast<char>(argb)};
    EXPECT_EQ(read.firstPixel, expected);
    EXPECT_EQ(read.menu, DbusMenuServer::kObjectPath);
    EXPECT_EQ(read.itemIsMenu, 1);
    EXPECT_EQ(read.toolTip, "Lumenkey\n\u25CF Running");

    // Activate answers first, then hands the point on.
    fromPanel([&] {
        SdBusError error;
        return sd_bus_call_method(panel_.get(), service_.c_str(), StatusNotifierItem::kObjectPath, kItemInterface,
                                  "Activate", error.get(), nullptr, "ii", 12, 34);
    });
    EXPECT_EQ(activated_, (std::vector<std::pair<int, int>>{{12, 34}}));
}

} // namespace
} // namespace lumenkey
