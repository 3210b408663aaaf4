#pragma once

#include <QByteArray>
#include <QIcon>
#include <QImage>

#include <array>

namespace zelm {

// The application's icon: the logo in white on a dark continuous-corner
// tile, drawn at the size it is shown (never scaled from a smaller image).
// The same drawing becomes the installed hicolor icons and the window icon.
class AppIconArt {
public:
    // The sizes the hicolor theme gets as PNG, beside the scalable SVG.
    static constexpr std::array<int, 9> pngSizes{16, 22, 24, 32, 48, 64, 128, 256, 512};

    static QImage image(int side);
    // A standalone SVG document of the same drawing (viewBox 0 0 512 512).
    static QByteArray svg();
    // The window icon when none is installed: pngSizes up to 256 px.
    static QIcon icon();
};

} // namespace zelm
