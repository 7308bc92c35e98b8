#include "platform/Thread.h"

#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lumenkey {

void setCurrentThreadName(std::string_view name) {
    std::string shortName(name.substr(0, 15));
    pthread_setname_np(pthread_self(), shortName.c_str());
}

void raiseCurrentThreadPriority() {
    // A negative nice value needs CAP_SYS_NICE or an rlimit; without them this fails
    // and the thread keeps running at the normal priority.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    (void)setpriority(PRIO_PROCESS, tid, -5);
}

} // namespace lumenkey
