#include "app/tray/TrayPicture.h"

namespace lumenkey {

// Written at build time by tools/render_tray_pictures (TrayPictureData.cpp in
// the build folder): one table of kTrayPictureSizes.size() pixmaps per picture.
namespace tray_pictures {
extern const TrayPixmap kStopped[kTrayPictureSizes.size()];
extern const TrayPixmap kStoppedPreview[kTrayPictureSizes.size()];
extern const TrayPixmap kRunning[kTrayPictureSizes.size()];
extern const TrayPixmap kRunningPreview[kTrayPictureSizes.size()];
extern const TrayPixmap kWaiting[kTrayPictureSizes.size()];
extern const TrayPixmap kWaitingPreview[kTrayPictureSizes.size()];
} // namespace tray_pictures

std::span<const TrayPixmap> trayPicture(EffectEngine::State state, bool preview) {
    using namespace tray_pictures;
    switch (state) {
    case EffectEngine::State::running: return preview ? kRunningPreview : kRunning;
    case EffectEngine::State::waitingForDevice: return preview ? kWaitingPreview : kWaiting;
    case EffectEngine::State::stopped: break;
    }
    return preview ? kStoppedPreview : kStopped;
}

} // namespace lumenkey
