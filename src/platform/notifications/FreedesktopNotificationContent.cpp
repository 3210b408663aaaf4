/*
 * Turns one request into the texts, actions and hints of a Notify call. The server's capabilities
 * decide whether the body is escaped, whether actions are listed and whether a sound is named.
 */
#include "platform/notifications/FreedesktopNotificationContent.h"

namespace zelm::platform {

// One pass over the source, so the & of an entity just written is not escaped again: "a<b&c"
// becomes "a&lt;b&amp;c".
QString FreedesktopNotificationContent::escapeMarkup(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            escaped += QLatin1String("&amp;");
        else if (c == u'<')
            escaped += QLatin1String("&lt;");
        else if (c == u'>')
            escaped += QLatin1String("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

FreedesktopNotificationContent FreedesktopNotificationContent::build(const NotificationRequest &request,
                                                                     const NotificationCategory *category,
                                                                     const QStringList &capabilities)
{
    FreedesktopNotificationContent content;
    content.summary = request.title;

    // The protocol has no subtitle: it leads the body on a line of its own.
    QString body = request.body;
    // Without a body the subtitle stands alone, with no trailing line break.
    if (!request.subtitle.isEmpty())
        body = body.isEmpty() ? request.subtitle : request.subtitle + u'\n' + body;
    // Escaping comes after the join so that it covers the subtitle too.
    content.body = capabilities.contains(QLatin1String("body-markup")) ? escapeMarkup(body) : body;

    if (capabilities.contains(QLatin1String("actions"))) {
        // The default pair goes first: the loop below compares against first() to skip a category
        // action with the same key.
        content.actions << QString::fromLatin1(NotificationResponse::defaultAction)
                        << QString::fromLatin1(defaultActionLabel);
        if (category) {
            for (const NotificationAction &action : category->actions) {
                // The click on the notification itself owns its key.
                if (action.identifier.isEmpty() || action.identifier == content.actions.first())
                    continue;
                content.actions << action.identifier << action.title;
            }
        }
    }

    content.hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(desktopEntry));
    // Silence is asked for whatever the server announces, a named sound only when it announces
    // "sound".
    if (!request.playsSound)
        content.hints.insert(QStringLiteral("suppress-sound"), true);
    else if (capabilities.contains(QLatin1String("sound")))
        content.hints.insert(QStringLiteral("sound-name"), QString::fromLatin1(soundName));
    return content;
}

} // namespace zelm::platform
