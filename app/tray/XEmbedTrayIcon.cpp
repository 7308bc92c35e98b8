#include "app/tray/XEmbedTrayIcon.h"

#include "app/tray/TrayPixmapFit.h"
#include "platform/Lifetime.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
// Xlibint.h (for XESetError) defines these as macros.
#undef min
#undef max

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace lumenkey {

namespace {

constexpr double kHoverSeconds = 0.6;
constexpr long kRequestDock = 0;   // SYSTEM_TRAY_REQUEST_DOCK
constexpr long kXEmbedMapped = 1;  // XEMBED_MAPPED in _XEMBED_INFO's flags
constexpr int kFirstEdge = 22;     // the window's size until the host gives it one
constexpr int kButtonActivate = 1;
constexpr int kButtonContextMenu = 3;

// A window that goes away under a request of ours (the tray host ending, our
// icon destroyed with it) is no fault: those errors on this connection are
// dropped here. Every other error goes on to the process's Xlib error handler.
int dropVanishedWindowErrors(Display*, xError* error, XExtCodes*, int* returnCode) {
    if (error->errorCode == BadWindow || error->errorCode == BadDrawable) {
        *returnCode = 0;
        return True;
    }
    return False;
}

// Xlib calls one handler for a broken connection, whichever it is, and then
// that connection's own exit handler, whose default ends the process. This one
// only says so: the exit handlers decide (ours lets go of the connection, every
// other connection's still ends the process).
int sayConnectionBroken(Display* display) {
    std::fprintf(stderr, "X connection to %s broken\n", DisplayString(display));
    return 0;
}

struct ImageDestroy {
    void operator()(XImage* image) const {
        image->data = nullptr;  // the pixels belong to a vector
        XDestroyImage(image);
    }
};
using ImageHandle = std::unique_ptr<XImage, ImageDestroy>;

int shiftOf(unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// One 8-bit channel placed into a visual's mask.
unsigned long channelInto(uint32_t value, unsigned long mask) {
    const int shift = shiftOf(mask);
    const unsigned long width = mask >> shift;
    return ((static_cast<unsigned long>(value) * width + 127) / 255) << shift;
}

} // namespace

struct XEmbedTrayIcon::Connection {
    Connection(MainQueue& queue, linux_platform::XDisplay x, Handlers h)
        : mainQueue(queue), display(std::move(x)), handlers(std::move(h)) {}
    ~Connection();

    void start();
    void onReadable();
    // False when a handler destroyed the icon.
    bool handle(const XEvent& event);
    void dock();
    void createWindow();
    void destroyWindow();
    void forgetHost();
    void redraw();
    void drawWithAlpha(const std::vector<uint32_t>& pixels, int edge, int x, int y);
    void drawWithMask(const std::vector<uint32_t>& pixels, int edge, int x, int y);
    void letGo();
    void readQueuedLater();
    bool usable() const { return display != nullptr && !broken; }

    MainQueue& mainQueue;
    linux_platform::XDisplay display;
    Handlers handlers;
    std::span<const TrayPixmap> picture;

    Atom selection = None;
    Atom opcode = None;
    Atom manager = None;
    Atom xembedInfo = None;
    Atom trayVisual = None;
    Atom wmPid = None;

    Window root = None;
    Window host = None;    // the tray host's selection window we asked to dock in
    Window window = None;  // our icon
    Visual* visual = nullptr;  // the icon's; null: the screen's default
    int depth = 0;
    Colormap colormap = None;
    GC gc = nullptr;
    int width = kFirstEdge;
    int height = kFirstEdge;
    bool docked = false;
    bool broken = false;
    bool inside = false;
    uint64_t hoverRound = 0;  // a hover delay counts only in the round it was started
    std::unique_ptr<Cancellable> watch;
    Lifetime life;
};

XEmbedTrayIcon::Connection::~Connection() {
    life.end();
    watch.reset();
    if (usable()) {
        destroyWindow();
        XFlush(display.get());
    }
}

void XEmbedTrayIcon::Connection::start() {
    if (!display) {
        return;
    }
    Display* d = display.get();
    XSetIOErrorHandler(sayConnectionBroken);
    XSetIOErrorExitHandler(
        d, [](Display*, void* self) { static_cast<Connection*>(self)->broken = true; }, this);
    if (XExtCodes* codes = XAddExtension(d); codes != nullptr) {
        XESetError(d, codes->extension, dropVanishedWindowErrors);
    }
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d));
    selection = XInternAtom(d, name.c_str(), False);
    opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
    manager = XInternAtom(d, "MANAGER", False);
    xembedInfo = XInternAtom(d, "_XEMBED_INFO", False);
    trayVisual = XInternAtom(d, "_NET_SYSTEM_TRAY_VISUAL", False);
    wmPid = XInternAtom(d, "_NET_WM_PID", False);
    root = DefaultRootWindow(d);
    // A tray host announces itself to the root window with StructureNotifyMask.
    XSelectInput(d, root, StructureNotifyMask);
    watch = mainQueue.watchReadable(ConnectionNumber(d), [this] { onReadable(); });
    dock();
    XFlush(d);
    readQueuedLater();
}

void XEmbedTrayIcon::Connection::dock() {
    Display* d = display.get();
    destroyWindow();
    forgetHost();
    host = XGetSelectionOwner(d, selection);
    if (host == None || broken) {
        host = None;
        return;  // the next MANAGER announcement docks
    }
    // Told when the host's window goes away (the host ended).
    XSelectInput(d, host, StructureNotifyMask);
    createWindow();
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = host;
    request.xclient.message_type = opcode;
    request.xclient.format = 32;
    request.xclient.data.l[0] = CurrentTime;
    request.xclient.data.l[1] = kRequestDock;
    request.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(d, host, False, NoEventMask, &request);
    XFlush(d);
}

void XEmbedTrayIcon::Connection::createWindow() {
    Display* d = display.get();
    const int screen = DefaultScreen(d);
    visual = nullptr;
    depth = DefaultDepth(d, screen);

    // The host's own visual for icons, when it offers one with an alpha channel.
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, host, trayVisual, 0, 1, False, XA_VISUALID, &type, &format, &items, &after, &data) ==
            Success &&
        data != nullptr) {
        if (format == 32 && items == 1) {
            XVisualInfo wanted{};
            wanted.visualid = *reinterpret_cast<unsigned long*>(data);
            wanted.screen = screen;
            int count = 0;
            if (XVisualInfo* found = XGetVisualInfo(d, VisualIDMask | VisualScreenMask, &wanted, &count);
                found != nullptr) {
                if (count > 0 && found->depth == 32) {
                    visual = found->visual;
                    depth = found->depth;
                }
                XFree(found);
            }
        }
        XFree(data);
    }

    XSetWindowAttributes attributes{};
    unsigned long mask = CWEventMask;
    attributes.event_mask =
        ExposureMask | StructureNotifyMask | ButtonPressMask | EnterWindowMask | LeaveWindowMask;
    if (visual != nullptr) {
        colormap = XCreateColormap(d, root, visual, AllocNone);
        attributes.colormap = colormap;
        attributes.background_pixel = 0;  // clear
        attributes.border_pixel = 0;
        mask |= CWColormap | CWBackPixel | CWBorderPixel;
    } else {
        // The panel shows through where the picture is clear.
        attributes.background_pixmap = ParentRelative;
        mask |= CWBackPixmap;
    }
    window = XCreateWindow(d, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0, depth,
                           InputOutput, visual != nullptr ? visual : CopyFromParent, mask, &attributes);
    gc = XCreateGC(d, window, 0, nullptr);

    char name[] = "lumenkey";
    XClassHint hint{};
    hint.res_name = name;
    hint.res_class = name;
    XSetClassHint(d, window, &hint);
    XStoreName(d, window, name);
    // A host sizes its icons from these (trayer gives a window without them one pixel's width).
    XSizeHints sizeHints{};
    sizeHints.flags = PMinSize | PBaseSize;
    sizeHints.min_width = sizeHints.base_width = kFirstEdge;
    sizeHints.min_height = sizeHints.base_height = kFirstEdge;
    XSetWMNormalHints(d, window, &sizeHints);
    const long pid = static_cast<long>(getpid());
    XChangeProperty(d, window, wmPid, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid),
                    1);
    const long info[2] = {0, kXEmbedMapped};  // XEmbed version 0
    XChangeProperty(d, window, xembedInfo, xembedInfo, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(info), 2);
}

void XEmbedTrayIcon::Connection::destroyWindow() {
    Display* d = display.get();
    if (gc != nullptr) {
        XFreeGC(d, gc);
        gc = nullptr;
    }
    if (window != None) {
        XDestroyWindow(d, window);
        window = None;
    }
    if (colormap != None) {
        XFreeColormap(d, colormap);
        colormap = None;
    }
    docked = false;
    if (inside) {
        inside = false;
        ++hoverRound;
    }
}

void XEmbedTrayIcon::Connection::forgetHost() {
    if (host != None) {
        XSelectInput(display.get(), host, NoEventMask);
        host = None;
    }
    docked = false;
}

void XEmbedTrayIcon::Connection::letGo() {
    // Nothing more is read or drawn: the connection is kept only to be closed.
    watch.reset();
    docked = false;
    window = None;
    if (gc != nullptr) {
        XFreeGC(display.get(), gc);  // Xlib's own memory; nothing is sent on a broken connection
        gc = nullptr;
    }
    colormap = None;
    host = None;
    ++hoverRound;
}

void XEmbedTrayIcon::Connection::readQueuedLater() {
    // Writing may have read events off the socket into Xlib's queue, where the
    // watch never sees them: they are read on the next turn of the loop.
    mainQueue.post([this, living = life.token()] {
        if (living.alive() && watch) {
            onReadable();
        }
    });
}

void XEmbedTrayIcon::Connection::onReadable() {
    Display* d = display.get();
    const Lifetime::Token living = life.token();
    // Everything already read into Xlib's queue as well as what waits on the fd.
    while (!broken && XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (!handle(event)) {
            return;  // the icon is gone
        }
    }
    if (broken && living.alive()) {
        letGo();
    } else if (!broken) {
        XFlush(d);
    }
}

bool XEmbedTrayIcon::Connection::handle(const XEvent& event) {
    const Lifetime::Token living = life.token();
    switch (event.type) {
    case ClientMessage:
        if (event.xclient.message_type == manager && static_cast<Atom>(event.xclient.data.l[1]) == selection) {
            dock();  // a tray host (a new one, or the same one again) took the selection
        }
        break;
    case DestroyNotify:
        if (event.xdestroywindow.window == host) {
            host = None;
            destroyWindow();
            // Another host may already hold the selection; else wait for MANAGER.
            if (XGetSelectionOwner(display.get(), selection) != None) {
                dock();
            }
        } else if (event.xdestroywindow.window == window) {
            // Destroyed with a host that did not give it back.
            window = None;
            destroyWindow();
        }
        break;
    case ReparentNotify:
        if (event.xreparent.window == window) {
            docked = event.xreparent.parent != root;
        }
        break;
    case ConfigureNotify:
        if (event.xconfigure.window == window &&
            (event.xconfigure.width != width || event.xconfigure.height != height)) {
            width = event.xconfigure.width;
            height = event.xconfigure.height;
            redraw();
        }
        break;
    case Expose:
        if (event.xexpose.window == window && event.xexpose.count == 0) {
            redraw();
        }
        break;
    case ButtonPress:
        if (event.xbutton.window == window) {
            ++hoverRound;  // no tooltip over what the click opens
            const int x = event.xbutton.x_root;
            const int y = event.xbutton.y_root;
            // Copied: the handler may destroy the icon, and these with it.
            std::function<void(int, int)> handler;
            if (event.xbutton.button == kButtonActivate) {
                handler = handlers.activated;
            } else if (event.xbutton.button == kButtonContextMenu) {
                handler = handlers.contextMenu;
            }
            if (handler) {
                handler(x, y);
            }
        }
        break;
    case EnterNotify:
        if (event.xcrossing.window == window && !inside) {
            inside = true;
            const uint64_t round = ++hoverRound;
            const int x = event.xcrossing.x_root;
            const int y = event.xcrossing.y_root;
            mainQueue.postAfter(kHoverSeconds, [this, living, round, x, y] {
                if (living.alive() && round == hoverRound && inside && handlers.hovered) {
                    const auto hovered = handlers.hovered;
                    hovered(x, y);
                }
            });
        }
        break;
    case LeaveNotify:
        if (event.xcrossing.window == window && inside) {
            inside = false;
            ++hoverRound;
            if (handlers.left) {
                const auto left = handlers.left;
                left();
            }
        }
        break;
    default: break;
    }
    return living.alive();
}

void XEmbedTrayIcon::Connection::redraw() {
    if (!usable() || window == None || picture.empty()) {
        return;
    }
    const int edge = std::min(width, height);
    const std::vector<uint32_t> pixels = fitPremultiplied(picture, edge);
    if (pixels.empty()) {
        return;
    }
    const int x = (width - edge) / 2;
    const int y = (height - edge) / 2;
    XClearWindow(display.get(), window);
    if (visual != nullptr) {
        drawWithAlpha(pixels, edge, x, y);
    } else {
        drawWithMask(pixels, edge, x, y);
    }
    XFlush(display.get());
}

void XEmbedTrayIcon::Connection::drawWithAlpha(const std::vector<uint32_t>& pixels, int edge, int x, int y) {
    Display* d = display.get();
    std::vector<char> data(static_cast<size_t>(edge) * static_cast<size_t>(edge) * 4);
    ImageHandle image(XCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, 0, data.data(),
                                   static_cast<unsigned>(edge), static_cast<unsigned>(edge), 32, 0));
    if (!image) {
        return;
    }
    const auto alphaMask = ~(visual->red_mask | visual->green_mask | visual->blue_mask) & 0xffffffffUL;
    for (int row = 0; row < edge; ++row) {
        for (int column = 0; column < edge; ++column) {
            const uint32_t p = pixels[static_cast<size_t>(row) * edge + column];
            const unsigned long pixel = channelInto(p >> 24, alphaMask) | channelInto((p >> 16) & 0xff, visual->red_mask) |
                                        channelInto((p >> 8) & 0xff, visual->green_mask) |
                                        channelInto(p & 0xff, visual->blue_mask);
            XPutPixel(image.get(), column, row, pixel);
        }
    }
    XPutImage(d, window, gc, image.get(), 0, 0, x, y, static_cast<unsigned>(edge), static_cast<unsigned>(edge));
}

void XEmbedTrayIcon::Connection::drawWithMask(const std::vector<uint32_t>& pixels, int edge, int x, int y) {
    Display* d = display.get();
    Visual* shown = DefaultVisual(d, DefaultScreen(d));
    std::vector<char> data(static_cast<size_t>(edge) * static_cast<size_t>(edge) * 4);
    ImageHandle image(XCreateImage(d, shown, static_cast<unsigned>(depth), ZPixmap, 0, data.data(),
                                   static_cast<unsigned>(edge), static_cast<unsigned>(edge), 32, 0));
    // The picture's alpha as one bit a pixel: drawn where at least half covered.
    const int maskStride = (edge + 7) / 8;
    std::vector<char> maskBits(static_cast<size_t>(maskStride) * static_cast<size_t>(edge), 0);
    if (!image) {
        return;
    }
    for (int row = 0; row < edge; ++row) {
        for (int column = 0; column < edge; ++column) {
            const uint32_t p = pixels[static_cast<size_t>(row) * edge + column];
            const uint32_t alpha = p >> 24;
            if (alpha < 128) {
                continue;
            }
            // Back from premultiplied: the picture's own colour, opaque.
            const auto unpremultiplied = [alpha](uint32_t channel) { return std::min(255u, channel * 255 / alpha); };
            const unsigned long pixel = channelInto(unpremultiplied((p >> 16) & 0xff), shown->red_mask) |
                                        channelInto(unpremultiplied((p >> 8) & 0xff), shown->green_mask) |
                                        channelInto(unpremultiplied(p & 0xff), shown->blue_mask);
            XPutPixel(image.get(), column, row, pixel);
            maskBits[static_cast<size_t>(row) * maskStride + column / 8] |= static_cast<char>(1 << (column % 8));
        }
    }
    const Pixmap mask = XCreateBitmapFromData(d, window, maskBits.data(), static_cast<unsigned>(edge),
                                              static_cast<unsigned>(edge));
    XSetClipMask(d, gc, mask);
    XSetClipOrigin(d, gc, x, y);
    XPutImage(d, window, gc, image.get(), 0, 0, x, y, static_cast<unsigned>(edge), static_cast<unsigned>(edge));
    XSetClipMask(d, gc, None);
    XFreePixmap(d, mask);
}

XEmbedTrayIcon::XEmbedTrayIcon(MainQueue& mainQueue, linux_platform::XDisplay display, Handlers handlers)
    : connection_(std::make_unique<Connection>(mainQueue, std::move(display), std::move(handlers))) {
    connection_->start();
}

XEmbedTrayIcon::~XEmbedTrayIcon() = default;

bool XEmbedTrayIcon::docked() const { return connection_->usable() && connection_->docked; }

void XEmbedTrayIcon::setPicture(std::span<const TrayPixmap> picture) {
    connection_->picture = picture;
    if (connection_->usable() && connection_->window != None) {
        connection_->redraw();
        connection_->readQueuedLater();
    }
}

unsigned long XEmbedTrayIcon::window() const { return connection_->usable() ? connection_->window : 0; }

} // namespace lumenkey
