// The launcher's rows, built from the data source's state on every call.
#include "quicklaunch/model/QuickLaunchDataSource.h"

#include <QUrl>

#include <algorithm>

namespace zelm::quicklaunch {

namespace {

using Type = QuickLaunchResultKind::Type;

// fromStdString reads the bytes as UTF-8.
QString qs(const std::string &s) { return QString::fromStdString(s); }

// Keeps absent and empty apart: no value stays no value, while an empty string becomes a present,
// empty text.
std::optional<QString> qs(const std::optional<std::string> &s)
{
    return s ? std::optional<QString>(QString::fromStdString(*s)) : std::nullopt;
}

// Lets defaultActionResults find out whether the configuration already supplied a row of this
// type.
bool hasType(const std::vector<QuickLaunchResult> &rows, Type type)
{
    return std::any_of(rows.begin(), rows.end(), [type](const QuickLaunchResult &r) { return r.kind.type == type; });
}

// An empty text is contained in nothing.
bool containsText(const QString &haystack, const QString &needle)
{
    return !needle.isEmpty() && haystack.contains(needle);
}

// Leaves both highlight fields unset; sessionSearchResults fills them and therefore builds its
// rows itself. The values follow QuickLaunchResult's member order.
QuickLaunchResult row(QString id, QString title, std::optional<QString> subtitle, QString icon,
                      QuickLaunchResultKind kind)
{
    return {std::move(id), std::move(title), std::move(subtitle), std::move(icon), std::move(kind), {}, {}};
}

} // namespace

QString QuickLaunchDataSource::iconForKey(const QString &key)
{
    static const std::pair<const char *, const char *> icons[] = {
        {"plusCircle", "plus-sign-circle"},
        {"checkSquare", "checkmark-square-02"},
        {"fileText", "file-02"},
        {"waveform", "audio-wave-01"},
        {"camera", "camera-01"},
        {"crop", "crop"},
        {"magnifyingGlass", "search-01"},
        {"copy", "copy-01"},
        {"sun", "sun-01"},
        {"gearSix", "settings-02"},
        {"clockCounterClockwise", "transaction-history"},
        {"house", "home-01"},
        {"lightning", "zap"},
        {"bell", "bell"},
        {"chartBar", "chart-column"},
        {"bookOpen", "book-open-01"},
        {"gift", "gift"},
        {"bug", "bug-01"},
        {"bookBookmark", "book-bookmark-01"},
        {"lightbulb", "lightbulb"},
        {"plug", "plug"},
        {"key", "key-01"},
        {"tray", "inbox"},
    };
    for (const auto &[k, icon] : icons)
        if (key == QLatin1String(k))
            return QString::fromLatin1(icon);
    // An unlisted key still gets an icon name, so a new key in the configuration does not leave
    // its row without one.
    return QStringLiteral("circle");
}

// Tells whether a configured route stays within the app. It must begin with exactly one slash:
// "/tasks" passes, while "//host/x" would be parsed as naming a host. Backslashes are refused
// because some URL parsers treat them as slashes.
bool QuickLaunchDataSource::isInternalPath(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1String("//")) || path.contains(QLatin1Char('\\')))
        return false;
    // Control characters are refused on the raw text, before QUrl gets to interpret it.
    for (const QChar c : path)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    // StrictMode makes QUrl reject malformed text instead of repairing it. isRelative means that
    // no scheme is present.
    const QUrl url(path, QUrl::StrictMode);
    return url.isValid() && url.isRelative() && url.host().isEmpty();
}

// The query must already be in lower case, since only the item's texts are lowered here. Label and
// subtitle have to contain the query, but keywords match in both directions.
bool QuickLaunchDataSource::matches(const CommandMenuItem &item, const QString &lowerQuery)
{
    if (containsText(qs(item.label).toLower(), lowerQuery))
        return true;
    if (item.subtitle && containsText(qs(*item.subtitle).toLower(), lowerQuery))
        return true;
    // With the keyword "record", both "rec" and "record a call" match. An empty keyword matches
    // nothing, because containsText refuses an empty needle; otherwise it would match every query.
    for (const std::string &keyword : item.keywords) {
        const QString lower = qs(keyword).toLower();
        if (containsText(lower, lowerQuery) || containsText(lowerQuery, lower))
            return true;
    }
    return false;
}

// Returns the first item with this action, in section order. The pointer leads into
// m_commandMenuSections, so it must not be kept across a change of the sections.
const CommandMenuItem *QuickLaunchDataSource::configuredItem(const char *actionId) const
{
    for (const CommandMenuSection &section : m_commandMenuSections)
        if (section.items)
            for (const CommandMenuItem &item : *section.items)
                if (item.action.actionId == actionId)
                    return &item;
    return nullptr;
}

// While the user types, the query itself becomes the title, but the id stays "new-chat". Rows are
// told apart by id, so this remains the same row from one keystroke to the next.
QuickLaunchResult QuickLaunchDataSource::newChatRow(const QString &query) const
{
    const auto kind = QuickLaunchResultKind::plain(Type::NewChat);
    if (!query.isEmpty())
        return row(QStringLiteral("new-chat"), query, QStringLiteral("Chat about \"%1\"").arg(query),
                   QStringLiteral("plus-sign-circle"), kind);
    const CommandMenuItem *item = configuredItem("newChat");
    return row(QStringLiteral("new-chat"), item ? qs(item->label) : QStringLiteral("New Chat"),
               QStringLiteral("Start a new conversation"), QStringLiteral("plus-sign-circle"), kind);
}

QuickLaunchResult QuickLaunchDataSource::newTaskRow(const QString &query) const
{
    const auto kind = QuickLaunchResultKind::plain(Type::NewTask);
    if (!query.isEmpty())
        return row(QStringLiteral("action-new-task"), query, QStringLiteral("Create task \"%1\"").arg(query),
                   QStringLiteral("checkmark-square-02"), kind);
    // Without a configured item the row falls back to a fixed title and has no subtitle.
    const CommandMenuItem *item = configuredItem("newTask");
    return row(QStringLiteral("action-new-task"), item ? qs(item->label) : QStringLiteral("New Task"),
               item ? qs(item->subtitle) : std::nullopt, QStringLiteral("checkmark-square-02"), kind);
}

// Null stands for both an unknown group and a group without a list, so callers need a single
// check. The pointer leads into m_commandMenuSections and lives no longer than its contents.
const std::vector<CommandMenuItem> *QuickLaunchDataSource::groupItems(const QString &id) const
{
    for (const CommandMenuSection &section : m_commandMenuSections)
        if (section.kind == "group" && qs(section.id) == id)
            return section.items ? &*section.items : nullptr;
    return nullptr;
}

// Maps a configured item to a row, or to nothing when it cannot be carried out: an unknown action
// type or id, an unacceptable route, or a missing value. Callers leave such items out and go on
// with the next.
std::optional<QuickLaunchResult> QuickLaunchDataSource::result(const CommandMenuItem &item) const
{
    const QString icon = iconForKey(qs(item.icon));
    const auto &action = item.action;
    std::optional<QString> subtitle = qs(item.subtitle);
    QuickLaunchResultKind kind;
    QString id = qs(item.id);
    if (action.type == "navigate") {
        if (!action.route || !isInternalPath(qs(*action.route)))
            return std::nullopt;
        kind = {Type::Page, QuickLaunchResultKind::Page{qs(item.label), qs(*action.route), icon}};
        // Page rows get a prefix on their id; invoke rows keep the configured id as it is.
        id = QStringLiteral("page-") + id;
        // The live count replaces the configured subtitle in every case: 3 gives "3 pending", and
        // 0 or a missing callback gives no subtitle.
        if (item.id == "approvals") {
            const int count = m_deps.approvalsBadgeCount ? m_deps.approvalsBadgeCount() : 0;
            subtitle = count >= 1 ? std::optional<QString>(QStringLiteral("%1 pending").arg(count)) : std::nullopt;
        }
    } else if (action.type == "invoke") {
        if (!action.actionId)
            return std::nullopt;
        const std::string &a = *action.actionId;
        if (a == "newChat")
            kind = QuickLaunchResultKind::plain(Type::NewChat);
        else if (a == "newTask")
            kind = QuickLaunchResultKind::plain(Type::NewTask);
        else if (a == "newDocument")
            kind = QuickLaunchResultKind::plain(Type::NewDocument);
        else if (a == "newRecording") {
            // A missing callback counts as "cannot record", so the row is dropped.
            if (!m_deps.canStartRecording || !m_deps.canStartRecording())
                return std::nullopt;
            kind = QuickLaunchResultKind::plain(Type::StartRecording);
        } else if (a == "captureFullScreen" || a == "captureSelection") {
            kind = QuickLaunchResultKind::plain(a == "captureFullScreen" ? Type::CaptureFullScreen
                                                                          : Type::CaptureSelection);
            // Here a missing callback counts as available. Lack of permission only changes the
            // subtitle; the row stays and can still be chosen.
            if (m_deps.screenCaptureAvailable && !m_deps.screenCaptureAvailable())
                subtitle = QStringLiteral("Screen capture permission required");
        } else if (a == "copyAssistantEmail") {
            // The text to copy travels as the payload, so without a value the row would have
            // nothing to act on.
            if (!action.value)
                return std::nullopt;
            kind = {Type::CopyAssistantEmail, qs(*action.value)};
        } else if (a == "switchTheme")
            kind = QuickLaunchResultKind::plain(Type::SwitchTheme);
        else
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    return row(std::move(id), qs(item.label), std::move(subtitle), icon, std::move(kind));
}

// Builds the action rows for an empty query, in configured order, and makes sure that one for a
// new chat and one for a new task are among them. If the configuration offers only "newDocument",
// the result is chat, task, document.
std::vector<QuickLaunchResult> QuickLaunchDataSource::defaultActionResults() const
{
    std::vector<QuickLaunchResult> rows;
    if (const std::vector<CommandMenuItem> *items = groupItems(QStringLiteral("actions"))) {
        for (const CommandMenuItem &item : *items) {
            // These two go through their own builders so that their ids are the same as in the
            // rows shown for a typed query.
            if (item.action.actionId == "newChat")
                rows.push_back(newChatRow({}));
            else if (item.action.actionId == "newTask")
                rows.push_back(newTaskRow({}));
            else if (std::optional<QuickLaunchResult> r = result(item))
                rows.push_back(std::move(*r));
        }
    }
    // This has to come before the task check, which looks up the chat row and inserts right behind
    // it. Without a chat row, chat + 1 would step past the end.
    if (!hasType(rows, Type::NewChat))
        rows.insert(rows.begin(), newChatRow({}));
    if (!hasType(rows, Type::NewTask)) {
        auto chat = std::find_if(rows.begin(), rows.end(),
                                 [](const QuickLaunchResult &r) { return r.kind.type == Type::NewChat; });
        rows.insert(chat + 1, newTaskRow({}));
    }
    return rows;
}

// Cuts the default actions right after the first new-task row, so that results() can put the
// pinned section in between. Chat, task, document gives chat and task in the first part and
// document in the second.
std::pair<std::vector<QuickLaunchResult>, std::vector<QuickLaunchResult>>
QuickLaunchDataSource::defaultActionsAroundPinned() const
{
    std::vector<QuickLaunchResult> all = defaultActionResults();
    auto task = std::find_if(all.begin(), all.end(),
                             [](const QuickLaunchResult &r) { return r.kind.type == Type::NewTask; });
    if (task == all.end())
        return {std::move(all), {}};
    // The tail is moved out before it is erased. Erasing from task + 1 leaves `task` and the rows
    // before it untouched.
    std::vector<QuickLaunchResult> trailing(std::make_move_iterator(task + 1), std::make_move_iterator(all.end()));
    all.erase(task + 1, all.end());
    return {std::move(all), std::move(trailing)};
}

// An unset isUnread counts as read and gives no subtitle.
std::vector<QuickLaunchResult> QuickLaunchDataSource::pinnedThreadResults() const
{
    std::vector<QuickLaunchResult> rows;
    for (const QuickLaunchThread &t : m_pinnedThreads)
        rows.push_back(row(QStringLiteral("thread-") + t.id, t.title,
                           t.isUnread.value_or(false) ? std::optional<QString>(QStringLiteral("Unread")) : std::nullopt,
                           QStringLiteral("pin"), {Type::PinnedThread, t}));
    return rows;
}

std::vector<QuickLaunchResult> QuickLaunchDataSource::pinnedTaskResults() const
{
    std::vector<QuickLaunchResult> rows;
    for (const PinnedTask &t : m_pinnedTasks)
        rows.push_back(row(QStringLiteral("task-") + qs(t._id),
                           t.title.empty() ? QStringLiteral("Untitled task") : qs(t.title), QStringLiteral("Task"),
                           QStringLiteral("checkmark-square-02"), {Type::PinnedTask, t}));
    return rows;
}

// Tasks come before threads. Both lists are used whatever their load state, so whatever has
// arrived is shown.
std::vector<QuickLaunchResult> QuickLaunchDataSource::pinnedItemResults() const
{
    std::vector<QuickLaunchResult> rows = pinnedTaskResults();
    for (QuickLaunchResult &r : pinnedThreadResults())
        rows.push_back(std::move(r));
    return rows;
}

// The order of the tests sets the priority. A running retry hides the failure; one failed source
// counts as Failed even if the other delivered items; and items from one source show while the
// other is still loading. Empty is reported only once neither source is loading.
PinnedSectionPresentation QuickLaunchDataSource::pinnedSectionPresentation() const
{
    if (m_isRetryingPinnedItems)
        return PinnedSectionPresentation::Retrying;
    if (m_pinnedThreadsState == PinnedItemsState::Failed || m_pinnedTasksState == PinnedItemsState::Failed)
        return PinnedSectionPresentation::Failed;
    if (!m_pinnedThreads.empty() || !m_pinnedTasks.empty())
        return PinnedSectionPresentation::Items;
    if (m_pinnedThreadsState != PinnedItemsState::Loading && m_pinnedTasksState != PinnedItemsState::Loading)
        return PinnedSectionPresentation::Empty;
    return PinnedSectionPresentation::Loading;
}

std::vector<QuickLaunchResult> QuickLaunchDataSource::pinnedSectionResults() const
{
    switch (pinnedSectionPresentation()) {
    case PinnedSectionPresentation::Loading:
    case PinnedSectionPresentation::Empty:
        return {};
    case PinnedSectionPresentation::Items:
    case PinnedSectionPresentation::Retrying:
        return pinnedItemResults();
    // Items that did load stay visible, and the retry row goes after them. During a retry the same
    // items are shown without that row.
    case PinnedSectionPresentation::Failed: {
        std::vector<QuickLaunchResult> rows = pinnedItemResults();
        rows.push_back(row(QStringLiteral("retry-pinned-items"), QStringLiteral("Couldn\u2019t load pinned items"),
                           QStringLiteral("Retry"), QStringLiteral("alert-02"),
                           QuickLaunchResultKind::plain(Type::RetryPinnedItems)));
        return rows;
    }
    }
    return {};
}

// Turns the current hits of the session search into rows, in the order of the hits. The query is
// not looked at here: the rows reflect whatever m_sessionSearch holds, and there are none while it
// has no hits.
std::vector<QuickLaunchResult> QuickLaunchDataSource::sessionSearchResults() const
{
    std::vector<QuickLaunchResult> rows;
    const auto &hits = m_sessionSearch->hits();
    if (!hits)
        return rows;
    for (const SessionSearchHit &hit : *hits) {
        QuickLaunchResult r;
        r.id = QStringLiteral("session-") + hit.sessionId;
        r.titleHighlight = SessionSearchPresentation::highlightedText(hit.titleHighlighted);
        // A snippet that merely repeats the title is left out, so the row does not say the same
        // thing twice.
        if (hit.snippet && !SessionSearchPresentation::snippetRestatesTitle(hit.snippet, hit.title))
            r.subtitleHighlight = SessionSearchPresentation::highlightedText(hit.snippet);
        // The plain title is taken from the highlighted text when there is one, so both hold the
        // same characters. Otherwise the hit's own title is used, then the placeholder.
        r.title = r.titleHighlight ? r.titleHighlight->plainText() : hit.title.value_or(QStringLiteral("(untitled)"));
        if (r.subtitleHighlight)
            r.subtitle = r.subtitleHighlight->plainText();
        r.icon = hit.threadType == QLatin1String("task")        ? QStringLiteral("checkmark-square-02")
                 : hit.threadType == QLatin1String("recording") ? QStringLiteral("audio-wave-01")
                                                                : QStringLiteral("message-circle");
        r.kind = {Type::Session, hit};
        rows.push_back(std::move(r));
    }
    return rows;
}

// Rows of one configured group that match the typed query. An item can match and still be missing,
// when result() finds that it cannot be carried out.
std::vector<QuickLaunchResult> QuickLaunchDataSource::configResults(const QString &group,
                                                                   const QString &lowerQuery) const
{
    std::vector<QuickLaunchResult> rows;
    const std::vector<CommandMenuItem> *items = groupItems(group);
    if (!items)
        return rows;
    for (const CommandMenuItem &item : *items) {
        // results() has already put these two at the top with the query in them; listing them here
        // would offer the same action twice.
        if (item.action.actionId == "newChat" || item.action.actionId == "newTask")
            continue;
        if (!matches(item, lowerQuery))
            continue;
        if (std::optional<QuickLaunchResult> r = result(item))
            rows.push_back(std::move(*r));
    }
    return rows;
}

// Rows from the loaded lists, chosen by the section's id; an unknown id gives none. People and
// routines are filtered by the query here.
std::vector<QuickLaunchResult> QuickLaunchDataSource::dynamicResults(const QString &source,
                                                                    const QString &lowerQuery) const
{
    std::vector<QuickLaunchResult> rows;
    if (source == QLatin1String("people")) {
        for (const Person &p : m_people) {
            const bool hit = containsText(qs(p.name).toLower(), lowerQuery) ||
                             (p.email && containsText(qs(*p.email).toLower(), lowerQuery));
            if (hit)
                rows.push_back(row(QStringLiteral("person-") + qs(p.id), qs(p.name), qs(p.email),
                                   QStringLiteral("address-book"), {Type::Person, p}));
        }
    } else if (source == QLatin1String("content")) {
        // Content is taken over as it stands, without comparing it to lowerQuery, so
        // m_contentResults alone decides what appears.
        for (const QuickLaunchContentNode &n : m_contentResults)
            rows.push_back(row(QStringLiteral("content-") + n.id, n.label(), n.subtitle(), n.icon(), {Type::Content, n}));
    } else if (source == QLatin1String("routines")) {
        for (const QuickLaunchWorkflow &w : m_workflows) {
            const bool hit = containsText(w.name.toLower(), lowerQuery) ||
                             (w.description && containsText(w.description->toLower(), lowerQuery));
            // Only an explicit false reads "Disabled"; an unset isEnabled does not compare equal
            // to false and reads "Active".
            if (hit)
                rows.push_back(row(QStringLiteral("workflow-") + w.id, w.name,
                                   w.isEnabled == false ? QStringLiteral("Disabled") : QStringLiteral("Active"),
                                   QStringLiteral("zap"), {Type::Workflow, w}));
        }
    }
    return rows;
}

// With no query: the actions up to the new task, the pinned section, then the remaining actions.
// With a query: new chat, new task, session hits, and then the matches of each section in
// configured order.
std::vector<QuickLaunchResult> QuickLaunchDataSource::results(const QString &query) const
{
    if (query.isEmpty()) {
        auto [leading, trailing] = defaultActionsAroundPinned();
        for (QuickLaunchResult &r : pinnedSectionResults())
            leading.push_back(std::move(r));
        for (QuickLaunchResult &r : trailing)
            leading.push_back(std::move(r));
        // `leading` is a structured binding, which a plain return would copy, so the move is
        // spelled out.
        return std::move(leading);
    }
    std::vector<QuickLaunchResult> rows{newChatRow(query), newTaskRow(query)};
    for (QuickLaunchResult &r : sessionSearchResults())
        rows.push_back(std::move(r));
    // Lowered once for all sections; the matching helpers rely on it. The chat and task rows above
    // keep the text as typed.
    const QString lowerQuery = query.toLower();
    for (const CommandMenuSection &section : m_commandMenuSections) {
        // A section of any other kind leaves this empty and adds no rows.
        std::vector<QuickLaunchResult> part;
        if (section.kind == "group")
            part = configResults(qs(section.id), lowerQuery);
        else if (section.kind == "dynamic")
            part = dynamicResults(qs(section.id), lowerQuery);
        for (QuickLaunchResult &r : part)
            rows.push_back(std::move(r));
    }
    return rows;
}

} // namespace zelm::quicklaunch
