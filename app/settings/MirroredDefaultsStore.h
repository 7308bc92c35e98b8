#pragma once

#include "app/settings/MemoryDefaultsStore.h"

#include <functional>

namespace lumenkey {

// A copy of another process's settings (the program's, in the windows'
// helper): reads are the copy's; every write changes the copy at once and is
// handed on, as an object of the keys it changed and the number of the last
// write in it, for the other side to store. The other side's values replace
// the copy whole, except for keys written here that it has not acknowledged
// yet: a value the user just set never jumps back while its write is on its
// way. One thread.
class MirroredDefaultsStore final : public MemoryDefaultsStore {
public:
    using Send = std::function<void(const nlohmann::json& changed, uint64_t lastWrite)>;

    MirroredDefaultsStore(nlohmann::json values, Send send);

    // The other side stored every write up to number `lastWrite`.
    void acknowledged(uint64_t lastWrite);
    // The other side's values, whole. True when any value read here changed.
    bool takeTheirs(nlohmann::json values);

private:
    void didWrite() override;

    Send send_;
    uint64_t sent_ = 0;
    uint64_t acknowledged_ = 0;
};

} // namespace lumenkey
