#pragma once

#include "platform/portal/ReduceMotionSource.h"

#include <QDBusConnection>
#include <QObject>

#include <optional>

namespace zelm {

// Reads the desktop's motion settings from the desktop portal's settings
// (asynchronously) and follows their SettingChanged signal: motion is
// reduced when org.freedesktop.appearance reduced-motion is 1, or when
// org.gnome.desktop.interface enable-animations is false. A setting the
// portal does not have says nothing; with neither, motion is not reduced.
class PortalReduceMotionSource final : public QObject, public ReduceMotionSource {
    Q_OBJECT
public:
    explicit PortalReduceMotionSource(QDBusConnection connection = QDBusConnection::sessionBus(),
                                      QObject *parent = nullptr);
    ~PortalReduceMotionSource() override;

    void start(Callback onReading) override;

    // The portal's values (possibly wrapped in variants): "reduced-motion"
    // (uint32 1 reduces, 0 does not) and "enable-animations" (a boolean);
    // none for anything else.
    static std::optional<bool> reducedMotionFromValue(const QVariant &value);
    static std::optional<bool> animationsEnabledFromValue(const QVariant &value);

private:
    QDBusConnection m_connection;
};

} // namespace zelm
