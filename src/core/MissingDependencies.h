#pragma once

#include <QString>
#include <QStringList>

#include <utility>

namespace zelm {

// Collects the names of required dependencies left empty (a null pointer,
// an empty std::function), so the root can say at start which seam it never
// filled instead of a feature silently doing nothing.
//
//   return MissingDependencies(u"QuitController").require("terminate", terminate).names();
class MissingDependencies {
public:
    explicit MissingDependencies(QString owner) : m_owner(std::move(owner)) {}

    template <typename Dependency>
    MissingDependencies &require(const char *name, const Dependency &dependency)
    {
        if (!dependency)
            m_names << m_owner + QLatin1Char('.') + QLatin1String(name);
        return *this;
    }

    // Names another part already collected (they keep their own owner).
    MissingDependencies &add(const QStringList &names)
    {
        m_names << names;
        return *this;
    }

    QStringList names() const { return m_names; }

private:
    QString m_owner;
    QStringList m_names;
};

} // namespace zelm
