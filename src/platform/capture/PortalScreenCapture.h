#pragma once

#include "platform/capture/ScreenCapture.h"

#include <QDBusConnection>

#include <optional>

namespace zelm::platform {

// The desktop portal's Screenshot: the portal shows its own dialog (an area
// picker for a selection) and answers on a Request object. Its answer codes:
// 0 success, 1 the user cancelled, anything else an error, so only 1 counts
// as cancelled.
class PortalScreenCapture final : public ScreenCapture {
public:
    explicit PortalScreenCapture(QDBusConnection connection = QDBusConnection::sessionBus());

    bool isAvailable() const override;
    QCoro::Task<CaptureOutcome> capture(CaptureMode mode) override;
    QString backendName() const override { return QStringLiteral("portal"); }

    // None when the portal could not be asked at all (no bus, no service,
    // no Screenshot interface): the caller may try another backend.
    QCoro::Task<std::optional<CaptureOutcome>> request(CaptureMode mode);

    // The outcome of the portal's Response (code and results).
    static CaptureOutcome outcomeOf(uint response, const QVariantMap &results);

    static constexpr const char *service = "org.freedesktop.portal.Desktop";
    static constexpr const char *path = "/org/freedesktop/portal/desktop";

private:
    QDBusConnection m_connection;
};

} // namespace zelm::platform
