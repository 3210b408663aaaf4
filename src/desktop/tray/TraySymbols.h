#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace zelm {

// The images of the symbol names the status menu uses, from the design
// system's icon catalog, tinted for the current palette.
class TraySymbols {
public:
    TraySymbols() = delete;

    // A null icon for a name the menu does not use. For a button: under the
    // pointer it keeps the text colour.
    static QIcon icon(const QString &symbol);
    // The same for a menu row: the row under the pointer sits on the
    // highlight, and its icon takes the highlighted text colour.
    static QIcon menuIcon(const QString &symbol);
    // The symbol in one colour whatever the palette (a content tint).
    static QIcon tintedIcon(const QString &symbol, const QColor &color);
    // Whether the catalog has an image for the name.
    static bool isKnown(const QString &symbol);
};

} // namespace zelm
