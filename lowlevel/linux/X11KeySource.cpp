#include "lowlevel/linux/X11KeySource.h"

#include "lowlevel/KeyCodes.h"
#include "platform/Deadline.h"
#include "platform/linux/XDisplay.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <X11/Xlib.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>  // xcb_poll_for_reply: a reply taken when it has come
#include <xcb/xinput.h>
#include <xkbcommon/xkbcommon-x11.h>
// xcb's XKB header names a structure field "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace lumenkey::linux_input {

namespace {

constexpr uint32_t kX11KeycodeOffset = 8;

// The shortest repeat interval taken from the server: a zero would repeat
// without pause.
constexpr double kMinimumRepeatInterval = 0.004;

// How long keys typed after a keymap change wait for the new keymap; then
// they type in the one there is.
constexpr double kKeymapWaitSeconds = 1.0;
// Keys held back at most meanwhile; more are typed in the old keymap.
constexpr std::size_t kMostHeldKeys = 256;

template <typename T>
struct FreeReply {
    void operator()(T* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply<T>>;


// The XInput opcode when the server speaks XInput 2.1 or later, else nothing.
// From 2.1 on, raw key presses keep coming while another program grabs the
// keyboard (an open menu, a global shortcut); a 2.0 client misses them.
std::optional<uint8_t> xinput2Opcode(xcb_connection_t* connection) {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_input_id);
    if (extension == nullptr || extension->present == 0) {
        return std::nullopt;
    }
    Reply<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(connection, xcb_input_xi_query_version(connection, 2, 2), nullptr));
    if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 1)) {
        return std::nullopt;
    }
    return extension->major_opcode;
}

xcb_window_t rootWindow(xcb_connection_t* connection) {
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    return screens.rem > 0 ? screens.data->root : xcb_window_t{XCB_WINDOW_NONE};
}

// Master devices only: each physical press then arrives once. Releases only
// when asked for: while no key repeats, none is needed.
struct RawKeyMask {
    xcb_input_event_mask_t head;
    uint32_t bits;
};
RawKeyMask rawKeyMask(bool releases) {
    RawKeyMask mask{};
    mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    mask.head.mask_len = 1;
    mask.bits = uint32_t{XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS} |
                (releases ? uint32_t{XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE} : 0u);
    return mask;
}

bool selectRawKeyPresses(xcb_connection_t* connection, xcb_window_t root) {
    RawKeyMask mask = rawKeyMask(false);
    xcb_generic_error_t* error =
        xcb_request_check(connection, xcb_input_xi_select_events_checked(connection, root, 1, &mask.head));
    std::free(error);
    return error == nullptr;
}

// Keymap changes (setxkbmap, another keyboard), modifier and group changes, and
// changes of the repeat controls (xset r).
bool selectXkbEvents(xcb_connection_t* connection, int32_t keyboardId) {
    constexpr uint16_t kEvents = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                                 XCB_XKB_EVENT_TYPE_STATE_NOTIFY | XCB_XKB_EVENT_TYPE_CONTROLS_NOTIFY;
    constexpr uint16_t kNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    constexpr uint16_t kMapParts =
        XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
        XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
        XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    constexpr uint16_t kState = XCB_XKB_STATE_PART_MODIFIER_BASE | XCB_XKB_STATE_PART_MODIFIER_LATCH |
                                XCB_XKB_STATE_PART_MODIFIER_LOCK | XCB_XKB_STATE_PART_GROUP_BASE |
                                XCB_XKB_STATE_PART_GROUP_LATCH | XCB_XKB_STATE_PART_GROUP_LOCK;
    constexpr uint32_t kControls =
        uint32_t{XCB_XKB_BOOL_CTRL_REPEAT_KEYS} | uint32_t{XCB_XKB_CONTROL_PER_KEY_REPEAT} |
        uint32_t{XCB_XKB_CONTROL_CONTROLS_ENABLED};
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = kNewKeyboard;
    details.newKeyboardDetails = kNewKeyboard;
    details.affectState = kState;
    details.stateDetails = kState;
    details.affectCtrls = kControls;
    details.ctrlDetails = kControls;
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_xkb_select_events_aux_checked(connection, static_cast<xcb_xkb_device_spec_t>(keyboardId),
                                                      kEvents, 0, 0, kMapParts, kMapParts, &details));
    std::free(error);
    return error == nullptr;
}

} // namespace

// What a connection attempt's thread shares with the main loop, under `mutex`.
struct X11KeySource::LateHandoff {
    std::mutex mutex;
    MainQueue* queue = nullptr;      // null once the source is gone
    X11KeySource* source = nullptr;  // read on the main loop only
};

X11KeySource::X11KeySource(MainQueue& mainQueue, std::string displayName, std::shared_ptr<SharedKeyLayout> layout)
    : mainQueue_(mainQueue), displayName_(std::move(displayName)), layout_(std::move(layout)),
      repeater_(
          mainQueue, [this](uint32_t x11Keycode) { keyDown(x11Keycode); },
          [this](uint32_t x11Keycode) { askHeld(x11Keycode); }, [this] { hearReleases(false); }),
      handoff_(std::make_shared<LateHandoff>()) {
    handoff_->queue = &mainQueue_;
    handoff_->source = this;
}

X11KeySource::~X11KeySource() {
    {
        std::lock_guard lock(handoff_->mutex);
        handoff_->queue = nullptr;
        handoff_->source = nullptr;
    }
    uninstall();
}

std::unique_ptr<X11KeySource::Prepared> X11KeySource::prepare(const std::string& displayName) {
    linux_platform::XcbConnection connection(xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), nullptr));
    xcb_connection_t* c = connection.get();
    if (c == nullptr || xcb_connection_has_error(c) != 0) {
        return nullptr;
    }
    const std::optional<uint8_t> opcode = xinput2Opcode(c);
    const xcb_window_t root = rootWindow(c);
    if (!opcode || root == XCB_WINDOW_NONE || !selectRawKeyPresses(c, root)) {
        return nullptr;
    }
    auto prepared = std::make_unique<Prepared>();
    prepared->root = root;
    prepared->xiOpcode = *opcode;
    // Without XKB (rare) keys still arrive, typing nothing and never repeating.
    uint16_t major = 0;
    uint16_t minor = 0;
    if (xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &major, &minor, &prepared->xkbFirstEvent,
                                    nullptr) != 0) {
        prepared->keyboardId = xkb_x11_get_core_keyboard_device_id(c);
    }
    // The keymap after its changes are selected: none made meanwhile goes unseen.
    if (prepared->keyboardId >= 0 && selectXkbEvents(c, prepared->keyboardId)) {
        const XkbContext context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
        if (context) {
            prepared->keymap.reset(
                xkb_x11_keymap_new_from_device(context.get(), c, prepared->keyboardId, XKB_KEYMAP_COMPILE_NO_FLAGS));
        }
    } else {
        prepared->keyboardId = -1;
    }
    prepared->connection = std::move(connection);
    return prepared;
}

// A server that accepts the connection but never answers (at once, or after
// the connection's first words) must not hold the caller (the main loop) for
// good: it waits a moment, then goes on, and the attempt it gave up on keeps
// waiting on its own thread. What that attempt makes late is kept for the next
// look, and the monitor told at once. While it still waits, the server is not
// asked again: the re-arm timer would otherwise leave one more waiting thread
// on every tick.
std::unique_ptr<X11KeySource::Prepared> X11KeySource::connect() {
    if (prepared_) {
        return std::move(prepared_);
    }
    if (*unanswered_) {
        return {};
    }
    // No display named: nothing to wait for, and no thread to start for it.
    if (noDisplayNamed()) {
        return {};
    }
    *unanswered_ = true;  // before the attempt: its late end may come at any time
    auto [outcome, made] = callWithDeadline<std::unique_ptr<Prepared>>(
        kConnectWaitSeconds, -1, [name = displayName_] { return prepare(name); },
        [unanswered = unanswered_, handoff = handoff_](std::unique_ptr<Prepared>& late) {
            std::lock_guard lock(handoff->mutex);
            if (handoff->queue == nullptr) {
                *unanswered = false;
                return;
            }
            std::shared_ptr<Prepared> held(std::move(late));
            handoff->queue->post([handoff, held, unanswered]() mutable {
                *unanswered = false;
                // On the main loop, where the source is destroyed: it may be gone.
                X11KeySource* source = nullptr;
                {
                    std::lock_guard lock(handoff->mutex);
                    source = handoff->source;
                }
                if (source != nullptr && held) {
                    source->connectedLate(std::make_unique<Prepared>(std::move(*held)));
                } else if (source != nullptr) {
                    source->connectedLate(nullptr);
                }
            });
        });
    // An attempt given up on (no answer in time, or a quit signal came) keeps
    // waiting on its thread, which says when it ends.
    if (outcome == DeadlineOutcome::done) {
        *unanswered_ = false;
    }
    return made ? std::move(*made) : nullptr;
}

void X11KeySource::connectedLate(std::unique_ptr<Prepared> prepared) {
    if (prepared && !connection_ && xcb_connection_has_error(prepared->connection.get()) == 0) {
        prepared_ = std::move(prepared);
    }
    if (changed_) {
        changed_();  // the server answers now (or failed): worth another look
    }
}

bool X11KeySource::hasPermission() {
    if (listening()) {
        return true;
    }
    prepared_ = connect();  // kept for install, which usually follows
    return prepared_ != nullptr;
}

KeySource::Reach X11KeySource::reach() {
    if (!hasPermission()) {
        return Reach::nothing;
    }
    return session_ == DesktopSession::wayland ? Reach::part : Reach::wholeSession;
}

bool X11KeySource::install(KeyDownHandler onKeyDown) {
    if (connection_) {
        return true;
    }
    std::unique_ptr<Prepared> prepared = connect();
    if (!prepared) {
        return false;
    }
    connection_ = std::move(prepared->connection);
    root_ = prepared->root;
    xiOpcode_ = prepared->xiOpcode;
    xkbFirstEvent_ = prepared->xkbFirstEvent;
    keyboardId_ = prepared->keyboardId;
    connectionLost_ = false;
    teardownPosted_ = false;
    if (keyboardId_ >= 0) {
        useKeymap(std::move(prepared->keymap));
        askRepeatControls();
    } else {
        keyText_ = std::make_unique<XkbKeyText>(XkbKeymap{});
    }
    onKeyDown_ = std::move(onKeyDown);
    watch_ = mainQueue_.watchReadable(xcb_get_file_descriptor(connection_.get()), [this] { onReadable(); });
    // Replies read while it was readied may have queued events that the
    // socket no longer shows.
    mainQueue_.post(life_.guard([this] {
        if (connection_) {
            onReadable();
        }
    }));
    return true;
}

void X11KeySource::uninstall() {
    prepared_.reset();
    watch_.reset();
    keymapFetch_.reset();
    keymapDeadline_.reset();
    keymapChangedAgain_ = false;
    heldKeys_.clear();
    repeater_.stop();
    keymapQuery_.reset();  // its reply goes with the connection
    controlsQuery_.reset();
    stateQuery_.reset();
    reportedState_.reset();  // the next connection's server reports its own
    if (connection_ && layout_) {
        layout_->clear();
    }
    connection_.reset();
    keyText_.reset();
    onKeyDown_ = nullptr;
}

bool X11KeySource::listening() { return connection_ && !connectionLost_; }

void X11KeySource::fetchKeymap() {
    if (keymapFetch_) {
        keymapChangedAgain_ = true;  // the read under way may have started before this change
        return;
    }
    keymapFetch_ = std::make_unique<XkbKeymapFetch>(mainQueue_, displayName_,
                                                    [this](XkbKeymap keymap) { keymapFetched(std::move(keymap)); });
    if (!keymapDeadline_) {
        keymapDeadline_ = mainQueue_.scheduleOnce(kKeymapWaitSeconds, [this] {
            keymapDeadline_.reset();
            releaseHeldKeys();
        });
    }
}

void X11KeySource::keymapFetched(XkbKeymap keymap) {
    keymapFetch_.reset();  // done: this is its last call
    if (keymapChangedAgain_) {
        keymapChangedAgain_ = false;
        fetchKeymap();
        return;
    }
    useKeymap(std::move(keymap));
    keymapDeadline_.reset();
    releaseHeldKeys();
}

void X11KeySource::releaseHeldKeys() {
    std::vector<uint32_t> held;
    held.swap(heldKeys_);
    for (const uint32_t x11Keycode : held) {
        keyDown(x11Keycode);
    }
}

void X11KeySource::useKeymap(XkbKeymap keymap) {
    if (!keymap && keyText_) {
        return;  // keep the keymap we have
    }
    if (keymap && layout_) {
        if (char* text = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1)) {
            layout_->publishKeymap(text);
            std::free(text);
        }
    }
    keyText_ = std::make_unique<XkbKeyText>(std::move(keymap));
    if (reportedState_) {
        const ReportedState& state = *reportedState_;
        keyText_->setState(state.baseMods, state.latchedMods, state.lockedMods, state.baseGroup, state.latchedGroup,
                           state.lockedGroup);
    }
    askState();
}

void X11KeySource::takeState(const ReportedState& state) {
    reportedState_ = state;
    if (keyText_) {
        keyText_->setState(state.baseMods, state.latchedMods, state.lockedMods, state.baseGroup, state.latchedGroup,
                           state.lockedGroup);
    }
    if (layout_) {
        layout_->publishLocks(state.lockedMods, state.lockedGroup);
    }
}

// Caps Lock already on, or a second group locked, before we started or before
// the keymap changed. One question at a time: an answer asked later would
// only say the same, as the server answers in order.
void X11KeySource::askState() {
    if (!stateQuery_ && listening()) {
        stateQuery_ = xcb_xkb_get_state(connection_.get(), static_cast<xcb_xkb_device_spec_t>(keyboardId_)).sequence;
        xcb_flush(connection_.get());
    }
}

void X11KeySource::askRepeatControls() {
    if (!controlsQuery_ && listening()) {
        controlsQuery_ =
            xcb_xkb_get_controls(connection_.get(), static_cast<xcb_xkb_device_spec_t>(keyboardId_)).sequence;
        xcb_flush(connection_.get());
    }
}

void X11KeySource::takeXkbAnswers() {
    const auto take = [this](std::optional<unsigned int>& query, void** reply) {
        xcb_generic_error_t* error = nullptr;
        if (!query || xcb_poll_for_reply(connection_.get(), *query, reply, &error) == 0) {
            return false;
        }
        std::free(error);
        query.reset();
        return true;
    };
    void* raw = nullptr;
    if (take(stateQuery_, &raw)) {
        const Reply<xcb_xkb_get_state_reply_t> state(static_cast<xcb_xkb_get_state_reply_t*>(raw));
        if (state) {
            takeState({state->baseMods, state->latchedMods, state->lockedMods, state->baseGroup, state->latchedGroup,
                       state->lockedGroup});
        }
    }
    raw = nullptr;
    if (take(controlsQuery_, &raw)) {
        const Reply<xcb_xkb_get_controls_reply_t> reply(static_cast<xcb_xkb_get_controls_reply_t*>(raw));
        if (reply) {
            RepeatControls controls;
            controls.enabled = (reply->enabledControls & XCB_XKB_BOOL_CTRL_REPEAT_KEYS) != 0;
            controls.delay = reply->repeatDelay / 1000.0;
            controls.interval = std::max(reply->repeatInterval / 1000.0, kMinimumRepeatInterval);
            std::copy(std::begin(reply->perKeyRepeat), std::end(reply->perKeyRepeat), controls.perKey.begin());
            repeater_.setControls(controls);
        }
    }
}

void X11KeySource::onReadable() {
    // After the connection broke, nothing is asked of it again: it is only
    // disconnected, on a later turn of the main loop. The socket is read once
    // per wake-up; what that read brought (and what replies read meanwhile
    // queued) is taken from xcb's queue, and more data wakes the loop again.
    // The answer to a pending keymap query is looked for once the events read
    // before it are handled. Looking may read the socket again, and the events
    // that brings are taken too; the answer is looked for again only after an
    // event, whose handling may have read it meanwhile.
    bool socketRead = false;
    bool lookForAnswer = true;
    while (connection_ && !connectionLost_) {
        xcb_generic_event_t* event =
            socketRead ? xcb_poll_for_queued_event(connection_.get()) : xcb_poll_for_event(connection_.get());
        socketRead = true;
        if (event == nullptr) {
            if ((keymapQuery_ || stateQuery_ || controlsQuery_) && lookForAnswer) {
                lookForAnswer = false;
                if (keymapQuery_) {
                    takeKeymapAnswer();
                }
                takeXkbAnswers();
                continue;
            }
            connectionLost_ = xcb_connection_has_error(connection_.get()) != 0;
            break;
        }
        lookForAnswer = true;
        // An answer the server sent before this event counts first (the
        // repeat controls for a key pressed just after they were asked).
        if (stateQuery_ || controlsQuery_) {
            takeXkbAnswers();
        }
        handleEvent(event);
        std::free(event);
        connectionLost_ = connection_ && xcb_connection_has_error(connection_.get()) != 0;
    }
    if (connectionLost_ && !teardownPosted_) {
        // The server went away: stop repeating and watching the dead socket, but
        // not from inside the watch's own callback. The monitor, told, connects
        // again once a server answers.
        teardownPosted_ = true;
        repeater_.stop();
        keymapQuery_.reset();
        controlsQuery_.reset();
        stateQuery_.reset();
            mainQueue_.post(life_.guard([this] {
            if (connectionLost_) {
                watch_.reset();
                if (layout_) {
                    layout_->clear();
                }
                connection_.reset();
                if (changed_) {
                    changed_();
                }
            }
        }));
    }
}

// A held key's delay is over. Releases are selected before the keymap is
// asked for: the server handles the two in order, so a release that comes
// between them is both heard and seen in the keymap, and none goes unnoticed.
// The answer is taken when it arrives (onReadable): the main loop never waits
// for the server, which may have stopped.
void X11KeySource::askHeld(uint32_t x11Keycode) {
    if (!listening()) {
        return;  // the repeater is stopped with the connection
    }
    dropKeymapQuery();
    hearReleases(true);
    keymapQuery_ = xcb_query_keymap(connection_.get()).sequence;
    askedKey_ = x11Keycode;
    xcb_flush(connection_.get());
}

void X11KeySource::takeKeymapAnswer() {
    xcb_query_keymap_reply_t* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(connection_.get(), *keymapQuery_, reinterpret_cast<void**>(&reply), &error) == 0) {
        return;  // not yet
    }
    Reply<xcb_query_keymap_reply_t> answer(reply);
    std::free(error);
    keymapQuery_.reset();
    // No answer (an error, the connection broke): taken as up, so a key is never
    // repeated without end.
    const bool down = answer && (answer->keys[askedKey_ / 8] & (1u << (askedKey_ % 8))) != 0;
    repeater_.answerHeld(askedKey_, down);
}

void X11KeySource::dropKeymapQuery() {
    if (keymapQuery_) {
        xcb_discard_reply(connection_.get(), *keymapQuery_);
        keymapQuery_.reset();
    }
}

void X11KeySource::hearReleases(bool releases) {
    if (!releases) {
        dropKeymapQuery();
    }
    if (!listening()) {
        return;
    }
    RawKeyMask mask = rawKeyMask(releases);
    xcb_input_xi_select_events(connection_.get(), root_, 1, &mask.head);
    xcb_flush(connection_.get());
}

std::unique_ptr<Cancellable> X11KeySource::followChanges(MainQueue&, std::function<void()> changed) {
    changed_ = std::move(changed);
    return std::make_unique<CancelBy>(life_.guard([this] { changed_ = nullptr; }));
}

bool X11KeySource::reachFollowed() const { return noDisplayNamed(); }

bool X11KeySource::noDisplayNamed() const {
    const char* named = std::getenv("DISPLAY");
    return displayName_.empty() && (named == nullptr || *named == '\0');
}

void X11KeySource::handleEvent(const xcb_generic_event_t* event) {
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_GE_GENERIC) {
        const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
        if (generic->extension != xiOpcode_) {
            return;
        }
        const auto* raw = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(event);
        if (raw->detail < kX11KeycodeOffset) {
            return;
        }
        if (generic->event_type == XCB_INPUT_RAW_KEY_PRESS) {
            // Repeats are made by the repeater alone, so a server that flagged
            // its own would not double them.
            if ((raw->flags & XCB_INPUT_KEY_EVENT_FLAGS_KEY_REPEAT) != 0) {
                return;
            }
            keyDown(raw->detail);
            repeater_.pressed(raw->detail);
        } else if (generic->event_type == XCB_INPUT_RAW_KEY_RELEASE) {
            repeater_.released(raw->detail);
        }
        return;
    }
    if (keyboardId_ < 0 || type != xkbFirstEvent_) {
        return;
    }
    // Every XKB event starts with the same header: its kind, then the device.
    struct XkbEventHeader {
        uint8_t responseType;
        uint8_t xkbType;
        uint16_t sequence;
        xcb_timestamp_t time;
        uint8_t deviceID;
    };
    const auto* header = reinterpret_cast<const XkbEventHeader*>(event);
    if (header->deviceID != keyboardId_) {
        return;
    }
    switch (header->xkbType) {
    case XCB_XKB_NEW_KEYBOARD_NOTIFY:
    case XCB_XKB_MAP_NOTIFY:
        // The keys that come after it are typed in the new keymap: they wait
        // for it.
        fetchKeymap();
        break;
    case XCB_XKB_STATE_NOTIFY: {
        const auto* state = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
        takeState({state->baseMods, state->latchedMods, state->lockedMods, state->baseGroup, state->latchedGroup,
                   state->lockedGroup});
        break;
    }
    case XCB_XKB_CONTROLS_NOTIFY:
        askRepeatControls();
        break;
    default:
        break;
    }
}

void X11KeySource::keyDown(uint32_t x11Keycode) {
    if (keymapDeadline_ && heldKeys_.size() < kMostHeldKeys) {
        heldKeys_.push_back(x11Keycode);  // typed once the new keymap is there
        return;
    }
    const uint32_t code = x11Keycode - kX11KeycodeOffset;
    const std::optional<int64_t> virtualKey = keyDownVirtualKey(code);
    if (virtualKey && onKeyDown_) {
        onKeyDown_(*virtualKey, keyText_->textOf(code));
    }
}

} // namespace lumenkey::linux_input
