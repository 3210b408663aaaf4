// What choosing a launcher row does.
#include "quicklaunch/panel/QuickLaunchPanel.h"

#include "core/Logger.h"

#include <QUrl>

namespace zelm::quicklaunch {

namespace {
// Runs a chosen row in two passes. The first switch takes the rows that need the launcher to stay,
// or that decide about it themselves, and returns. For the others the launcher is destroyed, and
// the second switch reads the row's payload, calls the matching dependency or navigates the web
// app, and records an event. Unset dependencies called here are skipped, and a payload of another
// type comes back as null and is skipped too.
const Logger logger("quicklaunch");
using Type = QuickLaunchResultKind::Type;

QString qs(const std::string &s) { return QString::fromStdString(s); }
} // namespace

// Tries the node's web link first, then the app's own document page, and falls back to the general
// content page.
void QuickLaunchPanel::openContent(const QuickLaunchContentNode &node)
{
    if (node.externalRef && node.externalRef->webViewLink) {
        const QUrl url(*node.externalRef->webViewLink, QUrl::StrictMode);
        // Only web links leave the app; anything else falls through.
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"))) {
            if (m_deps.openExternalUrl)
                m_deps.openExternalUrl(url);
            // Returns without showing the main window, since the link opens outside the app. A
            // mailto or file link does not get here and ends at one of the pages below.
            return;
        }
    }
    // Both the origin and the table must match before the id is used in a document path. An id
    // "a/b" gives "/content/document/a%2Fb", still a single path segment.
    if (node.origin == QLatin1String("zelm") && node.internalRef && node.internalRef->table == QLatin1String("editorDocuments"))
        navigate(QStringLiteral("/content/document/") + QString::fromLatin1(QUrl::toPercentEncoding(node.internalRef->id)));
    else
        navigate(QStringLiteral("/content"));
    showMainWindow();
}

void QuickLaunchPanel::runSelection(const QuickLaunchResult &result, const QString &query,
                                       const std::vector<QImage> &images,
                                       const std::vector<QuickLaunchDroppedFile> &files)
{
    const QuickLaunchResultKind &kind = result.kind;
    switch (kind.type) {
    // The launcher stays until the recorder has started, so a microphone prompt or a start error
    // still has a place to appear. recordingDidStart destroys it for this route.
    case Type::StartRecording:
        startRecording(StartRoute::menuSelection);
        return;
    // Returning here keeps the launcher open.
    case Type::RetryPinnedItems:
        return;
    // performCapture hides the launcher instead of destroying it, so the image can go into the
    // same window. It destroys it only when capture is unavailable.
    case Type::CaptureFullScreen:
        performCapture(platform::CaptureMode::fullScreen);
        return;
    case Type::CaptureSelection:
        performCapture(platform::CaptureMode::selection);
        return;
    default:
        break;
    }
    // The arguments are references still read below, so they must not belong to anything that goes
    // away with the panel.
    destroyPanel();
    // Ids go into paths percent-encoded: an id never adds a path or query.
    auto id = [](const QString &raw) { return QString::fromLatin1(QUrl::toPercentEncoding(raw)); };
    switch (kind.type) {
    case Type::CopyAssistantEmail:
        if (const QString *address = kind.as<QString>(); address && m_deps.copyText)
            m_deps.copyText(*address);
        track(QStringLiteral("spotlight_copy_assistant_email"));
        break;
    case Type::Thread:
    case Type::PinnedThread:
        if (const QuickLaunchThread *t = kind.as<QuickLaunchThread>(); t && m_deps.navigateToThread)
            m_deps.navigateToThread(t->id, t->title);
        showMainWindow();
        track(QStringLiteral("spotlight_open_thread"));
        break;
    case Type::Session:
        // Without a hit nothing happens, not even the main window coming forward, unlike the
        // thread rows above. The log line leaves out the title and the id.
        if (const SessionSearchHit *hit = kind.as<SessionSearchHit>()) {
            logger.info(QStringLiteral("quick-launch: opening a conversation found by search"));
            if (m_deps.navigateToThread)
                m_deps.navigateToThread(hit->sessionId, hit->title.value_or(QStringLiteral("(untitled)")));
            showMainWindow();
            track(QStringLiteral("spotlight_open_thread"),
                  {{QStringLiteral("source"), QStringLiteral("full_content")},
                   {QStringLiteral("thread_type"), hit->threadType}});
        }
        break;
    case Type::PinnedTask:
        if (const PinnedTask *task = kind.as<PinnedTask>()) {
            // A task with a session opens that conversation. One without, with _id "42", goes to
            // "/?taskId=42". The second test of agentSessionId keeps a task that has a session off
            // the task path when navigateToThread is unset.
            if (task->agentSessionId && m_deps.navigateToThread)
                m_deps.navigateToThread(qs(*task->agentSessionId), qs(task->title));
            else if (!task->agentSessionId)
                navigate(QStringLiteral("/?taskId=") + id(qs(task->_id)));
            showMainWindow();
            track(QStringLiteral("spotlight_open_task"));
        }
        break;
    case Type::Workflow:
        if (const QuickLaunchWorkflow *w = kind.as<QuickLaunchWorkflow>())
            navigate(QStringLiteral("/routines/") + id(w->id));
        showMainWindow();
        track(QStringLiteral("spotlight_open_workflow"));
        break;
    case Type::Person:
        // The encoding matters in a query as well: an id "a&b" becomes "contact=a%26b" and cannot
        // start another parameter.
        if (const Person *p = kind.as<Person>())
            navigate(QStringLiteral("/people?tab=all&contact=") + id(qs(p->id)));
        showMainWindow();
        track(QStringLiteral("spotlight_open_person"));
        break;
    case Type::Content:
        if (const QuickLaunchContentNode *node = kind.as<QuickLaunchContentNode>())
            openContent(*node);
        track(QStringLiteral("spotlight_open_content"));
        break;
    case Type::Page:
        if (const QuickLaunchResultKind::Page *page = kind.as<QuickLaunchResultKind::Page>()) {
            // Already a whole path, so it is passed on unencoded; encoding would turn its slashes
            // into %2F.
            navigate(page->path);
            showMainWindow();
            track(QStringLiteral("spotlight_open_page"), {{QStringLiteral("page"), page->path}});
        }
        break;
    // newChat brings the main window forward itself, so there is no showMainWindow here. The same
    // goes for newTask, which gets the text but no images or files.
    case Type::NewChat:
        if (m_deps.newChat)
            m_deps.newChat(query, images, files);
        track(QStringLiteral("spotlight_new_chat"));
        break;
    case Type::NewTask:
        if (m_deps.newTask)
            m_deps.newTask(query);
        track(QStringLiteral("spotlight_new_task"));
        break;
    case Type::NewDocument:
        // Here the main window is shown before the action; the rows that navigate do it the other
        // way round.
        showMainWindow();
        if (m_deps.createAndOpenDocument)
            m_deps.createAndOpenDocument();
        track(QStringLiteral("spotlight_new_document"));
        break;
    case Type::SwitchTheme:
        switchTheme();
        track(QStringLiteral("spotlight_switch_theme"));
        break;
    // The recording, retry and capture rows never reach this, as the first switch has returned for
    // them.
    default:
        break;
    }
}

} // namespace zelm::quicklaunch
