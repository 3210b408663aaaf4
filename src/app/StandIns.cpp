#include "app/StandIns.h"

#include <QStringList>

#include <array>

namespace zelm {

namespace {

// Keep one subsystem per line; the order is the log's.
constexpr std::array entries{
    // Quit, launch, activation and resume (app/lifecycle: QuitController, AppDelegate).
    StandIns::Entry{"search panel and screen capture (desktop shell, capture shortcuts and rows)",
                    "the quick-launch panel serves the desktop shell too; a capture opens the screen-capture settings"},
    // What web view pages ask of native services (webview: WebViewTabServices defaults).
};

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
