#pragma once

#include <cstdint>
#include <set>

struct spa_dict;

namespace lumenkey {

// The outputs (sinks) a PipeWire server lists, followed through its registry's
// announcements: what the capture of an output's monitor can listen to.
class SoundOutputs {
public:
    // A registry's global `id` of `type` with `props` was announced / removed.
    void announced(uint32_t id, const char* type, const spa_dict* props);
    void removed(uint32_t id) { sinks_.erase(id); }
    void clear() { sinks_.clear(); }
    bool any() const { return !sinks_.empty(); }

private:
    std::set<uint32_t> sinks_;
};

} // namespace lumenkey
