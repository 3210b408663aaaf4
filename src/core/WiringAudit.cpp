/*
 * Collects names without duplicates and, once a report callback is set, hands it just the newly
 * added ones.
 */
#include "core/WiringAudit.h"

#include "core/ServiceRoot.h"

#include <memory>
#include <utility>

namespace zelm {

WiringAudit &WiringAudit::shared()
{
    return ServiceRoot::current().instance<WiringAudit>([] { return std::make_unique<WiringAudit>(); });
}

void WiringAudit::note(const QStringList &names)
{
    QStringList added;
    for (const QString &name : names) {
        if (!m_names.contains(name) && !added.contains(name))
            added << name;
    }
    m_names << added;
    if (!added.isEmpty() && m_report)
        m_report(added);
}

void WiringAudit::reportLaterNotes(std::function<void(const QStringList &names)> report)
{
    // Names noted earlier are not replayed to the callback; names() still returns them.
    m_report = std::move(report);
}

} // namespace zelm
