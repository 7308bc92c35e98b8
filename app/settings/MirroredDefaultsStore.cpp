#include "app/settings/MirroredDefaultsStore.h"

#include <algorithm>

namespace lumenkey {

MirroredDefaultsStore::MirroredDefaultsStore(nlohmann::json values, Send send)
    : MemoryDefaultsStore(std::move(values)), send_(std::move(send)) {}

void MirroredDefaultsStore::acknowledged(uint64_t lastWrite) { acknowledged_ = std::max(acknowledged_, lastWrite); }

bool MirroredDefaultsStore::takeTheirs(nlohmann::json values) { return replaceKeeping(std::move(values), acknowledged_); }

void MirroredDefaultsStore::didWrite() {
    uint64_t version = 0;
    std::vector<std::string> keys;
    const nlohmann::json all = snapshotChangedSince(sent_, &version, &keys);
    if (version == sent_) {
        return;
    }
    nlohmann::json changed = nlohmann::json::object();
    for (const std::string& key : keys) {
        if (const auto it = all.find(key); it != all.end()) {
            changed[key] = *it;
        }
    }
    sent_ = version;
    if (send_ && !changed.empty()) {
        send_(changed, version);
    }
}

} // namespace lumenkey
