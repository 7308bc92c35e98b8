#pragma once

// trayer, a real XEmbed system tray (a GTK panel), on an X display of the
// test's own: it takes the display's tray selection and docks the icons that
// ask. The constructor waits (with a deadline) until the selection is taken;
// problem() then says why not.

#include "tests/support/ProgramProcess.h"

#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>

namespace lumenkey::testing {

class XEmbedPanel {
public:
    // `folder`: where trayer's log goes.
    XEmbedPanel(const std::string& display, const std::filesystem::path& folder);
    XEmbedPanel(const XEmbedPanel&) = delete;
    XEmbedPanel& operator=(const XEmbedPanel&) = delete;

    // Empty once trayer holds the tray selection.
    const std::string& problem() const { return problem_; }

    // Whether a window of process `pid` sits inside trayer's panel (docked).
    bool holdsWindowOf(pid_t pid) const;

private:
    std::string display_;
    std::string problem_;
    std::unique_ptr<ProgramProcess> trayer_;
};

} // namespace lumenkey::testing
