/*
 * Drives the tray menu as a user would, by triggering its items, and checks what follows in the
 * engine, the key monitor, the settings store, the autostart entry and the help page. The fixture
 * builds a real TrayMenu on a test engine with an emulated keyboard, in a temporary config folder.
 * Changes come back to the menu through the event loop, so tests wait with EXPECT_EVENTUALLY, or
 * call refresh() when they have changed something the menu is not told about.
 */
#include "AppTestSupport.h"

#include "app/doctor/Doctor.h"
#include "app/doctor/KeyPressAccess.h"
#include "app/gui/PermissionHelpWindow.h"
#include "app/shell/LoginItem.h"
#include "app/gui/PreferencesView.h"
#include "app/gui/PreferencesWindowController.h"
#include "app/gui/TrayMenu.h"
#include "lowlevel/USBWatcher.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace lumenkey {
namespace {

using apptest::EngineRig;

// Waits on the condition while the event loop runs; a deadline, not a pause.
#define EXPECT_EVENTUALLY(condition) EXPECT_TRUE(QTest::qWaitFor([&] { return (condition); }, 10000)) << #condition

// Fixture for the menu; derived fixtures choose what is attached to the bus. Items are found by
// object name among the visible ones, so tests do not depend on positions unless they compare the
// whole list.
class TrayMenuTest : public ::testing::Test {
protected:
    explicit TrayMenuTest(EngineRig::Attached attached = EngineRig::Attached::keyboard,
                          std::vector<UsbDeviceId> others = {})
        : rig_(attached, std::move(others)) {
        // Points the config folder at a temporary one, so the autostart entry that tests switch on
        // and off lands there.
        qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
        helpPage_ = config_.filePath(QStringLiteral("permissions.md"));
        // Makes the help page exist on disk; a page that is missing leads to the help window
        // instead of the opener.
        std::ofstream(helpPage_.toStdString()) << "# help\n";
    }

    // The menu is built here and not in the constructor because GoogleTest calls SetUp after the
    // derived constructors have run. That gives a derived fixture the chance to set
    // `keyboardNote_` first.
    void SetUp() override {
        watcher_ = std::make_unique<USBWatcher>(rig_.queue);
        TrayMenu::Parts parts;
        parts.controls = {rig_.engine, &rig_.settings, rig_.monitor.get(), watcher_.get(), [this] { ++quits_; }};
        parts.preferences = &preferences_;
        parts.loginItem = &loginItem_;
        // The opener records the address and does not call its failure callback, which counts as
        // the page having been opened.
        parts.help = PermissionHelp({helpPage_}, [this](const QUrl& url, std::function<void()>) {
            opened_.push_back(url);
        });
        parts.out = &out_;
        // Handed over once, here: assigning `keyboardNote_` later would not reach this menu.
        parts.keyboardNote = keyboardNote_;
        menu_ = std::make_unique<TrayMenu>(std::move(parts));
    }

    // The menu holds a plain pointer to the watcher, so it goes first. Both are gone before the
    // members of a derived fixture, which the note callback may read.
    void TearDown() override {
        menu_.reset();
        watcher_.reset();
    }

    // The items the menu shows (hidden ones left out).
    QList<QAction*> shown() {
        QList<QAction*> list;
        for (QAction* a : menu_->menu()->actions()) {
            if (a->isVisible()) {
                list << a;
            }
        }
        return list;
    }

    // Gives the first visible item of that name, or null. The device lines share the name
    // "device", so with several of them this finds the topmost.
    QAction* action(const QString& name) {
        for (QAction* a : shown()) {
            if (a->objectName() == name) {
                return a;
            }
        }
        return nullptr;
    }

    // The menu as text: one entry per item, "---" for a separator.
    QStringList texts() {
        QStringList list;
        for (QAction* a : shown()) {
            list << (a->isSeparator() ? QStringLiteral("---") : a->text());
        }
        return list;
    }

    QStringList checked() {
        QStringList list;
        for (QAction* a : shown()) {
            // Items that cannot be checked are passed over; the result follows the menu's order,
            // background before effect.
            if (a->isCheckable() && a->isChecked()) {
                list << a->text();
            }
        }
        return list;
    }

    // Needs the status line to be visible, since the lookup is not checked for null.
    QString status() { return action(QStringLiteral("statusLine"))->text(); }
    QString startStopText() { return action(QStringLiteral("startStop"))->text(); }

    // Declared first and so destroyed last: the folder stays until the members that use it are
    // gone.
    QTemporaryDir config_;
    QString helpPage_;
    EngineRig rig_;
    std::unique_ptr<USBWatcher> watcher_;
    PreferencesWindowController preferences_;
    LoginItem loginItem_{"/usr/bin/lumenkey"};
    // Addresses the menu asked to open, in the order of the clicks.
    std::vector<QUrl> opened_;
    int quits_ = 0;
    std::ostringstream out_;
    // Empty in the base fixture, which means the keyboard's line gets no note.
    std::function<std::string()> keyboardNote_;
    std::unique_ptr<TrayMenu> menu_;
};

TEST_F(TrayMenuTest, ListsEveryItemInOrderWhenStopped) {
    // The device line appears once the watcher's report has come through the event loop. Comparing
    // the list before that would find the menu without it.
    EXPECT_EVENTUALLY(texts().contains(QStringLiteral("\u2328 Ornata Chroma V2")));
    const QStringList expected{
        QStringLiteral("\u25CB Stopped"),
        QStringLiteral("\u2717 Accessibility: Not Granted \u2014 Click to Fix"),
        QStringLiteral("? Input Monitoring: Press a Key to Verify"),
        QStringLiteral("---"),
        QStringLiteral("\u2328 Ornata Chroma V2"),
        QStringLiteral("---"),
        QStringLiteral("Start Effect"),
        QStringLiteral("---"),
        QStringLiteral("Background"),
        QStringLiteral("Off"),
        QStringLiteral("Gradient"),
        QStringLiteral("Breathing Gradient"),
        QStringLiteral("Breathing Color"),
        QStringLiteral("Solid Color"),
        QStringLiteral("Current Background Settings..."),
        QStringLiteral("---"),
        QStringLiteral("Effect"),
        QStringLiteral("None"),
        QStringLiteral("Ripple"),
        QStringLiteral("Centipede"),
        QStringLiteral("AlphaStick"),
        QStringLiteral("AlphaSplat"),
        QStringLiteral("Current Effect Settings..."),
        QStringLiteral("Test Effect"),
        QStringLiteral("---"),
        QStringLiteral("Launch at Login"),
        QStringLiteral("---"),
        QStringLiteral("Quit Lumenkey"),
    };
    EXPECT_EQ(texts(), expected);

    // Shown but not choosable: the status, the device lines and the group titles.
    for (const char* name : {"statusLine", "device", "backgroundTitle", "effectTitle"}) {
        EXPECT_FALSE(action(QString::fromLatin1(name))->isEnabled()) << name;
    }
    for (const char* name : {"accessibility", "inputMonitoring", "startStop", "backgroundSettings", "effectSettings",
                             "testEffect", "launchAtLogin", "quit"}) {
        // The permission lines stay enabled although they read like a status, because clicking
        // them opens the help.
        EXPECT_TRUE(action(QString::fromLatin1(name))->isEnabled()) << name;
    }
    // Nothing has been stored in this test, so these marks are the defaults.
    EXPECT_EQ(checked(), (QStringList{"Breathing Gradient", "Ripple"}));
    EXPECT_EQ(action(QStringLiteral("quit"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
}

TEST_F(TrayMenuTest, FollowsTheEngineThroughRunningAndStopped) {
    // Allowed before the monitor starts; the check for an installed source at the end relies on
    // it.
    rig_.events->permission = true;
    rig_.engine->start();
    rig_.monitor->start();
    // The status line changes when the engine's new state has passed through the event loop, so it
    // is waited for. The item's text is updated together with it and can be read directly.
    EXPECT_EVENTUALLY(status() == QStringLiteral("\u25CF Running"));
    EXPECT_EQ(startStopText(), QStringLiteral("Stop Effect"));

    action(QStringLiteral("startStop"))->trigger();
    EXPECT_EVENTUALLY(status() == QStringLiteral("\u25CB Stopped"));
    EXPECT_EQ(startStopText(), QStringLiteral("Start Effect"));
    EXPECT_FALSE(rig_.events->installed()) << "stopping also stops the monitor";
    // The keyboard was handed back to its own effect.
    EXPECT_EQ(rig_.keyboard->snapshot().mode, emulator::KeyboardMode::spectrum);

    // The same item does the opposite now, since its text has become "Start Effect".
    action(QStringLiteral("startStop"))->trigger();
    EXPECT_EVENTUALLY(status() == QStringLiteral("\u25CF Running"));
    EXPECT_TRUE(rig_.events->installed()) << "starting starts the monitor after the engine";
}

TEST_F(TrayMenuTest, TheStartItemStartsEvenIfTheEngineStartedSinceTheMenuWasBuilt) {
    rig_.events->permission = true;
    // An update of the menu may delete its items. QPointer turns null in that case, where a plain
    // pointer would dangle.
    QPointer<QAction> start = action(QStringLiteral("startStop"));
    ASSERT_EQ(start->text(), QStringLiteral("Start Effect"));
    // The launch starts the engine while the menu is open: one pass over the
    // queued work publishes "running"; the menu's update is queued behind it.
    rig_.engine->start();
    // Delivers the events that are already posted and does not wait for more, which stops the test
    // between the engine's change and the menu's.
    QCoreApplication::sendPostedEvents();
    // This and the next check prove that the moment under test was reached: the engine runs while
    // the item still offers to start it.
    ASSERT_EQ(rig_.engine->state(), EffectEngine::State::running);
    ASSERT_EQ(start->text(), QStringLiteral("Start Effect")) << "the menu was brought up to date already";

    // An item that simply toggled the engine would stop it here. It has to do what its text
    // promised, so the engine must still be running afterwards.
    start->trigger();
    EXPECT_EVENTUALLY(startStopText() == QStringLiteral("Stop Effect"));
    EXPECT_EQ(rig_.engine->state(), EffectEngine::State::running);
    // Seen from the keyboard's side: it still shows the program's frames and was not handed back
    // to its own effect.
    EXPECT_EQ(rig_.keyboard->snapshot().mode, emulator::KeyboardMode::customFrame);
    EXPECT_TRUE(rig_.events->installed());
}

class TrayMenuWithoutKeyboardTest : public TrayMenuTest {
protected:
    TrayMenuWithoutKeyboardTest() : TrayMenuTest(EngineRig::Attached::nothing) {}
};

TEST_F(TrayMenuWithoutKeyboardTest, ShowsTheSearchAndNoDevices) {
    rig_.engine->start();
    EXPECT_EVENTUALLY(status() == QStringLiteral("\u25D0 Keyboard not found. Searching..."));
    // Waiting for a keyboard counts as started, so the item offers to stop the search.
    EXPECT_EQ(startStopText(), QStringLiteral("Stop Effect"));

    // One disabled line between the two separators.
    const QStringList items = texts();
    const auto first = items.indexOf(QStringLiteral("---"));
    ASSERT_GE(first, 0);
    // Takes three entries from the first separator on. Finding the next separator right after the
    // line proves that the device section holds nothing else.
    EXPECT_EQ(items.mid(first, 3),
              (QStringList{"---", "No Razer devices connected", "---"}));
    EXPECT_FALSE(action(QStringLiteral("noDevices"))->isEnabled());

    // Stopping must also work from the waiting state, without a keyboard ever having been found.
    action(QStringLiteral("startStop"))->trigger();
    EXPECT_EVENTUALLY(status() == QStringLiteral("\u25CB Stopped"));
    EXPECT_EQ(startStopText(), QStringLiteral("Start Effect"));
}

class TrayMenuTwoDevicesTest : public TrayMenuTest {
protected:
    // Another Razer model and a mouse of another vendor besides the keyboard.
    TrayMenuTwoDevicesTest()
        : TrayMenuTest(EngineRig::Attached::keyboard, {{0x1532, 0x026B}, {0x046D, 0xC31C}}) {}
};

TEST_F(TrayMenuTwoDevicesTest, ListsEachRazerDeviceInTheWatchersOrder) {
    // Waits for the second device, which comes later in the list, before the lines are collected.
    EXPECT_EVENTUALLY(texts().contains(QStringLiteral("\u2328 Huntsman V2")));
    QStringList lines;
    QList<uint> ids;
    for (QAction* a : shown()) {
        if (a->objectName() == QStringLiteral("device")) {
            lines << a->text();
            // Each device line carries its product number as data: 0x025D for the first and 0x026B
            // for the second. The mouse, whose vendor number differs, must not show up in either
            // list.
            ids << a->data().toUInt();
            EXPECT_FALSE(a->isEnabled());
        }
    }
    EXPECT_EQ(lines, (QStringList{"\u2328 Ornata Chroma V2", "\u2328 Huntsman V2"}));
    EXPECT_EQ(ids, (QList<uint>{0x025D, 0x026B}));
    EXPECT_EQ(action(QStringLiteral("noDevices")), nullptr);
}

class TrayMenuUnopenableKeyboardTest : public TrayMenuTest {
protected:
    // The keyboard is on the bus (with another Razer device), but cannot be opened.
    TrayMenuUnopenableKeyboardTest()
        : TrayMenuTest(EngineRig::Attached::nothing, {{0x1532, 0x025D}, {0x1532, 0x026B}}) {
        // Set after the base constructor and before SetUp copies it into the menu. It reads
        // `note_` at each call, so a test can change the answer while the menu exists.
        keyboardNote_ = [this] { return note_; };
    }
    std::string note_ = deviceAccessNote(DoctorFacts::HidrawAccess::denied);
};

TEST_F(TrayMenuUnopenableKeyboardTest, TheKeyboardsLineSaysWhyWhileTheEngineWaits) {
    // The other device serves as the sign that the watcher has reported; after that, the
    // keyboard's line can be checked at once.
    EXPECT_EVENTUALLY(texts().contains(QStringLiteral("\u2328 Huntsman V2")));
    // Stopped: the engine does not try, so there is nothing to explain.
    EXPECT_TRUE(texts().contains(QStringLiteral("\u2328 Ornata Chroma V2")));

    rig_.engine->start();
    // From here the engine is trying to open the keyboard, and the reason for its failure becomes
    // worth showing.
    EXPECT_EVENTUALLY(status() == QStringLiteral("\u25D0 Keyboard not found. Searching..."));
    EXPECT_EVENTUALLY(texts().contains(QStringLiteral("\u2328 Ornata Chroma V2 (no access \u2014 see lumenkey --doctor)")));
    EXPECT_TRUE(texts().contains(QStringLiteral("\u2328 Huntsman V2"))) << "other devices carry no note";

    note_ = deviceAccessNote(DoctorFacts::HidrawAccess::heldByOther);
    // Nothing announces a changed note, so the menu has to be told to read it again.
    menu_->refresh();
    EXPECT_TRUE(texts().contains(QStringLiteral("\u2328 Ornata Chroma V2 (in use by another program)")));
    // With access in order the note is empty, and the line must return to the bare name without
    // empty brackets.
    note_ = deviceAccessNote(DoctorFacts::HidrawAccess::ok);
    menu_->refresh();
    EXPECT_TRUE(texts().contains(QStringLiteral("\u2328 Ornata Chroma V2")));
}

TEST_F(TrayMenuTest, PermissionLinesShowTheMonitorsAnswersAndOpenTheHelp) {
    // There are two fake key sources: `events` stands for the X display and `tap` for the keyboard
    // input devices. Both are allowed before the monitor starts.
    rig_.events->permission = true;
    rig_.tap->permission = true;
    rig_.monitor->start();
    menu_->refresh();
    EXPECT_EQ(action(QStringLiteral("accessibility"))->text(), QStringLiteral("\u2713 Accessibility: Granted"));
    // Permission alone does not prove that keys arrive, so this line keeps its question mark until
    // a press has been heard.
    EXPECT_EQ(action(QStringLiteral("inputMonitoring"))->text(),
              QStringLiteral("? Input Monitoring: Press a Key to Verify"));

    // A key arrives (Escape, from evdev): the menu says so.
    ASSERT_TRUE(rig_.tap->installed());
    rig_.tap->press(53, U"");
    // Emitted by hand instead of opening a window. The menu updates itself during this signal, so
    // the next line needs no wait.
    emit menu_->menu()->aboutToShow();
    EXPECT_EQ(action(QStringLiteral("inputMonitoring"))->text(), QStringLiteral("\u2713 Input Monitoring: Active"));

    // Each line says, on hover, what it stands for on Linux and that the doctor explains it.
    EXPECT_TRUE(menu_->menu()->toolTipsVisible());
    const std::pair<const char*, const char*> meanings[] = {{"accessibility", "X display"},
                                                            {"inputMonitoring", "keyboard input devices"}};
    for (const auto& [name, means] : meanings) {
        const QString tip = action(QString::fromLatin1(name))->toolTip();
        EXPECT_TRUE(tip.startsWith(QStringLiteral("On Linux:"))) << name << ": " << qPrintable(tip);
        EXPECT_TRUE(tip.contains(QString::fromLatin1(means))) << name << ": " << qPrintable(tip);
        EXPECT_TRUE(tip.contains(QStringLiteral("lumenkey --doctor"))) << name << ": " << qPrintable(tip);
    }

    action(QStringLiteral("accessibility"))->trigger();
    action(QStringLiteral("inputMonitoring"))->trigger();
    // Stops the test if a click opened nothing, because the lines below index both entries.
    ASSERT_EQ(opened_.size(), 2u);
    // Both lines open the same page, each at its own section: the part after "#" is what differs.
    EXPECT_EQ(opened_[0], QUrl::fromLocalFile(helpPage_).resolved(QUrl(QStringLiteral("#accessibility"))));
    EXPECT_EQ(opened_[1].fragment(), QStringLiteral("input-monitoring"));
    EXPECT_EQ(opened_[1].toLocalFile(), helpPage_);
}

// "Accessibility" means the whole session's presses can be heard: through the
// lit keyboard's input devices, or the X display of an X11 session, never
// Xwayland alone. The lines follow the monitor's announcements without the
// menu being opened, and building the menu asks no source anything.
TEST_F(TrayMenuTest, PermissionLinesTellWhatEachSourceHears) {
    using Reach = KeySource::Reach;
    const QString granted = QStringLiteral("\u2713 Accessibility: Granted");
    const QString notGranted = QStringLiteral("\u2717 Accessibility: Not Granted \u2014 Click to Fix");
    struct Case {
        const char* name;
        bool tapReadable;
        Reach tap;
        bool displayReachable;
        Reach display;
        // A reference to one of the two strings above, which therefore have to outlive the table.
        const QString& line;
        const char* toolTipSays;
    };
    // One source that hears the whole session is enough for "Granted". Two that each hear a part
    // do not add up to it: in the last row both are readable and the answer is still no.
    const Case cases[] = {
        {"nothing at all", false, Reach::nothing, false, Reach::nothing, notGranted, "No X display"},
        {"X11 session, no input devices", false, Reach::nothing, true, Reach::wholeSession, granted,
         "every application of this X11 session"},
        {"Wayland session, Xwayland only", false, Reach::nothing, true, Reach::part, notGranted,
         "X11 applications only"},
        {"Wayland session, lit keyboard readable", true, Reach::wholeSession, true, Reach::part, granted,
         "every key typed on the lit keyboard"},
        {"only other keyboards readable, Xwayland", true, Reach::part, true, Reach::part, notGranted,
         "not the lit keyboard's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig_.tap->permission = c.tapReadable;
        rig_.tap->reach = c.tap;
        rig_.events->permission = c.displayReachable;
        rig_.events->reach = c.display;
        // A restart makes the monitor take up the row's new sources; changing the fakes alone
        // announces nothing.
        rig_.monitor->stop();
        rig_.monitor->start();
        // The expected line flips from each row to the next, so the wait cannot be satisfied by
        // text left over from the row before.
        EXPECT_EVENTUALLY(action(QStringLiteral("accessibility"))->text() == c.line);
        const QString tip = action(QStringLiteral("accessibility"))->toolTip();
        EXPECT_TRUE(tip.contains(QString::fromUtf8(c.toolTipSays))) << qPrintable(tip);
    }

    // A key arrives: the Input Monitoring line turns active by itself.
    rig_.events->press(53, U"");
    EXPECT_EVENTUALLY(action(QStringLiteral("inputMonitoring"))->text() ==
                      QStringLiteral("\u2713 Input Monitoring: Active"));

    // Counted after the monitor has settled. Any question asked while the menu is shown or
    // refreshed would raise the sum, which must be the same after three rounds.
    const int asked = rig_.tap->asks + rig_.events->asks;
    for (int i = 0; i < 3; ++i) {
        emit menu_->menu()->aboutToShow();
        menu_->refresh();
    }
    EXPECT_EQ(rig_.tap->asks + rig_.events->asks, asked);
}

// Without a desktop that opens the page, the program's own window explains and
// lists the commands to copy.
TEST_F(TrayMenuTest, HelpFallsBackToItsOwnWindowWhenNothingOpensThePage) {
    struct Case {
        const char* name;
        QStringList pages;
        bool openerFails;
        bool windowShown;
    };
    const Case cases[] = {
        {"page opened by the desktop", {helpPage_}, false, false},
        {"nothing opens the page", {helpPage_}, true, true},
        {"no page installed", {config_.filePath(QStringLiteral("missing.md"))}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int opened = 0;
        // The opener reports a failure by calling `failed`; not calling it means that the desktop
        // took the page. The window is expected in the first case and not in the second.
        PermissionHelp help(c.pages, [&](const QUrl&, std::function<void()> failed) {
            ++opened;
            if (c.openerFails) {
                failed();
            }
        });
        help.open(QString::fromLatin1(PermissionHelp::kAccessibility));
        EXPECT_EQ(help.window() != nullptr, c.windowShown);
        // The cast gives null when there is no window, so the row where the desktop opens the page
        // skips this block.
        if (auto* window = qobject_cast<PermissionHelpWindow*>(help.window())) {
            EXPECT_TRUE(window->isVisible());
            EXPECT_TRUE(window->commands().contains(QString::fromUtf8(kKeyPressAccessEnable)));
            EXPECT_TRUE(window->commands().contains(QString::fromUtf8(kInputGroupJoin)));
            EXPECT_TRUE(window->commands().contains(QStringLiteral("lumenkey --doctor")));
            // The same window for a second click.
            help.open(QString::fromLatin1(PermissionHelp::kInputMonitoring));
            // Opening another section must reuse the window and not put a second one beside it.
            EXPECT_EQ(help.window(), window);
        }
    }
}

// The preview's menu has no login item: the toggle shows, disabled, and
// choosing it anyway writes no autostart entry.
TEST_F(TrayMenuTest, WithoutALoginItemTheToggleIsShownDisabled) {
    TrayMenu::Parts parts;
    // Built by hand because the fixture's menu has a login item. Leaving `loginItem` unset is what
    // this test is about; the watcher is left out as well.
    parts.controls = {rig_.engine, &rig_.settings, rig_.monitor.get(), nullptr, [] {}};
    parts.out = &out_;
    TrayMenu preview(std::move(parts));
    QAction* login = nullptr;
    for (QAction* a : preview.menu()->actions()) {
        // Keeps the match while the loop goes on over the other items, and stays null if there is
        // none.
        login = a->objectName() == QStringLiteral("launchAtLogin") ? a : login;
    }
    ASSERT_NE(login, nullptr);
    EXPECT_FALSE(login->isEnabled());
    EXPECT_FALSE(login->isChecked());
    login->trigger();
    // Goes past the disabled item to the method behind it, which has to cope with the absent login
    // item too.
    preview.setLaunchAtLogin(true);
    // The fixture's login item was not given to this menu; it merely tells where an entry would
    // have been written.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(loginItem_.entryPath())));
}

TEST_F(TrayMenuTest, UnrecognisedSelectionsCheckTheirFallbacks) {
    // Stored names are matched exactly, including their case, so neither of these two is
    // recognised. Writing to the store directly is the way to get them there.
    rig_.store.setString("backgroundType", "SOLIDCOLOR");
    rig_.store.setString("effectType", "centipede");
    menu_->refresh();
    EXPECT_EQ(checked(), (QStringList{"Breathing Gradient", "Ripple"}));

    // An older stored name: "Solid Color" meant the breathing colour mode.
    rig_.store.setString("backgroundType", "Solid Color");
    menu_->refresh();
    // The background now follows the older name while the effect, still unrecognised, stays on its
    // fallback: each selection is resolved on its own.
    EXPECT_EQ(checked(), (QStringList{"Breathing Color", "Ripple"}));
}

TEST_F(TrayMenuTest, ChoosingItemsStoresRawValues) {
    const struct {
        const char* action;
        const char* key;
        const char* stored;
        const char* checkedText;
    } cases[] = {
        {"background:solidColor", "backgroundType", "solidColor", "Solid Color"},
        {"background:breathingColor", "backgroundType", "breathingColor", "Breathing Color"},
        {"background:off", "backgroundType", "off", "Off"},
        {"effect:AlphaStick", "effectType", "AlphaStick", "AlphaStick"},
        {"effect:None", "effectType", "None", "None"},
    };
    // The part of the item's name after the colon is also the value stored. The store is checked
    // at once, but the mark is waited for, as it follows through the event loop.
    for (const auto& c : cases) {
        action(QString::fromLatin1(c.action))->trigger();
        EXPECT_EQ(rig_.store.getString(c.key), std::string(c.stored)) << c.action;
        EXPECT_EVENTUALLY(checked().contains(QString::fromLatin1(c.checkedText)));
    }
    // One mark per group remains, the last choice in each, so choosing an item has also cleared
    // the mark of the one before.
    EXPECT_EQ(checked(), (QStringList{"Off", "None"}));
}

// The engine is not started in this test, so the presses are still in its queue and can be read
// back.
TEST_F(TrayMenuTest, TestEffectQueuesTwoPresses) {
    action(QStringLiteral("testEffect"))->trigger();
    const auto events = rig_.engine->queuedEvents();
    // Stops the test on any other number, because both entries are indexed below.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].row, 3);
    EXPECT_EQ(events[0].col, 7);
    EXPECT_EQ(events[0].glyph, std::optional<char32_t>(U'A'));
    EXPECT_EQ(events[1].row, 2);
    EXPECT_EQ(events[1].col, 15);
    EXPECT_EQ(events[1].glyph, std::optional<char32_t>(U'B'));
}

TEST_F(TrayMenuTest, LaunchAtLoginTogglesTheAutostartEntry) {
    QAction* login = action(QStringLiteral("launchAtLogin"));
    EXPECT_FALSE(login->isChecked());
    login->trigger();
    EXPECT_TRUE(QFile::exists(config_.filePath(QStringLiteral("autostart/lumenkey.desktop"))));
    // The item is looked up again for each check, since the menu's update may have replaced the
    // one held in `login`.
    EXPECT_EVENTUALLY(action(QStringLiteral("launchAtLogin"))->isChecked());

    action(QStringLiteral("launchAtLogin"))->trigger();
    EXPECT_FALSE(QFile::exists(config_.filePath(QStringLiteral("autostart/lumenkey.desktop"))));
    EXPECT_EVENTUALLY(!action(QStringLiteral("launchAtLogin"))->isChecked());
    // Success is silent: text appears on this stream when something has failed.
    EXPECT_EQ(out_.str(), "");
}

TEST_F(TrayMenuTest, LaunchAtLoginFailureIsPrintedAndTheMarkShowsTheRealState) {
    // The autostart folder cannot be made: a file stands where it should be.
    std::ofstream(config_.filePath(QStringLiteral("autostart")).toStdString()) << "not a folder";
    // Triggering a checkable item flips its mark at once, before it is known whether the entry
    // could be written.
    action(QStringLiteral("launchAtLogin"))->trigger();
    const std::string printed = out_.str();
    EXPECT_EQ(printed.rfind("Launch at login error: ", 0), 0u) << printed;
    // Exactly one line break, so the message is a single finished line.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
    // Lets the queued update run, which has to take the mark back because no entry exists.
    QCoreApplication::processEvents();
    EXPECT_FALSE(action(QStringLiteral("launchAtLogin"))->isChecked());
}

TEST_F(TrayMenuTest, SettingsItemsOpenOneWindowAtTheirSection) {
    action(QStringLiteral("backgroundSettings"))->trigger();
    QWidget* window = preferences_.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Background Settings"));

    action(QStringLiteral("effectSettings"))->trigger();
    // The second item must turn the open window to its own section. The pointer stays the same
    // while the title changes.
    EXPECT_EQ(preferences_.window(), window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Effect Settings"));
    EXPECT_EQ(preferences_.view()->sectionTitle(), QStringLiteral("Current Effect Settings"));
}

TEST_F(TrayMenuTest, QuitGoesThroughTheQuitHandler) {
    action(QStringLiteral("quit"))->trigger();
    // The menu itself ends nothing; it calls the action it was given, and does so once per click.
    EXPECT_EQ(quits_, 1);
}

TEST_F(TrayMenuTest, CtrlQQuitsWhileTheMenuIsOpen) {
    QMenu* menu = menu_->menu();
    menu->popup(QPoint(10, 10));
    // A key sent before the menu is on screen could be lost, so its window is awaited first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QTest::keyClick(menu, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EVENTUALLY(quits_ == 1);
    // Closed before TearDown destroys the menu.
    menu->hide();
}

} // namespace
} // namespace lumenkey
