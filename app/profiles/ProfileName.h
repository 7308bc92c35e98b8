#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumenkey {

// What a profile may be called: 1 to 64 characters of UTF-8 text, no "/", not
// starting with "." (so that a profile's file is always NAME.json in the
// profiles folder, and never hidden or another folder's), and no control
// characters (it is shown in menus and logged). nullopt when `name` is fine,
// else why it is not.
std::optional<std::string> profileNameProblem(std::string_view name);

inline constexpr std::string_view kProfileFileSuffix = ".json";

} // namespace lumenkey
