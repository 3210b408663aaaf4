#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <vector>

namespace zelm {

struct Notification {
    QString name;
    QVariantMap userInfo;
};

// In-process named notifications between subsystems that do not call each
// other. Delivery is synchronous, on the posting thread, in the order the
// observers were added. Confined to the main thread.
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    using ObserverId = std::uint64_t;
    using Handler = std::function<void(const Notification &)>;

    explicit NotificationCenter(QObject *parent = nullptr) : QObject(parent) {}

    static NotificationCenter &defaultCenter();

    // The observer goes away with `context` (when given) or removeObserver.
    ObserverId addObserver(const QString &name, QObject *context, Handler handler);
    void removeObserver(ObserverId id);
    void post(const QString &name, const QVariantMap &userInfo = {});

private:
    struct Entry {
        ObserverId id;
        QString name;
        bool hasContext;
        QPointer<QObject> context;
        // Plain state, not a hook: what addObserver was given (not optional).
        Handler handler;
    };
    std::vector<Entry> m_entries;
    ObserverId m_next = 1;
};

} // namespace zelm
