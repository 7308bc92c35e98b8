#pragma once

#include <string>

namespace lumenkey {

// printf-style formatting into a std::string.
std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace lumenkey
