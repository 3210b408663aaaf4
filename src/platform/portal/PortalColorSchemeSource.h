#pragma once

#include "platform/portal/ColorSchemeSource.h"

#include <QDBusConnection>
#include <QObject>

class OrgFreedesktopPortalSettingsInterface;
class QDBusMessage;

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

private Q_SLOTS:
    void onSettingChanged(const QDBusMessage &message);

private:

    QDBusConnection m_connection;
    OrgFreedesktopPortalSettingsInterface *m_portal = nullptr;
    Callback m_callback;
    // A change signal that arrives first wins over the older initial read.
    bool m_haveSignalledValue = false;
};

} // namespace zelm
