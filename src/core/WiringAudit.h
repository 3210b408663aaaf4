#pragma once

#include <QStringList>

namespace zelm {

// The required dependencies the app's own wiring left empty, noted where a
// service is made over its live dependencies (`deps.missing()`), so the
// root's check at start names them though the service keeps its
// dependencies to itself. One per service root. Main thread.
class WiringAudit {
public:
    static WiringAudit &shared();

    // Adds `names` ("Owner.member"), each once.
    void note(const QStringList &names);
    QStringList names() const { return m_names; }

private:
    QStringList m_names;
};

} // namespace zelm
