#include "app/shell/GuiModule.h"

#include "app/shell/PrivateFiles.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace lumenkey {

namespace {

constexpr const char* kModuleFile = "lumenkey-gui.so";

std::vector<std::filesystem::path> candidates() { return privateFileCandidates(kModuleFile); }

} // namespace

std::string GuiModule::missing() {
    std::string problem;
    (void)findPrivateFile(kModuleFile, R_OK, problem);
    return problem;
}

GuiModule::Loaded GuiModule::load() {
    Loaded loaded;
    for (const auto& path : candidates()) {
        std::error_code error;
        // The error_code overload returns false instead of throwing when the path cannot be
        // examined.
        if (!std::filesystem::is_regular_file(path, error)) {
            continue;
        }
        // Never unloaded: Qt's GUI objects live until the process ends.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (handle == nullptr) {
            // Reading dlerror also clears it, so it is called once and the result kept.
            const char* why = dlerror();
            loaded.problem = path.string() + ": " + (why != nullptr ? why : "cannot be loaded");
            continue;
        }
        auto function = reinterpret_cast<LumenkeyGuiEntryFunction>(dlsym(handle, "lumenkey_gui_entry"));
        const GuiEntry* entry = function != nullptr ? function() : nullptr;
        // The version is compared before anything else in the entry is used.
        if (entry == nullptr || entry->interfaceVersion != kGuiInterfaceVersion) {
            loaded.problem = path.string() + ": not a GUI module of this program's version";
            continue;
        }
        loaded.entry = entry;
        // An earlier candidate may have failed and left its message behind.
        loaded.problem.clear();
        return loaded;
    }
    // A candidate that exists but failed keeps its own message; after two failures the later one
    // stands.
    if (loaded.problem.empty()) {
        loaded.problem = std::string(kModuleFile) + " not found beside the program or in its library folder";
    }
    return loaded;
}

} // namespace lumenkey
