/*
 * Keeps the launcher's query, attachments and selection, and turns keyboard actions into calls on
 * the injected callbacks. One flat index runs over the recording commands, then the interrupted
 * recordings, then the result rows, so a row is found by subtracting the counts before it. Rows
 * are not stored: they are asked from the data source each time, and m_lastIds remembers just
 * their ids so that the selected row can be found again after a change.
 */
#include "quicklaunch/model/QuickLaunchViewModel.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"

#include <algorithm>

namespace zelm::quicklaunch {

namespace {
const Logger logger("quicklaunch");
using Type = QuickLaunchResultKind::Type;

// An unset callback answers with the fallback, which the caller chooses: here an unset isSynced or
// isConnected counts as true and an unset recordingActive as false.
bool call(const std::function<bool()> &f, bool fallback) { return f ? f() : fallback; }
} // namespace

QuickLaunchViewModel::QuickLaunchViewModel(Dependencies dependencies, std::vector<QuickLaunchPastedImage> images,
                                           std::vector<QuickLaunchDroppedFile> files, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_images(std::move(images)), m_files(std::move(files))
{
    // The first change is compared with these ids; with an empty list the selection could only be
    // clamped, not follow its row.
    m_lastIds = resultIds();
    if (m_deps.dataSource)
        connectGuarded(m_deps.dataSource, &QuickLaunchDataSource::changed, this, logger,
                       "QuickLaunchViewModel.dataSourceChanged", [this] { resultsMayHaveChanged(); });
}

QString QuickLaunchViewModel::placeholder() const
{
    if (!call(m_deps.isSynced, true))
        return QStringLiteral("Sign in to access your assistant.");
    return hasAttachments() ? QStringLiteral("Add a message...") : QStringLiteral("Search or start a chat");
}

QuickLaunchViewModel::Mode QuickLaunchViewModel::mode() const
{
    // The order of the checks is the precedence. A running recording suppresses Offline, so its
    // commands stay reachable without a connection.
    const bool recording = call(m_deps.recordingActive, false);
    if (!call(m_deps.isConnected, true) && !recording)
        return Mode::Offline;
    if (call(m_deps.showMicrophoneOnboarding, false))
        return Mode::MicrophonePermission;
    if (m_selectedRecordingId) {
        // An id that has left the list falls through to Search, but m_selectedRecordingId is kept,
        // so Recovery returns if the id does.
        const auto &ids = m_deps.openableRecordingIds ? m_deps.openableRecordingIds : m_deps.partialRecordingIds;
        if (ids && ids().contains(*m_selectedRecordingId))
            return Mode::Recovery;
    }
    return Mode::Search;
}

// The commands take indexes 0 to 2 while a recording is active, and what follows them is shifted
// by this count.
int QuickLaunchViewModel::recordingCommandCount() const { return call(m_deps.recordingActive, false) ? 3 : 0; }

int QuickLaunchViewModel::partialCount() const
{
    return m_deps.partialRecordingIds ? int(m_deps.partialRecordingIds().size()) : 0;
}

std::vector<QuickLaunchResult> QuickLaunchViewModel::results() const
{
    // Attachments or a line break in the query mean there are no rows, so resultIds() is empty
    // then too.
    if (isComposerMode() || !m_deps.dataSource)
        return {};
    return m_deps.dataSource->results(m_query);
}

QStringList QuickLaunchViewModel::resultIds() const
{
    QStringList ids;
    for (const QuickLaunchResult &r : results())
        ids << r.id;
    return ids;
}

void QuickLaunchViewModel::setSelectedIndex(int index)
{
    // The index is not range-checked here; moveSelection() wraps it, and confirmSelection() finds
    // no row for one beyond the list.
    if (index == m_selectedIndex)
        return;
    m_selectedIndex = index;
    Q_EMIT changed();
}

void QuickLaunchViewModel::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    // Stored before updateQuery(), so that a change signal arriving during that call already reads
    // the new query.
    m_query = query;
    // The selection moves to the first result before the new rows arrive.
    m_selectedIndex = resultSelectionOffset();
    if (m_deps.dataSource)
        m_deps.dataSource->updateQuery(query);
    // The new ids become the baseline without reconciling, which keeps the selection on the first
    // result instead of following the old row.
    m_lastIds = resultIds();
    Q_EMIT changed();
}

void QuickLaunchViewModel::resultsMayHaveChanged()
{
    const QStringList ids = resultIds();
    if (ids != m_lastIds) {
        m_selectedIndex = reconciledSelectionIndex(m_selectedIndex, resultSelectionOffset(), m_lastIds, ids);
        m_lastIds = ids;
    }
    // Emitted even when the ids are equal, as a row's content can change under the same id.
    Q_EMIT changed();
}

int QuickLaunchViewModel::reconciledSelectionIndex(int selectedIndex, int leadingCount, const QStringList &oldIds,
                                                   const QStringList &newIds)
{
    // Commands and interrupted recordings are not in the id lists, so an index among them stays.
    // With leadingCount 3, index 4 and old ids a, b, c, the selected row is b; if the new ids are
    // b, c, the answer is 3.
    if (selectedIndex < leadingCount)
        return selectedIndex;
    const int o = selectedIndex - leadingCount;
    if (o < oldIds.size()) {
        const qsizetype at = newIds.indexOf(oldIds.at(o));
        if (at >= 0)
            return leadingCount + int(at);
    }
    // Without rows the selection falls back to the last leading entry, or to 0 when there is none.
    if (newIds.isEmpty())
        return std::max(leadingCount - 1, 0);
    return leadingCount + std::min(o, int(newIds.size()) - 1);
}

bool QuickLaunchViewModel::isFirstSessionResult(const std::vector<QuickLaunchResult> &results, int index)
{
    if (index < 0 || index >= int(results.size()) || results[index].kind.type != Type::Session)
        return false;
    // For the kinds NewChat, Session, Session only index 1 qualifies.
    return index == 0 || results[index - 1].kind.type != Type::Session;
}

void QuickLaunchViewModel::moveSelection(int delta)
{
    if (isComposerMode())
        return;
    const int c = recordingCommandCount();
    // Signed out, a single sign-in entry stands in for the recordings and rows.
    const int n = call(m_deps.isSynced, true) ? c + partialCount() + int(results().size()) : c + 1;
    // Guards the modulo below against zero. Adding n there wraps a negative remainder: index 0,
    // delta -1 and n 5 give -1, then 4.
    if (n < 1)
        return;
    // A selection left beyond a shrunk list comes back into range here.
    setSelectedIndex((((m_selectedIndex + delta) % n) + n) % n);
}

QuickLaunchViewModel::Confirm QuickLaunchViewModel::confirmSelection()
{
    // SubmitComposer is returned even if submitComposer() decides not to send.
    if (isComposerMode()) {
        submitComposer();
        return Confirm::SubmitComposer;
    }
    // The ranges are tested in index order, and the commands come before the sign-in check, so
    // they work while signed out.
    const int c = recordingCommandCount();
    if (m_selectedIndex >= 0 && m_selectedIndex < c) {
        if (m_deps.onRecordingCommand)
            m_deps.onRecordingCommand(m_selectedIndex);
        return Confirm::RecordingCommand;
    }
    if (!call(m_deps.isSynced, true)) {
        if (m_deps.onSignIn)
            m_deps.onSignIn();
        return Confirm::SignIn;
    }
    const QStringList partials = m_deps.partialRecordingIds ? m_deps.partialRecordingIds() : QStringList();
    if (m_selectedIndex >= c && m_selectedIndex < c + partials.size()) {
        setSelectedRecordingId(partials.at(m_selectedIndex - c));
        return Confirm::OpenRecording;
    }
    const std::vector<QuickLaunchResult> rows = results();
    // With three commands and two interrupted recordings, index 6 is row 1.
    const int k = m_selectedIndex - c - int(partials.size());
    if (k < 0 || k >= int(rows.size()))
        return Confirm::Nothing;
    const QuickLaunchResult chosen = rows[k];
    if (chosen.kind.type == Type::RetryPinnedItems) {
        // The data source is not null here: results() gives no rows without one.
        m_deps.dataSource->retryPinnedItems();
        // The retry row may be gone now, so the selection goes to the last default action before
        // the pinned items: with 2 of them and nothing ahead, index 1.
        const int leading = int(m_deps.dataSource->defaultActionsAroundPinned().first.size());
        m_lastIds = resultIds();
        setSelectedIndex(c + int(partials.size()) + std::max(leading - 1, 0));
        return Confirm::RetriedPinned;
    }
    const Type t = chosen.kind.type;
    // For a recording or a capture, closing is left to the code behind onSelectResult.
    run(chosen, t != Type::StartRecording && t != Type::CaptureFullScreen && t != Type::CaptureSelection);
    return Confirm::Selected;
}

void QuickLaunchViewModel::run(const QuickLaunchResult &chosen, bool closeAfter)
{
    // Copies: the callback may destroy this model with the panel.
    const QuickLaunchResult row = chosen;
    const QString query = m_query;
    const auto images = m_images;
    const auto files = m_files;
    // Copied as well, because it is called after onSelectResult, when m_deps may no longer exist.
    const auto close = m_deps.close;
    if (m_deps.onSelectResult)
        m_deps.onSelectResult(row, query, images, files);
    if (closeAfter && close)
        close();
}

bool QuickLaunchViewModel::selectCreationResult(Type type)
{
    if (!call(m_deps.isSynced, true) || !call(m_deps.isConnected, true))
        return false;
    if (type == Type::NewTask && hasAttachments())
        return false;
    if (!m_deps.dataSource)
        return false;
    // Asks the data source directly: results() is empty in composer mode, and submitComposer()
    // needs the new-chat row exactly then.
    const std::vector<QuickLaunchResult> rows = m_deps.dataSource->results(m_query);
    auto it = std::find_if(rows.begin(), rows.end(), [type](const QuickLaunchResult &r) { return r.kind.type == type; });
    if (it == rows.end())
        return false;
    run(*it, true);
    return true;
}

void QuickLaunchViewModel::submitComposer()
{
    // A query of nothing but line breaks opens the composer yet has no message to send.
    if (!canSubmitComposer())
        return;
    if (call(m_deps.isSynced, true) && !call(m_deps.isConnected, true)) {
        Q_EMIT notice(QStringLiteral("You're offline. Your message stays in the launcher: send it once you're back "
                                     "online."));
        return;
    }
    selectCreationResult(Type::NewChat);
}

void QuickLaunchViewModel::escape()
{
    if (hasAttachments()) {
        m_images.clear();
        m_files.clear();
        // Without attachments the composer may end and the rows return; the query is kept.
        resultsMayHaveChanged();
        return;
    }
    if (m_deps.close)
        m_deps.close();
}

void QuickLaunchViewModel::clear()
{
    m_images.clear();
    m_files.clear();
    m_query.clear();
    if (m_deps.dataSource)
        m_deps.dataSource->updateQuery(m_query);
    // Index 0 is the first recording command while a recording is active, not the first result.
    m_selectedIndex = 0;
    m_lastIds = resultIds();
    Q_EMIT changed();
}

int QuickLaunchViewModel::roomForAttachments() const
{
    // Images and files share one limit. The floor at 0 matters because the constructor accepts its
    // lists without checking it.
    return std::max(0, maxAttachments - int(m_images.size() + m_files.size()));
}

void QuickLaunchViewModel::addImages(const std::vector<QImage> &images) { addAttachments(images, {}); }

void QuickLaunchViewModel::addFiles(std::vector<QuickLaunchDroppedFile> files) { addAttachments({}, std::move(files)); }

void QuickLaunchViewModel::addAttachments(const std::vector<QImage> &images, std::vector<QuickLaunchDroppedFile> files)
{
    // Images take room before files, and room may run below zero. With room for 1, two images and
    // one small file keep the first image and leave out 2.
    int room = roomForAttachments();
    int leftOut = 0;
    for (const QImage &image : images) {
        if (room-- > 0)
            m_images.push_back({QUuid::createUuid(), image});
        else
            ++leftOut;
    }
    for (QuickLaunchDroppedFile &file : files) {
        // Files over the size limit are the reader's to report.
        if (file.data.size() > maxAttachmentBytes)
            continue;
        if (room-- > 0)
            m_files.push_back(std::move(file));
        else
            ++leftOut;
    }
    if (!images.empty())
        m_selectedIndex = 0;
    // The first attachment empties the rows, so the baseline must follow or the next change would
    // be compared with rows no longer shown.
    m_lastIds = resultIds();
    Q_EMIT changed();
    if (leftOut > 0)
        Q_EMIT notice(attachmentsLeftOutText(leftOut));
}

void QuickLaunchViewModel::removeAttachment(const QUuid &id)
{
    // The id is looked for in both lists; one found in neither removes nothing.
    std::erase_if(m_images, [&](const QuickLaunchPastedImage &i) { return i.id == id; });
    std::erase_if(m_files, [&](const QuickLaunchDroppedFile &f) { return f.id == id; });
    m_lastIds = resultIds();
    Q_EMIT changed();
}

void QuickLaunchViewModel::setSelectedRecordingId(std::optional<QString> id)
{
    if (id == m_selectedRecordingId)
        return;
    // An empty id leaves the recovery view, as mode() then skips that check.
    m_selectedRecordingId = std::move(id);
    Q_EMIT changed();
}

} // namespace zelm::quicklaunch

#include "moc_QuickLaunchViewModel.cpp"
