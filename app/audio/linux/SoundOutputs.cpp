#include "app/audio/linux/SoundOutputs.h"

#include <pipewire/pipewire.h>

#include <cstring>

namespace lumenkey {

void SoundOutputs::announced(uint32_t id, const char* type, const spa_dict* props) {
    if (type == nullptr || props == nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) {
        return;
    }
    const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
    if (mediaClass != nullptr && std::strcmp(mediaClass, "Audio/Sink") == 0) {
        sinks_.insert(id);
    }
}

} // namespace lumenkey
