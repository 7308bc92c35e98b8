// The tray pictures compiled in at build time: every state at every size,
// told apart from each other, the preview's marked in its corner only.
#include "app/tray/TrayPicture.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

using lumenkey::EffectEngine;
using lumenkey::kTrayPictureSizes;
using lumenkey::trayPicture;
using lumenkey::TrayPixmap;

struct PictureCase {
    const char* name;
    EffectEngine::State state;
    bool preview;
};

const PictureCase kPictureCases[] = {
    {"stopped", EffectEngine::State::stopped, false},
    {"stoppedPreview", EffectEngine::State::stopped, true},
    {"running", EffectEngine::State::running, false},
    {"runningPreview", EffectEngine::State::running, true},
    {"waiting", EffectEngine::State::waitingForDevice, false},
    {"waitingPreview", EffectEngine::State::waitingForDevice, true},
};

std::vector<uint32_t> pixelsOf(const TrayPixmap& pixmap) {
    return {pixmap.argb, pixmap.argb + static_cast<std::ptrdiff_t>(pixmap.width) * pixmap.height};
}

uint32_t alphaOf(uint32_t pixel) { return pixel >> 24; }

class TrayPictureTest : public ::testing::TestWithParam<PictureCase> {};

TEST_P(TrayPictureTest, HasEverySizeDrawnUnpremultiplied) {
    const auto picture = trayPicture(GetParam().state, GetParam().preview);
    ASSERT_EQ(picture.size(), kTrayPictureSizes.size());
    bool anyCovered = false;
    bool anyBrighterThanItsAlpha = false;
    for (size_t i = 0; i < picture.size(); ++i) {
        const TrayPixmap& pixmap = picture[i];
        SCOPED_TRACE(kTrayPictureSizes[i]);
        EXPECT_EQ(pixmap.width, kTrayPictureSizes[i]);
        EXPECT_EQ(pixmap.height, kTrayPictureSizes[i]);
        ASSERT_NE(pixmap.argb, nullptr);
        for (uint32_t pixel : pixelsOf(pixmap)) {
            anyCovered = anyCovered || alphaOf(pixel) == 0xff;
            // Premultiplied pixels never have a colour channel above their alpha.
            const uint32_t alpha = alphaOf(pixel);
            if (alpha > 0 && alpha < 0xff) {
                for (int shift : {16, 8, 0}) {
                    anyBrighterThanItsAlpha = anyBrighterThanItsAlpha || ((pixel >> shift) & 0xff) > alpha;
                }
            }
        }
    }
    EXPECT_TRUE(anyCovered) << "the picture is clear";
    EXPECT_TRUE(anyBrighterThanItsAlpha) << "the pixels look premultiplied";
}

TEST_P(TrayPictureTest, DiffersFromEveryOtherPictureAtEverySize) {
    const auto picture = trayPicture(GetParam().state, GetParam().preview);
    for (const PictureCase& other : kPictureCases) {
        if (other.state == GetParam().state && other.preview == GetParam().preview) {
            continue;
        }
        const auto otherPicture = trayPicture(other.state, other.preview);
        ASSERT_EQ(otherPicture.size(), picture.size());
        for (size_t i = 0; i < picture.size(); ++i) {
            EXPECT_NE(pixelsOf(picture[i]), pixelsOf(otherPicture[i]))
                << "same as " << other.name << " at " << kTrayPictureSizes[i];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachPicture, TrayPictureTest, ::testing::ValuesIn(kPictureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The preview's mark (a disc half the picture wide, with its outline) sits in
// the lower right corner: the picture's upper and left three eighths are the
// plain one's.
TEST(TrayPreviewPictureTest, IsThePlainPictureWithItsCornerMarked) {
    for (const PictureCase& plainCase : kPictureCases) {
        if (plainCase.preview) {
            continue;
        }
        SCOPED_TRACE(plainCase.name);
        const auto plain = trayPicture(plainCase.state, false);
        const auto preview = trayPicture(plainCase.state, true);
        for (size_t i = 0; i < plain.size(); ++i) {
            const int size = plain[i].width;
            SCOPED_TRACE(size);
            bool cornerDiffers = false;
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    const size_t at = static_cast<size_t>(y) * size + x;
                    const bool inCorner = x >= size * 3 / 8 && y >= size * 3 / 8;
                    if (!inCorner) {
                        ASSERT_EQ(preview[i].argb[at], plain[i].argb[at]) << "at " << x << "," << y;
                    } else if (preview[i].argb[at] != plain[i].argb[at]) {
                        cornerDiffers = true;
                    }
                }
            }
            EXPECT_TRUE(cornerDiffers);
        }
    }
}

} // namespace
