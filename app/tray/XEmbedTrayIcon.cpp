#include "app/tray/XEmbedTrayIcon.h"

#include "app/tray/TrayPixmapFit.h"
#include "platform/Lifetime.h"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>  // xcb_poll_for_reply: a reply taken once it has come

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace lumenkey {

namespace {

constexpr double kHoverSeconds = 0.6;
// A tray that took the icon and let go of it again (its embedder or its own
// window destroyed) is asked again after this long, as a late tray would be.
constexpr double kDockAgainSeconds = 1.0;
constexpr uint32_t kRequestDock = 0;     // SYSTEM_TRAY_REQUEST_DOCK
constexpr uint32_t kBeginMessage = 1;    // SYSTEM_TRAY_BEGIN_MESSAGE
constexpr uint32_t kCancelMessage = 2;   // SYSTEM_TRAY_CANCEL_MESSAGE
constexpr uint32_t kXEmbedMapped = 1;    // XEMBED_MAPPED in _XEMBED_INFO's flags
constexpr uint32_t kBalloonMilliseconds = 5000;
constexpr int kFirstEdge = 22;           // the window's size until the host gives it one
// The sizes the icon takes from a tray: any X client may send a synthetic
// ConfigureNotify of any size, and a tray shows nothing larger than this.
constexpr int kSmallestEdge = 1;
constexpr int kLargestEdge = 256;
// Events read from the socket in one turn of the loop; the rest wait for the
// next turn, so that a flood of them cannot hold the loop.
constexpr int kEventsPerTurn = 256;
constexpr uint8_t kButtonActivate = 1;
constexpr uint8_t kButtonContextMenu = 3;

// WM_NORMAL_HINTS (ICCCM 4.1.2.3): 18 CARD32s; the flags for min and base size.
constexpr uint32_t kHintMinSize = 1u << 4;
constexpr uint32_t kHintBaseSize = 1u << 8;

enum AtomName : std::size_t {
    kSelection,
    kOpcode,
    kManager,
    kXEmbedInfo,
    kTrayVisual,
    kWmPid,
    kMessageData,
    kWmNormalHints,
    kAtomCount,
};

template <typename T>
struct FreeReply {
    void operator()(T* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

int shiftOf(uint32_t mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// One 8-bit channel placed into a visual's mask.
uint32_t channelInto(uint32_t value, uint32_t mask) {
    const int shift = shiftOf(mask);
    const uint32_t width = mask >> shift;
    return ((value * width + 127) / 255) << shift;
}

// The screen's visual `id` and its depth; null when the screen has none such.
const xcb_visualtype_t* findVisual(const xcb_screen_t* screen, xcb_visualid_t id, uint8_t* depth = nullptr) {
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == id) {
                if (depth != nullptr) {
                    *depth = d.data->depth;
                }
                return v.data;
            }
        }
    }
    return nullptr;
}

} // namespace

struct XEmbedTrayIcon::Connection {
    Connection(MainQueue& queue, linux_platform::XcbConnection x, Handlers h)
        : mainQueue(queue), xcb(std::move(x)), handlers(std::move(h)) {}
    ~Connection();

    xcb_connection_t* c() const { return xcb.get(); }
    bool usable() const { return xcb && !broken; }

    void start();
    void onReadable();
    bool takeReplies();
    // False when a handler destroyed the icon.
    bool handle(const xcb_generic_event_t* event);
    void askForOwner();
    void dockInto(xcb_window_t owner, xcb_visualid_t visualId);
    void createWindow(xcb_visualid_t visualId);
    void destroyWindow();
    void forgetHost();
    void dockAgainLater();
    void redrawSoon();
    void redraw();
    void putImage(xcb_drawable_t into, xcb_gcontext_t with, uint8_t format, uint8_t imageDepth, int imageWidth, int imageHeight, int x,
                  int y, const std::vector<uint8_t>& bytes, std::size_t stride);
    void drawWithAlpha(const std::vector<uint32_t>& pixels, int edge, int x, int y);
    void drawWithMask(const std::vector<uint32_t>& pixels, int edge, int x, int y);
    // A client message to the tray host about `about` (its window field).
    void sendToHost(xcb_window_t about, xcb_atom_t type, uint8_t format, const void* data);
    void letGo();
    void readLater();

    MainQueue& mainQueue;
    linux_platform::XcbConnection xcb;
    Handlers handlers;
    std::span<const TrayPixmap> picture;
    const xcb_screen_t* screen = nullptr;

    std::array<xcb_atom_t, kAtomCount> atoms{};
    std::array<std::optional<unsigned>, kAtomCount> atomQueries;  // sequence numbers still unanswered
    bool atomsKnown = false;
    std::optional<unsigned> ownerQuery;
    std::optional<unsigned> visualQuery;
    xcb_window_t askedOwner = XCB_WINDOW_NONE;  // whose visual was asked

    xcb_window_t host = XCB_WINDOW_NONE;    // the tray host's selection window we asked to dock in
    xcb_window_t window = XCB_WINDOW_NONE;  // our icon
    xcb_visualid_t visual = 0;              // the icon's own visual (with alpha); 0: the screen's
    uint8_t depth = 0;
    xcb_colormap_t colormap = XCB_NONE;
    xcb_gcontext_t gc = XCB_NONE;
    int width = kFirstEdge;
    int height = kFirstEdge;
    bool docked = false;
    bool broken = false;
    bool inside = false;
    bool redrawPosted = false;
    bool readPosted = false;
    uint32_t balloonId = 0;
    uint64_t hoverRound = 0;  // a hover delay counts only in the round it was started
    unsigned long errors = 0;
    std::unique_ptr<Cancellable> watch;
    std::unique_ptr<Cancellable> dockAgain;  // while a tray that let go of the icon waits to be asked again
    Lifetime life;
};

XEmbedTrayIcon::Connection::~Connection() {
    life.end();
    dockAgain.reset();
    watch.reset();
    if (usable()) {
        destroyWindow();
        xcb_flush(c());
    }
}

void XEmbedTrayIcon::Connection::start() {
    if (!xcb || xcb_connection_has_error(c()) != 0) {
        broken = static_cast<bool>(xcb);
        return;
    }
    const xcb_setup_t* setup = xcb_get_setup(c());
    int number = linux_platform::screenOfDisplay();
    for (auto it = xcb_setup_roots_iterator(setup); it.rem > 0; xcb_screen_next(&it), --number) {
        if (number == 0 || screen == nullptr) {
            screen = it.data;
        }
        if (number == 0) {
            break;
        }
    }
    if (screen == nullptr) {
        broken = true;
        return;
    }
    const std::array<std::string, kAtomCount> names{
        "_NET_SYSTEM_TRAY_S" + std::to_string(linux_platform::screenOfDisplay()),
        "_NET_SYSTEM_TRAY_OPCODE",
        "MANAGER",
        "_XEMBED_INFO",
        "_NET_SYSTEM_TRAY_VISUAL",
        "_NET_WM_PID",
        "_NET_SYSTEM_TRAY_MESSAGE_DATA",
        "WM_NORMAL_HINTS",
    };
    for (std::size_t i = 0; i < kAtomCount; ++i) {
        atomQueries[i] =
            xcb_intern_atom(c(), 0, static_cast<uint16_t>(names[i].size()), names[i].c_str()).sequence;
    }
    // A tray host announces itself to the root window with StructureNotifyMask.
    const uint32_t rootEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c(), screen->root, XCB_CW_EVENT_MASK, &rootEvents);
    watch = mainQueue.watchReadable(xcb_get_file_descriptor(c()), [this] { onReadable(); });
    xcb_flush(c());
}

void XEmbedTrayIcon::Connection::readLater() {
    // Sending may have read events off the socket into XCB's queue, where the
    // watch never sees them; and a flood left unread waits for the next turn.
    if (readPosted) {
        return;
    }
    readPosted = true;
    mainQueue.post(life.guard([this] {
        readPosted = false;
        if (watch) {
            onReadable();
        }
    }));
}

void XEmbedTrayIcon::Connection::onReadable() {
    // Everything XCB has already read is handled (it reads while it writes,
    // so a flood would pile up there otherwise); from the socket only so much
    // a turn. Each event costs little: a redraw is done once a turn.
    int handled = 0;
    while (usable()) {
        Reply<xcb_generic_event_t> event(xcb_poll_for_queued_event(c()));
        if (!event && handled < kEventsPerTurn) {
            event.reset(xcb_poll_for_event(c()));
        }
        if (!event) {
            break;
        }
        ++handled;
        if (!handle(event.get())) {
            return;  // the icon is gone
        }
    }
    const bool answered = usable() && takeReplies();
    if (!usable() || xcb_connection_has_error(c()) != 0) {
        broken = true;
        letGo();
        return;
    }
    xcb_flush(c());
    // Taking replies reads from the socket too, and what they brought on (a
    // dock, a window made) writes: events read meanwhile wait in XCB's queue,
    // where the watch never sees them.
    if (handled >= kEventsPerTurn || answered) {
        readLater();
    }
}

// The answers asked for without waiting, taken as they come; whether any came.
bool XEmbedTrayIcon::Connection::takeReplies() {
    bool answered = false;
    const auto poll = [this, &answered](std::optional<unsigned>& query) -> Reply<void> {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (!query || xcb_poll_for_reply(c(), *query, &reply, &error) == 0) {
            return Reply<void>();
        }
        answered = true;
        query.reset();
        if (error != nullptr) {
            ++errors;
            std::free(error);
        }
        return Reply<void>(reply);
    };
    if (!atomsKnown) {
        for (std::size_t i = 0; i < kAtomCount; ++i) {
            if (Reply<void> reply = poll(atomQueries[i])) {
                atoms[i] = static_cast<xcb_intern_atom_reply_t*>(reply.get())->atom;
            }
        }
        if (std::none_of(atomQueries.begin(), atomQueries.end(), [](const auto& query) { return query.has_value(); })) {
            atomsKnown = true;
            askForOwner();
        }
    }
    if (ownerQuery) {
        if (Reply<void> reply = poll(ownerQuery)) {
            const xcb_window_t owner = static_cast<xcb_get_selection_owner_reply_t*>(reply.get())->owner;
            if (owner != XCB_WINDOW_NONE) {
                // Told when the host's window goes away (the host ended).
                const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                xcb_change_window_attributes(c(), owner, XCB_CW_EVENT_MASK, &events);
                askedOwner = owner;
                visualQuery = xcb_get_property(c(), 0, owner, atoms[kTrayVisual], XCB_ATOM_VISUALID, 0, 1).sequence;
            }
            // No owner: the next MANAGER announcement docks.
        }
    }
    if (visualQuery) {
        const bool waiting = visualQuery.has_value();
        Reply<void> reply = poll(visualQuery);
        if (waiting && !visualQuery) {
            xcb_visualid_t visualId = 0;
            const auto* property = static_cast<xcb_get_property_reply_t*>(reply.get());
            if (property != nullptr && property->format == 32 && xcb_get_property_value_length(property) == 4) {
                std::memcpy(&visualId, xcb_get_property_value(property), sizeof visualId);
            }
            if (property != nullptr) {
                dockInto(askedOwner, visualId);
            } else {
                // Its window went before it could be asked: asked again later.
                dockAgainLater();
            }
        }
    }
    return answered;
}

void XEmbedTrayIcon::Connection::askForOwner() {
    if (!atomsKnown || !usable()) {
        return;
    }
    visualQuery.reset();
    ownerQuery = xcb_get_selection_owner(c(), atoms[kSelection]).sequence;
    xcb_flush(c());
}

void XEmbedTrayIcon::Connection::dockInto(xcb_window_t owner, xcb_visualid_t visualId) {
    destroyWindow();
    forgetHost();
    host = owner;
    createWindow(visualId);
    const uint32_t request[5] = {XCB_CURRENT_TIME, kRequestDock, window, 0, 0};
    sendToHost(host, atoms[kOpcode], 32, request);
    xcb_flush(c());
}

void XEmbedTrayIcon::Connection::sendToHost(xcb_window_t about, xcb_atom_t type, uint8_t format, const void* data) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = format;
    message.window = about;
    message.type = type;
    std::memcpy(&message.data, data, sizeof message.data);
    xcb_send_event(c(), 0, host, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
}

void XEmbedTrayIcon::Connection::createWindow(xcb_visualid_t visualId) {
    visual = 0;
    depth = screen->root_depth;
    // The host's own visual for icons, when it offers one with an alpha channel.
    uint8_t offered = 0;
    if (visualId != 0 && findVisual(screen, visualId, &offered) != nullptr && offered == 32) {
        visual = visualId;
        depth = 32;
    }
    window = xcb_generate_id(c());
    const uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_BUTTON_PRESS |
                            XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW;
    if (visual != 0) {
        colormap = xcb_generate_id(c());
        xcb_create_colormap(c(), XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, visual);
        // Values in the order of their mask bits.
        const uint32_t values[] = {0 /* clear */, 0, events, colormap};
        xcb_create_window(c(), depth, window, screen->root, 0, 0, static_cast<uint16_t>(width),
                          static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP, values);
    } else {
        // The panel shows through where the picture is clear.
        const uint32_t values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, events};
        xcb_create_window(c(), XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, static_cast<uint16_t>(width),
                          static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values);
    }
    gc = xcb_generate_id(c());
    xcb_create_gc(c(), gc, window, 0, nullptr);

    static constexpr char kClass[] = "lumenkey\0lumenkey";  // WM_CLASS: instance, then class
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof kClass,
                        kClass);
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 8, "lumenkey");
    // A host sizes its icons from these (trayer gives a window without them one pixel's width).
    std::array<uint32_t, 18> hints{};
    hints[0] = kHintMinSize | kHintBaseSize;
    hints[5] = hints[6] = kFirstEdge;    // min width, height
    hints[15] = hints[16] = kFirstEdge;  // base width, height
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, atoms[kWmNormalHints], XCB_ATOM_WM_SIZE_HINTS, 32,
                        hints.size(), hints.data());
    const uint32_t pid = static_cast<uint32_t>(getpid());
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, atoms[kWmPid], XCB_ATOM_CARDINAL, 32, 1, &pid);
    const uint32_t info[2] = {0, kXEmbedMapped};  // XEmbed version 0
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, atoms[kXEmbedInfo], atoms[kXEmbedInfo], 32, 2, info);
}

void XEmbedTrayIcon::Connection::destroyWindow() {
    if (gc != XCB_NONE) {
        xcb_free_gc(c(), gc);
        gc = XCB_NONE;
    }
    if (window != XCB_WINDOW_NONE) {
        xcb_destroy_window(c(), window);
        window = XCB_WINDOW_NONE;
    }
    if (colormap != XCB_NONE) {
        xcb_free_colormap(c(), colormap);
        colormap = XCB_NONE;
    }
    docked = false;
    if (inside) {
        inside = false;
        ++hoverRound;
    }
}

void XEmbedTrayIcon::Connection::forgetHost() {
    if (host != XCB_WINDOW_NONE) {
        const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(c(), host, XCB_CW_EVENT_MASK, &none);
        host = XCB_WINDOW_NONE;
    }
    docked = false;
}

void XEmbedTrayIcon::Connection::dockAgainLater() {
    if (dockAgain) {
        return;
    }
    dockAgain = mainQueue.scheduleOnce(kDockAgainSeconds, [this] {
        dockAgain.reset();
        if (usable() && window == XCB_WINDOW_NONE) {
            askForOwner();
        }
    });
}

void XEmbedTrayIcon::Connection::letGo() {
    // Nothing more is read or drawn: the connection is kept only to be closed.
    watch.reset();
    dockAgain.reset();
    docked = false;
    window = XCB_WINDOW_NONE;
    gc = XCB_NONE;
    colormap = XCB_NONE;
    host = XCB_WINDOW_NONE;
    ++hoverRound;
}

bool XEmbedTrayIcon::Connection::handle(const xcb_generic_event_t* event) {
    const Lifetime::Token living = life.token();
    switch (event->response_type & 0x7f) {
    case 0:
        // An error of a request of ours, most often about a window that went
        // meanwhile (the tray host ending, our icon destroyed with it): this
        // connection's own, nothing else's, and no reason to end.
        ++errors;
        break;
    case XCB_CLIENT_MESSAGE: {
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (atomsKnown && message->type == atoms[kManager] && message->format == 32 &&
            message->data.data32[1] == atoms[kSelection]) {
            askForOwner();  // a tray host (a new one, or the same one again) took the selection
        }
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        if (destroyed->window == host) {
            // The host's window gone: another host may hold the selection
            // already; else the next MANAGER announcement docks.
            host = XCB_WINDOW_NONE;
            destroyWindow();
            askForOwner();
        } else if (destroyed->window == window && window != XCB_WINDOW_NONE) {
            // Destroyed by the host, or with an embedder that did not give it
            // back: asked again later, as a late tray is.
            window = XCB_WINDOW_NONE;
            destroyWindow();
            dockAgainLater();
        }
        break;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto* reparented = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
        if (reparented->window == window) {
            docked = reparented->parent != screen->root;
        }
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto* configured = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        const int w = std::clamp<int>(configured->width, kSmallestEdge, kLargestEdge);
        const int h = std::clamp<int>(configured->height, kSmallestEdge, kLargestEdge);
        if (configured->window == window && (w != width || h != height)) {
            width = w;
            height = h;
            redrawSoon();
        }
        break;
    }
    case XCB_EXPOSE: {
        const auto* exposed = reinterpret_cast<const xcb_expose_event_t*>(event);
        if (exposed->window == window && exposed->count == 0) {
            redrawSoon();
        }
        break;
    }
    case XCB_BUTTON_PRESS: {
        const auto* press = reinterpret_cast<const xcb_button_press_event_t*>(event);
        if (press->event == window) {
            ++hoverRound;  // no tooltip over what the click opens
            // Copied: the handler may destroy the icon, and these with it.
            std::function<void(int, int)> handler;
            if (press->detail == kButtonActivate) {
                handler = handlers.activated;
            } else if (press->detail == kButtonContextMenu) {
                handler = handlers.contextMenu;
            }
            if (handler) {
                handler(press->root_x, press->root_y);
            }
        }
        break;
    }
    case XCB_ENTER_NOTIFY: {
        const auto* crossing = reinterpret_cast<const xcb_enter_notify_event_t*>(event);
        if (crossing->event == window && !inside) {
            inside = true;
            const uint64_t round = ++hoverRound;
            const int x = crossing->root_x;
            const int y = crossing->root_y;
            mainQueue.postAfter(kHoverSeconds, [this, living, round, x, y] {
                if (living.alive() && round == hoverRound && inside && handlers.hovered) {
                    const auto hovered = handlers.hovered;
                    hovered(x, y);
                }
            });
        }
        break;
    }
    case XCB_LEAVE_NOTIFY: {
        const auto* crossing = reinterpret_cast<const xcb_leave_notify_event_t*>(event);
        if (crossing->event == window && inside) {
            inside = false;
            ++hoverRound;
            if (handlers.left) {
                const auto left = handlers.left;
                left();
            }
        }
        break;
    }
    default: break;
    }
    return living.alive();
}

void XEmbedTrayIcon::Connection::redrawSoon() {
    // However many sizes and exposures a turn brings, the icon is drawn once.
    if (redrawPosted) {
        return;
    }
    redrawPosted = true;
    mainQueue.post(life.guard([this] {
        redrawPosted = false;
        redraw();
    }));
}

void XEmbedTrayIcon::Connection::redraw() {
    if (!usable() || window == XCB_WINDOW_NONE || picture.empty()) {
        return;
    }
    const int edge = std::min(width, height);  // 1..kLargestEdge
    const std::vector<uint32_t> pixels = fitPremultiplied(picture, edge);
    if (pixels.empty()) {
        return;
    }
    const int x = (width - edge) / 2;
    const int y = (height - edge) / 2;
    xcb_clear_area(c(), 0, window, 0, 0, 0, 0);
    if (visual != 0) {
        drawWithAlpha(pixels, edge, x, y);
    } else {
        drawWithMask(pixels, edge, x, y);
    }
    xcb_flush(c());
    readLater();  // what the writes read, as in onReadable
}

// Sends an image in bands of rows that each fit one request.
void XEmbedTrayIcon::Connection::putImage(xcb_drawable_t into, xcb_gcontext_t with, uint8_t format,
                                          uint8_t imageDepth, int imageWidth, int imageHeight, int x, int y,
                                          const std::vector<uint8_t>& bytes, std::size_t stride) {
    constexpr std::size_t kRequestHeader = 24;
    const std::size_t most = static_cast<std::size_t>(xcb_get_maximum_request_length(c())) * 4 - kRequestHeader;
    const int band = std::max<int>(1, static_cast<int>(most / std::max<std::size_t>(stride, 1)));
    for (int row = 0; row < imageHeight; row += band) {
        const int rows = std::min(band, imageHeight - row);
        xcb_put_image(c(), format, into, with, static_cast<uint16_t>(imageWidth), static_cast<uint16_t>(rows),
                      static_cast<int16_t>(x), static_cast<int16_t>(y + row), 0, imageDepth,
                      static_cast<uint32_t>(stride * static_cast<std::size_t>(rows)),
                      bytes.data() + stride * static_cast<std::size_t>(row));
    }
}

void XEmbedTrayIcon::Connection::drawWithAlpha(const std::vector<uint32_t>& pixels, int edge, int x, int y) {
    const xcb_visualtype_t* type = findVisual(screen, visual);
    if (type == nullptr) {
        return;
    }
    const uint32_t alphaMask = ~(type->red_mask | type->green_mask | type->blue_mask);
    const std::size_t stride = static_cast<std::size_t>(edge) * 4;
    std::vector<uint8_t> bytes(stride * static_cast<std::size_t>(edge));
    const bool msbFirst = xcb_get_setup(c())->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const uint32_t p = pixels[i];
        const uint32_t pixel = channelInto(p >> 24, alphaMask) | channelInto((p >> 16) & 0xff, type->red_mask) |
                               channelInto((p >> 8) & 0xff, type->green_mask) |
                               channelInto(p & 0xff, type->blue_mask);
        for (int b = 0; b < 4; ++b) {
            bytes[i * 4 + static_cast<std::size_t>(b)] =
                static_cast<uint8_t>(pixel >> (8 * (msbFirst ? 3 - b : b)));
        }
    }
    putImage(window, gc, XCB_IMAGE_FORMAT_Z_PIXMAP, 32, edge, edge, x, y, bytes, stride);
}

void XEmbedTrayIcon::Connection::drawWithMask(const std::vector<uint32_t>& pixels, int edge, int x, int y) {
    const xcb_setup_t* setup = xcb_get_setup(c());
    const xcb_visualtype_t* type = findVisual(screen, screen->root_visual);
    // Only 24- and 32-bit true colour screens are drawn on, 32 bits a pixel.
    uint8_t bitsPerPixel = 0;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
        if (f.data->depth == screen->root_depth) {
            bitsPerPixel = f.data->bits_per_pixel;
        }
    }
    if (type == nullptr || bitsPerPixel != 32) {
        return;
    }
    const std::size_t stride = static_cast<std::size_t>(edge) * 4;
    std::vector<uint8_t> bytes(stride * static_cast<std::size_t>(edge));
    // The picture's alpha as one bit a pixel: drawn where at least half covered.
    const std::size_t pad = std::max<std::size_t>(8, setup->bitmap_format_scanline_pad);
    const std::size_t maskStride = (static_cast<std::size_t>(edge) + pad - 1) / pad * (pad / 8);
    std::vector<uint8_t> maskBits(maskStride * static_cast<std::size_t>(edge), 0);
    const bool msbBits = setup->bitmap_format_bit_order == XCB_IMAGE_ORDER_MSB_FIRST;
    const bool msbBytes = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    for (int row = 0; row < edge; ++row) {
        for (int column = 0; column < edge; ++column) {
            const std::size_t i = static_cast<std::size_t>(row) * static_cast<std::size_t>(edge) +
                                  static_cast<std::size_t>(column);
            const uint32_t p = pixels[i];
            const uint32_t alpha = p >> 24;
            if (alpha < 128) {
                continue;
            }
            // Back from premultiplied: the picture's own colour, opaque.
            const auto unpremultiplied = [alpha](uint32_t channel) { return std::min(255u, channel * 255 / alpha); };
            const uint32_t pixel = channelInto(unpremultiplied((p >> 16) & 0xff), type->red_mask) |
                                   channelInto(unpremultiplied((p >> 8) & 0xff), type->green_mask) |
                                   channelInto(unpremultiplied(p & 0xff), type->blue_mask);
            for (int b = 0; b < 4; ++b) {
                bytes[i * 4 + static_cast<std::size_t>(b)] =
                    static_cast<uint8_t>(pixel >> (8 * (msbBytes ? 3 - b : b)));
            }
            const int bit = column % 8;
            maskBits[static_cast<std::size_t>(row) * maskStride + static_cast<std::size_t>(column / 8)] |=
                static_cast<uint8_t>(1u << (msbBits ? 7 - bit : bit));
        }
    }
    const xcb_pixmap_t mask = xcb_generate_id(c());
    xcb_create_pixmap(c(), 1, mask, window, static_cast<uint16_t>(edge), static_cast<uint16_t>(edge));
    const xcb_gcontext_t maskGc = xcb_generate_id(c());
    xcb_create_gc(c(), maskGc, mask, 0, nullptr);
    putImage(mask, maskGc, XCB_IMAGE_FORMAT_XY_PIXMAP, 1, edge, edge, 0, 0, maskBits, maskStride);
    xcb_free_gc(c(), maskGc);
    const uint32_t clip[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y), mask};
    xcb_change_gc(c(), gc, XCB_GC_CLIP_ORIGIN_X | XCB_GC_CLIP_ORIGIN_Y | XCB_GC_CLIP_MASK, clip);
    putImage(window, gc, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root_depth, edge, edge, x, y, bytes, stride);
    const uint32_t noClip = XCB_NONE;
    xcb_change_gc(c(), gc, XCB_GC_CLIP_MASK, &noClip);
    xcb_free_pixmap(c(), mask);
}

XEmbedTrayIcon::XEmbedTrayIcon(MainQueue& mainQueue, linux_platform::XcbConnection connection, Handlers handlers)
    : connection_(std::make_unique<Connection>(mainQueue, std::move(connection), std::move(handlers))) {
    connection_->start();
}

XEmbedTrayIcon::~XEmbedTrayIcon() = default;

bool XEmbedTrayIcon::docked() const { return connection_->usable() && connection_->docked; }

void XEmbedTrayIcon::setPicture(std::span<const TrayPixmap> picture) {
    connection_->picture = picture;
    if (connection_->usable() && connection_->window != XCB_WINDOW_NONE) {
        connection_->redrawSoon();
        connection_->readLater();
    }
}

void XEmbedTrayIcon::showMessage(const std::string& text) {
    Connection& x = *connection_;
    if (!x.usable() || !x.docked || x.host == XCB_WINDOW_NONE) {
        return;
    }
    // The tray's own balloon (the system tray protocol's messages): the
    // length first, then the text in pieces of 20 bytes.
    const uint32_t id = ++x.balloonId;
    const uint32_t begin[5] = {XCB_CURRENT_TIME, kBeginMessage, kBalloonMilliseconds,
                               static_cast<uint32_t>(text.size()), id};
    x.sendToHost(x.window, x.atoms[kOpcode], 32, begin);
    for (std::size_t at = 0; at < text.size(); at += 20) {
        char piece[20] = {};
        std::memcpy(piece, text.data() + at, std::min<std::size_t>(20, text.size() - at));
        x.sendToHost(x.window, x.atoms[kMessageData], 8, piece);
    }
    xcb_flush(x.c());
}

void XEmbedTrayIcon::cancelMessage() {
    Connection& x = *connection_;
    if (!x.usable() || x.host == XCB_WINDOW_NONE || x.balloonId == 0) {
        return;
    }
    const uint32_t cancel[5] = {XCB_CURRENT_TIME, kCancelMessage, x.balloonId, 0, 0};
    x.sendToHost(x.window, x.atoms[kOpcode], 32, cancel);
    xcb_flush(x.c());
}

unsigned long XEmbedTrayIcon::window() const {
    return connection_->usable() ? connection_->window : 0;
}

unsigned long XEmbedTrayIcon::xErrors() const { return connection_->errors; }

} // namespace lumenkey
