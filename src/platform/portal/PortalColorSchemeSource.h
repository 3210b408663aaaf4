#pragma once

#include "platform/portal/ColorSchemeSource.h"

#include <QDBusConnection>
#include <QObject>

namespace zelm {

// Reads org.freedesktop.appearance color-scheme from the desktop portal
// (asynchronously; Qt 6.4 has no colour-scheme API) and follows its
// SettingChanged signal.
class PortalColorSchemeSource final : public QObject, public ColorSchemeSource {
    Q_OBJECT
public:
    explicit PortalColorSchemeSource(QDBusConnection connection = QDBusConnection::sessionBus(),
                                     QObject *parent = nullptr);
    ~PortalColorSchemeSource() override;

    void start(Callback onReading) override;

    // The portal's value (a uint32, possibly wrapped in variants) to a preference.
    static std::optional<Preference> preferenceFromValue(const QVariant &value);

private:
    QDBusConnection m_connection;
    Callback m_callback;
};

} // namespace zelm
