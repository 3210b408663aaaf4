#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class OrgFreedesktopPortalSettingsInterface;
class QDBusMessage;

namespace zelm {

// Reads a few settings of the desktop portal (org.freedesktop.portal.Settings)
// once, asynchronously, and follows their SettingChanged signal. Main thread.
class PortalSettingsReader final : public QObject {
    Q_OBJECT
public:
    struct Setting {
        QString nameSpace;
        QString key;
    };
    // Setting `index` (into the list given at construction) has `value`, with
    // the variant wrappers taken off: from its first read (none when the
    // portal could not answer) or from a change. A read that comes back
    // after a change of the same setting is dropped: the change is newer.
    using Answer = std::function<void(int index, std::optional<QVariant> value)>;

    PortalSettingsReader(QDBusConnection connection, QList<Setting> settings, QObject *parent = nullptr);
    ~PortalSettingsReader() override;

    // Subscribes to the changes, then reads every setting; `allRead` runs
    // once every first read is back (after its answer). False, with nothing
    // read or called, when the connection is not connected.
    bool start(Answer answer, std::function<void()> allRead);
    // True while a first read is still out.
    bool reading() const { return m_pendingReads > 0; }

    // The value inside the portal's variants: Read answers a variant inside
    // a variant, the signal carries one level.
    static QVariant unwrapped(const QVariant &value);

private Q_SLOTS:
    void onSettingChanged(const QDBusMessage &message);

private:
    void read(int index);

    QDBusConnection m_connection;
    QList<Setting> m_settings;
    OrgFreedesktopPortalSettingsInterface *m_portal = nullptr;
    Answer m_answer;
    std::function<void()> m_allRead;
    // Per setting: a change came before its read.
    QList<bool> m_changed;
    int m_pendingReads = 0;
};

} // namespace zelm
