#pragma once

#include "app/tray/TrayPicture.h"

#include <cstdint>
#include <span>
#include <vector>

namespace lumenkey {

// The picture at `edge` × `edge` pixels, premultiplied 0xAARRGGBB, row-major:
// from the smallest of its sizes at least `edge` wide (else the largest),
// scaled by averaging the pixels each one covers. Empty for an empty picture
// or an edge below 1.
std::vector<uint32_t> fitPremultiplied(std::span<const TrayPixmap> picture, int edge);

} // namespace lumenkey
