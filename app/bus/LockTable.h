#pragma once

#include <optional>
#include <sys/types.h>

namespace lumenkey {

// Who holds an flock on the file open as `fd`, as the kernel's lock table
// (/proc/locks) says: the holder's pid, 0 when no one holds one; nullopt when
// the table cannot be read.
std::optional<pid_t> flockHolder(int fd);

} // namespace lumenkey
