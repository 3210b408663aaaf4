#pragma once

#include "sidebar/SidebarThread.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <vector>

namespace zelm::sidebar {

// The thread-list filters that the web application chooses (its
// "sidebarThreads" message) and the sidebar's section options change. Not
// stored: each launch starts from the initial values. One per process
// (the app's root owns it). Main thread.
class SidebarThreadPrefs : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showRecents READ showRecents WRITE setShowRecents NOTIFY showRecentsChanged)
    Q_PROPERTY(bool showPinned READ showPinned WRITE setShowPinned NOTIFY showPinnedChanged)
    Q_PROPERTY(bool filterUnread READ filterUnread WRITE setFilterUnread NOTIFY filterUnreadChanged)
    Q_PROPERTY(bool filterRead READ filterRead WRITE setFilterRead NOTIFY filterReadChanged)
    Q_PROPERTY(bool filterTasks READ filterTasks WRITE setFilterTasks NOTIFY filterTasksChanged)
    Q_PROPERTY(bool filterRecordings READ filterRecordings WRITE setFilterRecordings NOTIFY filterRecordingsChanged)
public:
    explicit SidebarThreadPrefs(QObject *parent = nullptr);

    bool showRecents() const { return m_showRecents; }
    bool showPinned() const { return m_showPinned; }
    bool filterUnread() const { return m_filterUnread; }
    bool filterRead() const { return m_filterRead; }
    bool filterTasks() const { return m_filterTasks; }
    bool filterRecordings() const { return m_filterRecordings; }
    void setShowRecents(bool value);
    void setShowPinned(bool value);
    void setFilterUnread(bool value);
    void setFilterRead(bool value);
    void setFilterTasks(bool value);
    void setFilterRecordings(bool value);

    // The page's choices: each known key becomes true for exactly "true" and
    // false for any other text; other keys ("action" among them) are ignored.
    void apply(const QMap<QString, QString> &values);
    // The threads that pass the four filters, in order.
    std::vector<SidebarThread> visible(const std::vector<SidebarThread> &threads) const;
    bool passes(const SidebarThread &thread) const;

Q_SIGNALS:
    void showRecentsChanged(bool value);
    void showPinnedChanged(bool value);
    void filterUnreadChanged(bool value);
    void filterReadChanged(bool value);
    void filterTasksChanged(bool value);
    void filterRecordingsChanged(bool value);
    // After any of the six changed.
    void changed();

private:
    void write(bool &field, bool value, void (SidebarThreadPrefs::*signal)(bool));

    bool m_showRecents = false;
    bool m_showPinned = true;
    bool m_filterUnread = true;
    bool m_filterRead = true;
    bool m_filterTasks = false;
    bool m_filterRecordings = true;
};

// The web interface preferences the sidebar may set in the page: a fixed
// list, so no other text reaches the page's preference store.
enum class SidebarUiPref {
    showUnread,
    showRead,
    includeTaskThreads,
    includeRecordingThreads,
    pinnedOnHome,
    recentThreadsOnHome,
};
QString uiPrefKey(SidebarUiPref pref);

} // namespace zelm::sidebar
