#include "core/NotificationCenter.h"

#include "core/Safely.h"
#include "core/ServiceRoot.h"

#include <QCoreApplication>

#include <algorithm>

namespace zelm {

namespace {
const Logger logger("NotificationCenter");
}

NotificationCenter &NotificationCenter::defaultCenter()
{
    return ServiceRoot::current().instance<NotificationCenter>([] { return std::make_unique<NotificationCenter>(); });
}

NotificationCenter::ObserverId NotificationCenter::addObserver(const QString &name, QObject *context, Handler handler)
{
    const ObserverId id = m_next++;
    m_entries.push_back(Entry{id, name, context != nullptr, QPointer<QObject>(context), std::move(handler)});
    return id;
}

void NotificationCenter::removeObserver(ObserverId id)
{
    std::erase_if(m_entries, [id](const Entry &e) { return e.id == id; });
}

void NotificationCenter::post(const QString &name, const QVariantMap &userInfo)
{
    const Notification notification{name, userInfo};
    // Observers may add or remove observers while being notified: walk the
    // ids present now and skip any removed on the way.
    std::vector<ObserverId> ids;
    for (const auto &e : m_entries) {
        if (e.name == name)
            ids.push_back(e.id);
    }
    for (ObserverId id : ids) {
        auto it = std::find_if(m_entries.begin(), m_entries.end(), [id](const Entry &e) { return e.id == id; });
        if (it == m_entries.end())
            continue;
        if (it->hasContext && !it->context) {
            m_entries.erase(it);
            continue;
        }
        Handler handler = it->handler;
        // One failing observer must not keep the others from hearing.
        callSafely(logger, "notification observer", [&] { handler(notification); });
    }
}

} // namespace zelm

#include "moc_NotificationCenter.cpp"
