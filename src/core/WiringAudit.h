#pragma once

#include <QStringList>

#include <functional>

namespace zelm {

// The required dependencies the app's own wiring left empty, noted where a
// service is made over its live dependencies (`deps.missing()`), so the
// root's check at start names them though the service keeps its
// dependencies to itself. A part made after that check (a window, a settings
// page, the signed-in content) is checked when it is made: what it notes
// then goes to the check's report at once. One per service root. Main
// thread.
class WiringAudit {
public:
    static WiringAudit &shared();

    // Adds `names` ("Owner.member"), each once; after the root's check, the
    // new ones are reported at once.
    void note(const QStringList &names);
    QStringList names() const { return m_names; }

    // The root's check at start has run: from now on `report` hears the
    // names each later note adds.
    void reportLaterNotes(std::function<void(const QStringList &names)> report);

private:
    QStringList m_names;
    std::function<void(const QStringList &)> m_report;
};

} // namespace zelm
