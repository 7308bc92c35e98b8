#include "app/bus/LockTable.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace lumenkey {

std::optional<pid_t> flockHolder(int fd) {
    struct stat st {};
    std::ifstream locks("/proc/locks");
    if (::fstat(fd, &st) != 0 || !locks) {
        return std::nullopt;
    }
    // Lines such as "1: FLOCK  ADVISORY  WRITE 4242 00:1a:123 0 EOF"; a waiter's
    // line has "->" after the number and holds nothing.
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::string line;
    while (std::getline(locks, line)) {
        char kind[16] = {};
        char mode[16] = {};
        char access[16] = {};
        int lockPid = 0;
        char where[64] = {};
        const char* rest = std::strchr(line.c_str(), ':');
        if (rest == nullptr ||
            std::sscanf(rest + 1, " %15s %15s %15s %d %63s", kind, mode, access, &lockPid, where) != 5) {
            continue;
        }
        if (std::strcmp(kind, "FLOCK") == 0 && std::strcmp(where, file) == 0 && lockPid > 0) {
            return lockPid;
        }
    }
    return 0;
}

} // namespace lumenkey
