// The pictures the GUI draws for the tray's states and the preview (offscreen Qt).
#include "AppTestSupport.h"

#include "app/gui/AppIcon.h"
#include "app/gui/Contrast.h"

#include <QIcon>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <vector>

namespace lumenkey {
namespace {

// The share of the icon's pixels that stand out from a panel of `panel` colour
// by at least 3:1 (the least for graphics), with the icon drawn at tray size.
double standOutShare(const QIcon& icon, const QColor& panel) {
    constexpr int kSize = 22;
    QImage image(kSize, kSize, QImage::Format_ARGB32);
    image.fill(panel);
    QPainter painter(&image);
    icon.paint(&painter, image.rect());
    painter.end();
    int standing = 0;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            standing += contrastRatio(image.pixelColor(x, y), panel) >= 3.0 ? 1 : 0;
        }
    }
    return standing / double(kSize * kSize);
}

// The preview beside the user's copy: its picture is not the user's copy's.
TEST(TrayPreview, ThePictureDiffers) {
    apptest::qtApp();
    const QIcon own = trayStateIcon(EffectEngine::State::running);
    const QIcon preview = previewIcon(own);
    const QImage a = own.pixmap(32).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage b = preview.pixmap(32).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(a.size(), b.size());
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            differing += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        }
    }
    EXPECT_GT(differing, 32 * 32 / 10) << "a mark big enough to see";
}

TEST(TrayStateIcon, EachStateHasItsOwnPictureReadableOnDarkAndLightPanels) {
    apptest::qtApp();
    const EffectEngine::State states[] = {EffectEngine::State::running, EffectEngine::State::waitingForDevice,
                                          EffectEngine::State::stopped};
    std::vector<QImage> pictures;
    for (EffectEngine::State state : states) {
        const QIcon icon = trayStateIcon(state);
        ASSERT_FALSE(icon.isNull()) << qPrintable(trayStateIconResource(state));
        // Breeze dark and light panels, and the plain black and white ones.
        for (const QColor panel : {QColor(0x31, 0x36, 0x3b), QColor(0xef, 0xf0, 0xf1), QColor(Qt::black),
                                   QColor(Qt::white)}) {
            // On a dark panel the light rim and the legend carry the shape, on a
            // light one the dark cap: either way a good part of the picture.
            EXPECT_GE(standOutShare(icon, panel), 0.3)
                << qPrintable(trayStateIconResource(state)) << " on " << qPrintable(panel.name());
        }
        pictures.push_back(icon.pixmap(22, 22).toImage());
    }
    for (size_t a = 0; a < pictures.size(); ++a) {
        for (size_t b = a + 1; b < pictures.size(); ++b) {
            EXPECT_NE(pictures[a], pictures[b]) << a << " and " << b << " look the same";
        }
    }
}

} // namespace
} // namespace lumenkey
