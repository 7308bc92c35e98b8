#include "platform/Executable.h"

#include <system_error>

namespace lumenkey {

std::filesystem::path currentExecutable() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

} // namespace lumenkey
