/*
 * Keeps the stack of live roots and the instances each one owns. A root links itself in front of
 * the previous one on construction, and current() hands out the newest. Instances are found by
 * key, appended once their factory has finished, and destroyed from the back. Broken rules of use
 * are logged as a fault and abort the process.
 */
#include "core/ServiceRoot.h"

#include "core/Logger.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace zelm {

namespace {
const Logger logger("service-root");
ServiceRoot *liveRoot = nullptr;

void requireMainThread(const char *what)
{
    if (QCoreApplication *app = QCoreApplication::instance(); app && QThread::currentThread() != app->thread()) {
        logger.fault(QStringLiteral("%1 called off the main thread").arg(QLatin1String(what)));
        std::abort();
    }
}
} // namespace

ServiceRoot::ServiceRoot() : m_previous(liveRoot)
{
    requireMainThread("ServiceRoot");
    liveRoot = this;
}

ServiceRoot::~ServiceRoot()
{
    requireMainThread("~ServiceRoot");
    // Reverse order: a service goes before the services it was built on.
    while (!m_entries.empty()) {
        // Copied and popped before the destroy call, so a lookup made by the dying service's
        // destructor no longer finds it. This root is still the live one here, so that destructor
        // can reach services created earlier.
        Entry entry = m_entries.back();
        m_entries.pop_back();
        entry.destroy(entry.object);
    }
    if (liveRoot != this) {
        logger.fault(QStringLiteral("service roots closed out of order"));
        std::abort();
    }
    liveRoot = m_previous;
}

ServiceRoot &ServiceRoot::current()
{
    if (!liveRoot) {
        logger.fault(QStringLiteral("no ServiceRoot; main must create one before using a shared service"));
        std::abort();
    }
    requireMainThread("ServiceRoot::current");
    return *liveRoot;
}

bool ServiceRoot::exists() { return liveRoot != nullptr; }

void *ServiceRoot::find(const void *key) const
{
    for (const Entry &entry : m_entries) {
        if (entry.key == key)
            return entry.object;
    }
    return nullptr;
}

// Takes ownership of `object`; `destroy` restores its real type for the delete.
void ServiceRoot::adopt(const void *key, void *object, void (*destroy)(void *))
{
    // A factory that asked for the same instance again would have made two.
    if (find(key)) {
        logger.fault(QStringLiteral("a shared instance was created twice (a cycle between factories)"));
        std::abort();
    }
    m_entries.push_back(Entry{key, object, destroy});
}

} // namespace zelm
