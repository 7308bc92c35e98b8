#include "app/shell/PrivateFiles.h"

#include "platform/Executable.h"

#include <unistd.h>

#include <system_error>

namespace lumenkey {

std::vector<std::filesystem::path> privateFileCandidates(std::string_view file) {
    std::vector<std::filesystem::path> paths;
    const auto exe = currentExecutable();
    if (!exe.empty()) {
        const auto bin = exe.parent_path();
        paths.push_back(bin / file);
        paths.push_back((bin / LUMENKEY_PRIVATE_FROM_BIN / file).lexically_normal());
    }
    return paths;
}

std::filesystem::path findPrivateFile(std::string_view file, int accessMode, std::string& problem) {
    problem.clear();
    for (const auto& path : privateFileCandidates(file)) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) {
            continue;
        }
        if (access(path.c_str(), accessMode) == 0) {
            problem.clear();
            return path;
        }
        problem = path.string() + (accessMode == X_OK ? " cannot be run" : " cannot be read") + " by this user";
    }
    if (problem.empty()) {
        problem = std::string(file) + " not found beside the program or in its library folder";
    }
    return {};
}

} // namespace lumenkey
