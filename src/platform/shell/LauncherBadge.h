#pragma once

#include <QDBusConnection>
#include <QString>

#include <memory>
#include <optional>

namespace zelm {

// The count badge on the application's launcher entry (taskbar or dock).
class LauncherBadge {
public:
    virtual ~LauncherBadge() = default;
    virtual bool isAvailable() const = 0;
    // None hides the badge.
    virtual void setCount(std::optional<qint64> count) = 0;

    // The launcher-entry signal on `sessionBus` when it is connected, else a
    // stand-in (said once in the log).
    static std::unique_ptr<LauncherBadge> create(const QDBusConnection &sessionBus,
                                                 const QString &desktopFileName = QStringLiteral("zelm-assistant.desktop"));
};

// com.canonical.Unity.LauncherEntry: docks and panels (KDE, Dash to Dock,
// Plank) listen for its Update signal from any sender.
class LauncherEntryBadge final : public LauncherBadge {
public:
    static constexpr const char *interface = "com.canonical.Unity.LauncherEntry";
    static constexpr const char *objectPath = "/com/zelm/ZelmAssistant/LauncherEntry";

    LauncherEntryBadge(QDBusConnection sessionBus, QString desktopFileName);
    bool isAvailable() const override { return true; }
    void setCount(std::optional<qint64> count) override;

private:
    QDBusConnection m_bus;
    QString m_appUri;
};

class NoLauncherBadge final : public LauncherBadge {
public:
    bool isAvailable() const override { return false; }
    void setCount(std::optional<qint64>) override {}
};

} // namespace zelm
