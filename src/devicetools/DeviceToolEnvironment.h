#pragma once

#include "platform/NetworkReachability.h"
#include "platform/permissions/PermissionStatus.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

namespace zelm {
class ContactStore;
class UserDefaults;
}

namespace zelm::devicetools {

using platform::PermissionStatus;

// Whether the sources behind the device tools may be read. Asked afresh on
// every call; nothing is stored. Main thread.
class NativePermissions {
public:
    virtual ~NativePermissions() = default;
    // The Messages data: the database the readers use opens as a Messages
    // database.
    virtual PermissionStatus checkFullDiskAccess() const = 0;
    virtual PermissionStatus checkContacts() const = 0;
};

// On this platform a source is granted only when it is really there and
// readable: the Messages database the readers are set to use (a Messages
// database, not any file under its name), and the contacts folder with
// access allowed in the settings.
class LocalSourcePermissions final : public NativePermissions {
public:
    // `defaults` and `contacts` must outlive this object.
    LocalSourcePermissions(UserDefaults &defaults, QString home, const ContactStore &contacts, QString contactsFolder);
    // The standard defaults, the home folder and the shared contact store.
    static LocalSourcePermissions &shared();

    PermissionStatus checkFullDiskAccess() const override;
    PermissionStatus checkContacts() const override;

private:
    UserDefaults *m_defaults;
    QString m_home;
    const ContactStore *m_contacts;
    QString m_contactsFolder;
};

// System sleep and wake and application activation, fed by the shell (from
// logind and the window system). Main thread.
class SystemEventSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The one the shell feeds and the device-tool service listens to.
    static SystemEventSource &shared();
Q_SIGNALS:
    void didWake();
    void didBecomeActive();
};

// Whether the network path is usable. Main thread.
class NetworkPathSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start() = 0;
    virtual void stop() = 0;
Q_SIGNALS:
    void pathChanged(bool satisfied);
};

// The path from the system's reachability: usable when online or when the
// system cannot tell; without a backend it reports nothing, so the network
// counts as available.
class ReachabilityPathSource final : public NetworkPathSource {
    Q_OBJECT
public:
    explicit ReachabilityPathSource(platform::NetworkReachability &reachability, QObject *parent = nullptr);
    void start() override;
    void stop() override;

    static bool isSatisfied(platform::Reachability reachability);

private:
    platform::NetworkReachability *m_reachability;
    QMetaObject::Connection m_connection;
};

// The Messages and Contacts readers the tools run on. Both answer the bytes
// of the readers' JSON envelope and never throw.
class ToolReaders {
public:
    virtual ~ToolReaders() = default;
    virtual QCoro::Task<QByteArray> runMessagesTool(QString toolName, QByteArray parameters) = 0;
    virtual QCoro::Task<QByteArray> runContactsTool(QString toolName, QByteArray parameters) = 0;
    // The folder the Messages reader confines attachment files to.
    virtual QString messagesAttachmentsFolder() const = 0;
};

// The shared reader fronts.
class SharedToolReaders final : public ToolReaders {
public:
    QCoro::Task<QByteArray> runMessagesTool(QString toolName, QByteArray parameters) override;
    QCoro::Task<QByteArray> runContactsTool(QString toolName, QByteArray parameters) override;
    // Where the standard defaults put it, as the shared reader follows them.
    QString messagesAttachmentsFolder() const override;
};

} // namespace zelm::devicetools
