/*
 * Turns symbol names into icons from the application's own set. Each lookup goes through one
 * table; icon() and menuIcon() share a cache that lasts until the application palette changes,
 * while tintedIcon() renders anew on each call in the caller's colour. A name not in the table
 * yields a null icon, and isKnown() lets a caller find that out beforehand.
 */
#include "desktop/tray/TraySymbols.h"

#include "design/icons/ZelmIconImage.h"
#include "design/icons/ZelmIconName.h"

#include <QGuiApplication>
#include <QHash>

#include <optional>

namespace zelm {

namespace {

struct SymbolImage {
    const char *symbol;
    ZelmIconName name;
};

// Several symbols may share one image: mic.slash and mic.slash.fill both give mic-off-01. The
// table is searched from the top, so the first match wins.
const SymbolImage symbolImages[] = {
    {"house", "home-01"},
    {"bell.badge", "bell"},
    {"magnifyingglass", "search-01"},
    {"plus", "plus"},
    {"square.and.pencil", "pencil-edit-02"},
    {"checkmark.square", "checkmark-square-01"},
    {"doc", "doc-01"},
    {"mic", "mic-01"},
    {"mic.slash", "mic-off-01"},
    {"mic.slash.fill", "mic-off-01"},
    {"viewfinder", "scan"},
    {"crop", "crop"},
    {"camera", "camera-01"},
    {"gearshape", "settings-01"},
    {"rectangle.portrait.and.arrow.right", "logout-01"},
    {"power", "power"},
    {"waveform", "audio-wave-01"},
    {"phone.down", "call-end-01"},
    {"phone.down.fill", "call-end-01"},
    {"checkmark", "tick-02"},
    {"pause", "pause"},
    {"play", "play"},
    {"text.alignleft", "text-align-left"},
    {"trash", "trash"},
};

std::optional<ZelmIconName> imageName(const QString &symbol)
{
    for (const SymbolImage &entry : symbolImages) {
        if (symbol == QLatin1String(entry.symbol))
            return entry.name;
    }
    return std::nullopt;
}

} // namespace

bool TraySymbols::isKnown(const QString &symbol)
{
    return imageName(symbol).has_value();
}

namespace {

// Rendering the paths on every rebuild would cost more than the menu.
QIcon cachedIcon(const QString &symbol, bool forMenu)
{
    const auto name = imageName(symbol);
    if (!name)
        return {};
    static QHash<QString, QIcon> cache;
    static qint64 paletteKey = -1;
    const QPalette palette = QGuiApplication::palette();
    // Cached icons were made with the palette of their time, so a new palette key drops them all;
    // otherwise a theme switch would keep returning icons made for the old colours.
    if (palette.cacheKey() != paletteKey) {
        cache.clear();
        paletteKey = palette.cacheKey();
    }
    // The prefix keeps the two renderings of a symbol apart: mic is stored as menu:mic and as
    // button:mic.
    const QString key = (forMenu ? QStringLiteral("menu:") : QStringLiteral("button:")) + symbol;
    auto found = cache.constFind(key);
    if (found != cache.constEnd())
        return *found;
    QIcon made = forMenu ? ZelmIconImage::menuTemplateIcon(*name, 16, palette)
                         : ZelmIconImage::templateIcon(*name, 16, palette);
    cache.insert(key, made);
    return made;
}

} // namespace

QIcon TraySymbols::icon(const QString &symbol)
{
    return cachedIcon(symbol, false);
}

QIcon TraySymbols::menuIcon(const QString &symbol)
{
    return cachedIcon(symbol, true);
}

QIcon TraySymbols::tintedIcon(const QString &symbol, const QColor &color)
{
    const auto name = imageName(symbol);
    if (!name)
        return {};
    const QImage mask = ZelmIconImage::menuImage(*name, 16);
    if (mask.isNull())
        return {};
    return QIcon(QPixmap::fromImage(ZelmIconImage::tinted(mask, color)));
}

} // namespace zelm
