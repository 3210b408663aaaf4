#include "app/StandIns.h"

#include <QStringList>

#include <array>

namespace zelm {

namespace {

// Keep one subsystem per line; the order is the log's. Every subsystem is
// built and wired today.
constexpr std::array<StandIns::Entry, 0> entries{};

} // namespace

std::span<const StandIns::Entry> StandIns::shipped() { return entries; }

QString StandIns::logLine()
{
    QStringList parts;
    for (const Entry &entry : entries)
        parts << QStringLiteral("%1 [%2]").arg(QString::fromUtf8(entry.subsystem), QString::fromUtf8(entry.standIn));
    return QStringLiteral("stand-ins in this build (%1): %2").arg(entries.size()).arg(parts.join(QStringLiteral("; ")));
}

} // namespace zelm
