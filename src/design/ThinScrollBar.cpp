/*
 * Builds the scroll bar's style sheet text around one handle colour.
 */
#include "design/ThinScrollBar.h"

namespace zelm {

QString thinScrollBarStyleSheet(const QColor &handle)
{
    // HexArgb writes the colour as #AARRGGBB, so a translucent handle keeps its alpha, which the
    // default name() would drop.
    return QStringLiteral("QScrollArea{background:transparent;border:none}"
                          "QScrollBar:vertical{background:transparent;width:8px;margin:4px 2px}"
                          "QScrollBar::handle:vertical{background:%1;border-radius:2px;min-height:24px}"
                          "QScrollBar::add-line,QScrollBar::sub-line{height:0}"
                          "QScrollBar::add-page,QScrollBar::sub-page{background:transparent}")
        .arg(handle.name(QColor::HexArgb));
}

} // namespace zelm
