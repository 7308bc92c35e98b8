#include "platform/linux/XEmbedTray.h"

#include <X11/Xlib.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>  // xcb_poll_for_reply

#include <algorithm>
#include <cstdlib>

#include <string>

namespace lumenkey::linux_platform {

namespace {

Atom traySelection(Display* display) {
    // Screen 0 gives _NET_SYSTEM_TRAY_S0.
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    return XInternAtom(display, name.c_str(), False);
}

} // namespace

bool xembedTrayManagerPresent(_XDisplay* display) {
    return display != nullptr && XGetSelectionOwner(display, traySelection(display)) != None;
}

XEmbedTrayWatch::XEmbedTrayWatch(MainQueue& mainQueue, XcbConnection connection, std::function<void()> onManager)
    : mainQueue_(mainQueue), connection_(std::move(connection)), onManager_(std::move(onManager)) {
    xcb_connection_t* c = connection_.get();
    if (c == nullptr || xcb_connection_has_error(c) != 0) {
        return;
    }
    const int screenNumber = screenOfDisplay();
    const xcb_screen_t* screen = nullptr;
    int index = 0;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem > 0; xcb_screen_next(&it), ++index) {
        if (screen == nullptr || index == screenNumber) {
            screen = it.data;
        }
    }
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(std::max(0, screenNumber));
    selectionQuery_ = xcb_intern_atom(c, 0, static_cast<uint16_t>(selection.size()), selection.c_str()).sequence;
    managerQuery_ = xcb_intern_atom(c, 0, 7, "MANAGER").sequence;
    if (screen != nullptr) {
        // The announcement goes to the root window with StructureNotifyMask.
        const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &events);
    }
    xcb_flush(c);
    watch_ = mainQueue_.watchReadable(xcb_get_file_descriptor(c), [this] { onReadable(); });
    mainQueue_.post(life_.guard([this] { onManager_(); }));
}

XEmbedTrayWatch::~XEmbedTrayWatch() {
    life_.end();
    watch_.reset();
}

void XEmbedTrayWatch::onReadable() {
    xcb_connection_t* c = connection_.get();
    const auto take = [c](std::optional<unsigned int>& query, uint32_t& atom) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (query && xcb_poll_for_reply(c, *query, &reply, &error) != 0) {
            query.reset();
            if (reply != nullptr) {
                atom = static_cast<xcb_intern_atom_reply_t*>(reply)->atom;
            }
            std::free(reply);
            std::free(error);
        }
    };
    bool announced = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        take(selectionQuery_, selection_);
        take(managerQuery_, manager_);
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            announced = announced || (manager_ != 0 && message->type == manager_ && message->format == 32 &&
                                      message->data.data32[1] == selection_);
        }
        std::free(event);  // errors too: this connection's own, about nothing that matters
    }
    take(selectionQuery_, selection_);
    take(managerQuery_, manager_);
    sendOwnerQuestions();
    const Lifetime::Token alive = life_.token();
    takeOwnerAnswers();
    if (!alive.alive()) {
        return;  // an answer ended this watch
    }
    if (xcb_connection_has_error(c) != 0) {
        // The server is gone: nothing more to hear (not from inside the watch's own call).
        mainQueue_.post(life_.guard([this] { watch_.reset(); }));
        return;
    }
    if (announced) {
        onManager_();
    }
}

std::unique_ptr<Cancellable> XEmbedTrayWatch::askOwner(std::function<void(bool owned)> answer) {
    const uint64_t id = nextQuestion_++;
    ownerQuestions_.push_back(OwnerQuestion{id, std::nullopt, std::move(answer)});
    sendOwnerQuestions();
    return std::make_unique<CancelBy>(life_.guard([this, id] {
        std::erase_if(ownerQuestions_, [id](const OwnerQuestion& question) { return question.id == id; });
    }));
}

void XEmbedTrayWatch::sendOwnerQuestions() {
    xcb_connection_t* c = connection_.get();
    if (c == nullptr || selection_ == 0 || xcb_connection_has_error(c) != 0) {
        return;  // asked once the atom is known; never, on a broken connection
    }
    bool sent = false;
    for (OwnerQuestion& question : ownerQuestions_) {
        if (!question.query) {
            question.query = xcb_get_selection_owner(c, selection_).sequence;
            sent = true;
        }
    }
    if (sent) {
        xcb_flush(c);
    }
}

void XEmbedTrayWatch::takeOwnerAnswers() {
    xcb_connection_t* c = connection_.get();
    // Answers taken first, handed on after: an answer may cancel another
    // question, or end this watch.
    std::vector<std::pair<std::function<void(bool)>, bool>> answers;
    for (auto question = ownerQuestions_.begin(); question != ownerQuestions_.end();) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (!question->query || xcb_poll_for_reply(c, *question->query, &reply, &error) == 0) {
            ++question;
            continue;
        }
        const bool owned =
            reply != nullptr && static_cast<xcb_get_selection_owner_reply_t*>(reply)->owner != XCB_WINDOW_NONE;
        std::free(reply);
        std::free(error);
        answers.emplace_back(std::move(question->answer), owned);
        question = ownerQuestions_.erase(question);
    }
    if (!answers.empty()) {
        // Looking for the answers may have read events off the socket, where
        // the watch no longer sees them.
        mainQueue_.post(life_.guard([this] { onReadable(); }));
    }
    const Lifetime::Token stillHere = life_.token();
    for (auto& [answer, owned] : answers) {
        if (!stillHere.alive()) {
            return;
        }
        answer(owned);
    }
}

} // namespace lumenkey::linux_platform
