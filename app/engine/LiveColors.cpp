#include "app/engine/LiveColors.h"

#include <algorithm>
#include <cmath>

namespace lumenkey {

bool LiveColors::set(const std::string& caller, const std::vector<Cell>& cells, double holdSeconds, double now) {
    const std::lock_guard lock(mutex_);
    dropExpired(now);
    if (cells.empty()) {
        layers_.erase(caller);
        rebuild();
        return true;
    }
    if (!layers_.contains(caller) && layers_.size() >= limits_.callers) {
        return false;
    }
    Layer layer;
    for (const Cell& cell : cells) {
        layer.colors.set(cell.row, cell.column, cell.color);
    }
    layer.sequence = ++sequence_;
    // NaN is no hold: the comparison fails.
    if (holdSeconds > 0 && std::isfinite(holdSeconds)) {
        layer.expiresAt = now + holdSeconds;
    }
    layers_[caller] = std::move(layer);
    rebuild();
    return true;
}

bool LiveColors::remove(const std::string& caller) {
    const std::lock_guard lock(mutex_);
    if (layers_.erase(caller) == 0) {
        return false;
    }
    rebuild();
    return true;
}

std::shared_ptr<const KeyColorLayer> LiveColors::layerAt(double now) {
    const std::lock_guard lock(mutex_);
    if (now >= nextExpiry_ && dropExpired(now)) {
        rebuild();
    }
    return merged_;
}

size_t LiveColors::callerCount() const {
    const std::lock_guard lock(mutex_);
    return layers_.size();
}

bool LiveColors::dropExpired(double now) {
    return std::erase_if(layers_, [now](const auto& entry) { return now >= entry.second.expiresAt; }) > 0;
}

void LiveColors::rebuild() {
    nextExpiry_ = std::numeric_limits<double>::infinity();
    if (layers_.empty()) {
        merged_.reset();
        return;
    }
    std::vector<const Layer*> order;
    order.reserve(layers_.size());
    for (const auto& [caller, layer] : layers_) {
        order.push_back(&layer);
        nextExpiry_ = std::min(nextExpiry_, layer.expiresAt);
    }
    std::sort(order.begin(), order.end(), [](const Layer* a, const Layer* b) { return a->sequence < b->sequence; });
    auto merged = std::make_shared<KeyColorLayer>();
    for (const Layer* layer : order) {
        layer->colors.drawOver(*merged);
    }
    merged_ = std::move(merged);
}

} // namespace lumenkey
