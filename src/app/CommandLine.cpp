/*
 * Reads the raw arguments with plain string work and keeps no state, so each function can be
 * called on its own. informationalAnswer() picks the text to print, if any, and withoutQtOptions()
 * filters the list. Both treat "--" as the end of the options.
 */
#include "app/CommandLine.h"

#include "telemetry/AppVersion.h"

namespace zelm {

std::optional<QString> CommandLine::informationalAnswer(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        // Everything after "--" is a file name, whatever it looks like.
        if (argument == QLatin1String("--"))
            break;
        // The first match in argument order wins: "--version --help" gives the version text.
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
            return helpText();
        if (argument == QLatin1String("--version") || argument == QLatin1String("-v"))
            return versionText();
    }
    return std::nullopt;
}

QString CommandLine::helpText()
{
    return QStringLiteral(
        "Usage: zelm-assistant [OPTION]... [ADDRESS | FILE]...\n"
        "Zelm Assistant: the Zelm AI assistant on your desktop.\n"
        "\n"
        "With a running instance, the addresses (zelm-assistant: links) and files\n"
        "are handed to it and its window is shown; otherwise the app starts.\n"
        "\n"
        "  -h, --help     show this help and exit\n"
        "  -v, --version  show the version and exit\n"
        "\n"
        "Qt's own options (such as -platform) are accepted too.\n");
}

QString CommandLine::versionText()
{
    // The two-value arg() fills both places in one pass, so a "%2" inside the version text would
    // not be replaced by the build number.
    return QStringLiteral("zelm-assistant %1 (build %2)\n")
        .arg(telemetry::AppVersion::current(), telemetry::AppVersion::buildNumber());
}

QStringList CommandLine::withoutQtOptions(const QStringList &arguments)
{
    // Names are listed without dashes, as one dash and two are treated alike below. A listed
    // option also consumes the next argument, so one that takes no value must not be added.
    const QStringList withValue = {
        QStringLiteral("platform"),        QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
        QStringLiteral("plugin"),          QStringLiteral("qwindowgeometry"),    QStringLiteral("qwindowicon"),
        QStringLiteral("qwindowtitle"),    QStringLiteral("display"),            QStringLiteral("geometry"),
        QStringLiteral("title"),           QStringLiteral("style"),              QStringLiteral("stylesheet"),
        QStringLiteral("session"),         QStringLiteral("name"),               QStringLiteral("qmljsdebugger"),
    };
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--")) {
            // mid(i) includes the "--" itself, so a later reader of the list still sees where the
            // options end.
            kept << arguments.mid(i);
            break;
        }
        QString name = argument;
        if (name.startsWith(QLatin1String("--")))
            name.remove(0, 2);
        else if (name.startsWith(QLatin1Char('-')))
            name.remove(0, 1);
        else {
            kept << argument;
            continue;
        }
        // "-platform=offscreen" carries its value; "-platform offscreen" takes the next.
        if (withValue.contains(name)) {
            // With "-platform offscreen notes.txt", i steps over "offscreen" and only "notes.txt"
            // is kept. If the option comes last, i passes the end and the loop stops.
            ++i;
            continue;
        }
        kept << argument;
    }
    return kept;
}

} // namespace zelm
