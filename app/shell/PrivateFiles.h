#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumenkey {

// Where the program looks for a file of its own that is not on PATH (the
// windows' helper), in order: beside the program (a build
// tree), then in the library folder it was installed with, found relative to
// bin/ whatever the prefix. Never a path taken from the environment.
std::vector<std::filesystem::path> privateFileCandidates(std::string_view file);

// The first candidate that is a regular file this user may use as
// `accessMode` asks (R_OK, X_OK); else empty, with `problem` saying why.
std::filesystem::path findPrivateFile(std::string_view file, int accessMode, std::string& problem);

} // namespace lumenkey
