#pragma once

#include <filesystem>

namespace lumenkey {

// The file this process was started from (/proc/self/exe), as an absolute path;
// empty when the kernel does not say. Installed files are found relative to it.
std::filesystem::path currentExecutable();

} // namespace lumenkey
