#pragma once

#include "app/lighting/KeyColorLayer.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumenkey {

// The live colours other programs draw over the lighting: one layer per caller
// (a bus connection's unique name), none of it stored. A new call of a caller
// replaces its layer; where two callers colour one key, the later call wins. A
// layer goes when its caller clears it or leaves, and, when it was given a hold,
// once that many seconds passed without a new call.
//
// The merged layer is built when a layer changes or a hold runs out, not per
// frame: the render thread takes it with layerAt() each frame, the main thread
// changes it. Times are the engine's clock (seconds of uptime).
class LiveColors {
public:
    struct Limits {
        size_t callers = 16;
    };
    LiveColors() = default;
    explicit LiveColors(Limits limits) : limits_(limits) {}

    struct Cell {
        int row = 0;
        int column = 0;
        Rgb color;
    };
    // Replaces `caller`'s layer with `cells` (an empty list leaves none).
    // `holdSeconds` > 0: the layer goes that long after `now` unless called
    // again; anything else (0, negative, infinite): it stays until cleared.
    // False, changing nothing, when `caller` has no layer yet and `limits.callers`
    // others have one.
    bool set(const std::string& caller, const std::vector<Cell>& cells, double holdSeconds, double now);
    // Removes the caller's layer (it clears it, or it left the bus). Whether it had one.
    bool remove(const std::string& caller);

    // The merged layer at `now`, null when no caller draws: built again only
    // when a hold ran out since the last call. Any thread.
    std::shared_ptr<const KeyColorLayer> layerAt(double now);

    size_t callerCount() const;
    const Limits& limits() const { return limits_; }

private:
    struct Layer {
        KeyColorLayer colors;
        uint64_t sequence = 0;  // of the call that set it: the later wins
        double expiresAt = std::numeric_limits<double>::infinity();
    };
    // Drops the layers whose hold ran out at `now`. Whether any went.
    bool dropExpired(double now);
    void rebuild();  // merged_ and nextExpiry_ from layers_

    const Limits limits_;
    mutable std::mutex mutex_;
    std::map<std::string, Layer> layers_;
    uint64_t sequence_ = 0;
    std::shared_ptr<const KeyColorLayer> merged_;
    double nextExpiry_ = std::numeric_limits<double>::infinity();
};

} // namespace lumenkey
