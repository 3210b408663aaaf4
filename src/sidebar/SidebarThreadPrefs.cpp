/*
 * Holds the thread-list switches, announces their changes and applies the filters to threads. The
 * setters and apply() all end in write(), the one place that changes a field and emits signals.
 * The filter functions only read the fields, so a view redraws by calling visible() again after
 * changed().
 */
#include "sidebar/SidebarThreadPrefs.h"

namespace zelm::sidebar {

SidebarThreadPrefs::SidebarThreadPrefs(QObject *parent) : QObject(parent) {}

// An equal value returns before any signal, so a slot that sets the same value again cannot start
// a loop. The field is stored first, so slots of either signal read the new value.
void SidebarThreadPrefs::write(bool &field, bool value, void (SidebarThreadPrefs::*signal)(bool))
{
    if (field == value)
        return;
    field = value;
    Q_EMIT(this->*signal)(value);
    Q_EMIT changed();
}

void SidebarThreadPrefs::setShowRecents(bool value) { write(m_showRecents, value, &SidebarThreadPrefs::showRecentsChanged); }
void SidebarThreadPrefs::setShowPinned(bool value) { write(m_showPinned, value, &SidebarThreadPrefs::showPinnedChanged); }
void SidebarThreadPrefs::setFilterUnread(bool value) { write(m_filterUnread, value, &SidebarThreadPrefs::filterUnreadChanged); }
void SidebarThreadPrefs::setFilterRead(bool value) { write(m_filterRead, value, &SidebarThreadPrefs::filterReadChanged); }
void SidebarThreadPrefs::setFilterTasks(bool value) { write(m_filterTasks, value, &SidebarThreadPrefs::filterTasksChanged); }
void SidebarThreadPrefs::setFilterRecordings(bool value)
{
    write(m_filterRecordings, value, &SidebarThreadPrefs::filterRecordingsChanged);
}

void SidebarThreadPrefs::apply(const QMap<QString, QString> &values)
{
    using Setter = void (SidebarThreadPrefs::*)(bool);
    // The order of this table, not that of the map, decides the order of the signals. Each switch
    // that changes emits its own changed(), so three changes in one call emit it three times.
    static const std::pair<const char *, Setter> keys[] = {
        {"showRecents", &SidebarThreadPrefs::setShowRecents},
        {"showPinned", &SidebarThreadPrefs::setShowPinned},
        {"filterUnread", &SidebarThreadPrefs::setFilterUnread},
        {"filterRead", &SidebarThreadPrefs::setFilterRead},
        {"filterTasks", &SidebarThreadPrefs::setFilterTasks},
        {"filterRecordings", &SidebarThreadPrefs::setFilterRecordings},
    };
    for (const auto &[key, setter] : keys) {
        const auto found = values.constFind(QLatin1String(key));
        if (found != values.constEnd())
            (this->*setter)(*found == QLatin1String("true"));
    }
}

// Each filter lets its kind through when on, and a thread must pass all four tests. With the
// initial values an unread recording passes, while an unread task is held back by m_filterTasks.
// With both filterUnread and filterRead off, nothing passes.
bool SidebarThreadPrefs::passes(const SidebarThread &thread) const
{
    const bool unread = thread.unread();
    return (m_filterUnread || !unread) && (m_filterRead || unread) && (m_filterTasks || !thread.isTask.value_or(false))
           && (m_filterRecordings || !thread.isRecording.value_or(false));
}

std::vector<SidebarThread> SidebarThreadPrefs::visible(const std::vector<SidebarThread> &threads) const
{
    std::vector<SidebarThread> shown;
    for (const SidebarThread &thread : threads)
        if (passes(thread))
            shown.push_back(thread);
    return shown;
}

// These keys are not the ones apply() reads: there the unread filter is "filterUnread", here
// "sidebarThreadsShowUnread".
QString uiPrefKey(SidebarUiPref pref)
{
    switch (pref) {
    case SidebarUiPref::showUnread: return QStringLiteral("sidebarThreadsShowUnread");
    case SidebarUiPref::showRead: return QStringLiteral("sidebarThreadsShowRead");
    case SidebarUiPref::includeTaskThreads: return QStringLiteral("sidebarThreadsIncludeTaskThreads");
    case SidebarUiPref::includeRecordingThreads: return QStringLiteral("sidebarThreadsIncludeRecordingThreads");
    case SidebarUiPref::pinnedOnHome: return QStringLiteral("tasksShowPinnedOnHome");
    case SidebarUiPref::recentThreadsOnHome: return QStringLiteral("tasksShowRecentThreadsOnHome");
    }
    // Reached only by a value outside the enumerators, which gets a null string.
    return {};
}

} // namespace zelm::sidebar

#include "moc_SidebarThreadPrefs.cpp"
