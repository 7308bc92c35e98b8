#pragma once

#include "app/shell/AppFront.h"
#include "platform/Log.h"

#include <string>

namespace lumenkey {

// Loads the GUI module (Qt Widgets and everything drawn) into the process: from
// beside the program (a build tree), or from the library folder it was installed
// with. Never from a path taken from the environment.
class GuiModule {
public:
    // Null entry when the module cannot be loaded; `problem` says why.
    struct Loaded {
        const GuiEntry* entry = nullptr;
        std::string problem;
    };
    static Loaded load();
    // Without loading anything: "" when a module file can be read where load()
    // looks, else why not.
    static std::string missing();
};

} // namespace lumenkey
