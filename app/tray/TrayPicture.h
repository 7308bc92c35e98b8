#pragma once

#include "app/engine/EffectEngine.h"

#include <array>
#include <cstdint>
#include <span>

namespace lumenkey {

// One size of a tray picture: row-major pixels, 0xAARRGGBB in host order, not premultiplied.
struct TrayPixmap {
    int width = 0;
    int height = 0;
    const uint32_t* argb = nullptr;
};

// The sizes every tray picture comes in, ascending.
inline constexpr std::array<int, 6> kTrayPictureSizes{16, 22, 24, 32, 48, 64};

// Every size of the picture for the engine state, ascending (kTrayPictureSizes),
// the preview's marked. The same pixels as the Qt tray's trayStateIcon and
// previewIcon (app/gui/AppIcon.h), rendered once when the program is built
// (tools/render_tray_pictures.cpp), so that the tray needs no Qt to show them.
std::span<const TrayPixmap> trayPicture(EffectEngine::State state, bool preview);

} // namespace lumenkey
