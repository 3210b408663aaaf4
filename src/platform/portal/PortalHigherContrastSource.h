#pragma once

#include "platform/portal/HigherContrastSource.h"

#include <QDBusConnection>
#include <QObject>

namespace zelm {

// Reads the desktop's contrast settings from the desktop portal's settings
// (asynchronously) and follows their SettingChanged signal: higher contrast
// when org.freedesktop.appearance contrast is 1, or when
// org.gnome.desktop.a11y.interface high-contrast is true. A setting the
// portal does not have says nothing; with neither, contrast is normal.
class PortalHigherContrastSource final : public QObject, public HigherContrastSource {
    Q_OBJECT
public:
    explicit PortalHigherContrastSource(QDBusConnection connection = QDBusConnection::sessionBus(),
                                        QObject *parent = nullptr);
    ~PortalHigherContrastSource() override;

    void start(Callback onReading) override;

private:
    QDBusConnection m_connection;
};

} // namespace zelm
