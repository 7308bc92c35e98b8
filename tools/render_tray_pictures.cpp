// Renders the tray pictures into C++ arrays at build time:
//
//   render_tray_pictures <output.cpp>
//
// Draws every state's picture, plain and the preview's, through the Qt tray's
// own code (app/gui/AppIcon.cpp with its resources) at each of
// kTrayPictureSizes, and writes them as constant arrays that app/tray compiles,
// so that the tray shows the same pixels without loading Qt. Draws into memory
// (Qt's offscreen platform): no display is needed.
#include "app/gui/AppIcon.h"
#include "app/tray/TrayPicture.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

using lumenkey::EffectEngine;

struct Picture {
    EffectEngine::State state;
    bool preview;
    const char* name;  // the table's name in lumenkey::tray_pictures (app/tray/TrayPicture.cpp)
};

constexpr Picture kPictures[] = {
    {EffectEngine::State::stopped, false, "kStopped"},
    {EffectEngine::State::stopped, true, "kStoppedPreview"},
    {EffectEngine::State::running, false, "kRunning"},
    {EffectEngine::State::running, true, "kRunningPreview"},
    {EffectEngine::State::waitingForDevice, false, "kWaiting"},
    {EffectEngine::State::waitingForDevice, true, "kWaitingPreview"},
};

// One size of a picture as 0xAARRGGBB, not premultiplied; nothing when Qt drew
// no pixmap of that size.
std::optional<QImage> render(const Picture& picture, int size) {
    const QIcon plain = lumenkey::trayStateIcon(picture.state);
    const QIcon icon = picture.preview ? lumenkey::previewIcon(plain) : plain;
    QImage image = icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
    if (image.width() != size || image.height() != size) {
        return std::nullopt;
    }
    return image;
}

void writePixels(std::ostream& out, const QImage& image) {
    int column = 0;
    char number[16];
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Most of a picture is clear: a bare 0 keeps the file small.
            if (row[x] == 0) {
                out << "0,";
            } else {
                std::snprintf(number, sizeof number, "0x%08x,", static_cast<unsigned>(row[x]));
                out << number;
            }
            if (++column == 12) {
                out << '\n';
                column = 0;
            }
        }
    }
    if (column != 0) {
        out << '\n';
    }
}

// Writes the generated file's text; false with `error` said when a pixmap is missing.
bool writeSource(std::ostream& out, std::string& error) {
    out << "// Written by tools/render_tray_pictures.cpp at build time from the tray's SVG artwork.\n"
           "#include \"app/tray/TrayPicture.h\"\n\n"
           "namespace lumenkey::tray_pictures {\n\n";
    for (const Picture& picture : kPictures) {
        out << "namespace {\n";
        for (int size : lumenkey::kTrayPictureSizes) {
            const std::optional<QImage> image = render(picture, size);
            if (!image) {
                error = std::string("no ") + std::to_string(size) + " px pixmap for " + picture.name;
                return false;
            }
            out << "const uint32_t " << picture.name << size << "[" << size * size << "] = {\n";
            writePixels(out, *image);
            out << "};\n";
        }
        out << "} // namespace\n";
        out << "extern const TrayPixmap " << picture.name << "[kTrayPictureSizes.size()];\n";
        out << "const TrayPixmap " << picture.name << "[kTrayPictureSizes.size()] = {\n";
        for (int size : lumenkey::kTrayPictureSizes) {
            out << "    {" << size << ", " << size << ", " << picture.name << size << "},\n";
        }
        out << "};\n\n";
    }
    out << "} // namespace lumenkey::tray_pictures\n";
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.cpp>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path output = argv[1];
    // Drawn in memory at one device pixel per pixel, whatever the build's
    // environment says about displays and scaling.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);

    // Written beside the output and renamed over it, so that a failed run
    // leaves no half-written file for the build to compile.
    std::filesystem::path partial = output;
    partial += ".partial";
    std::string error;
    {
        std::ofstream out(partial, std::ios::trunc);
        if (!out) {
            error = "cannot write " + partial.string();
        } else if (!writeSource(out, error) && error.empty()) {
            error = "cannot write " + partial.string();
        }
    }
    std::error_code code;
    if (error.empty()) {
        std::filesystem::rename(partial, output, code);
        if (code) {
            error = "cannot rename " + partial.string() + " to " + output.string() + ": " + code.message();
        }
    }
    if (!error.empty()) {
        std::filesystem::remove(partial, code);
        std::fprintf(stderr, "render_tray_pictures: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
