#pragma once

#include "design/ColorScheme.h"

#include <QColor>
#include <QObject>

#include <optional>

namespace zelm {

// The web application's background colour, which the native surfaces
// around it paint: one built-in colour per interface and appearance, and in
// the desktop shell ("messaging") the frame colour the page reported, which
// wins over the built-in one. Main thread.
class WebAppBackground : public QObject {
    Q_OBJECT
public:
    explicit WebAppBackground(QObject *parent = nullptr) : QObject(parent) {}

    static WebAppBackground &shared();

    static QColor classic(ColorScheme scheme);
    static QColor messaging(ColorScheme scheme);
    // The built-in colour of the interface, whatever the page reported.
    static QColor builtIn(bool isMessaging, ColorScheme scheme);

    // `isMessaging`: the desktop interface state, read by the caller.
    QColor color(bool isMessaging, ColorScheme scheme) const;

    std::optional<QColor> resolvedFrameColor() const { return m_frameColor; }
    // The page's frame colour (sRGB, opaque); an equal colour changes nothing.
    void synchronizeFrameColor(const QColor &color);

Q_SIGNALS:
    void resolvedFrameColorChanged();

private:
    std::optional<QColor> m_frameColor;
};

} // namespace zelm
