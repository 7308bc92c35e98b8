/*
 * Drains an inotify descriptor, splitting each read into its variable-length events.
 */
#include "platform/linux/InotifyEvents.h"

#include <unistd.h>

#include <cstring>

namespace lumenkey::linux_platform {

void readInotifyEvents(int fd, const std::function<void(const inotify_event& event, std::string_view name)>& each) {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // On a non-blocking descriptor an empty queue gives -1, which ends the loop.
        if (n <= 0) {
            return;
        }
        for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            const ssize_t size = static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (offset + size > n) {
                break;
            }
            // The kernel pads names with NUL bytes and len counts the padding, so strnlen finds
            // the real length.
            each(*event, std::string_view(event->name, event->len > 0 ? strnlen(event->name, event->len) : 0));
            offset += size;
        }
    }
}

} // namespace lumenkey::linux_platform
