#pragma once

#include <sys/inotify.h>

#include <functional>
#include <string_view>

namespace lumenkey::linux_platform {

// Reads every event queued on the inotify descriptor `fd` (opened non-blocking)
// and hands each to `each` with the name it carries ("" for the watched folder
// itself). A truncated event at the end of a read is dropped.
void readInotifyEvents(int fd, const std::function<void(const inotify_event& event, std::string_view name)>& each);

} // namespace lumenkey::linux_platform
