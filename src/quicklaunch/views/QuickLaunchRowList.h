#pragma once

#include "quicklaunch/search/SessionSearchText.h"
#include "quicklaunch/views/QuickLaunchPalette.h"

#include <QAccessible>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace zelm::quicklaunch {

// A painted list of launcher rows, with section headers and status lines
// that are not selectable. Clicking a row reports its selection index.
// Screen readers see one item per entry (QuickLaunchRowListAccessible):
// its title, subtitle, hint and selection, and a press that picks it.
class QuickLaunchRowList final : public QWidget {
    Q_OBJECT
public:
    struct Entry {
        enum class Kind { Row, Header, Status, RecordingHeader };
        // A result row, or a command row (the recording's controls), which
        // turns white on the accent colour under the pointer or selection.
        enum class Style { Result, Command };
        Kind kind = Kind::Row;
        Style style = Style::Result;
        QString title;
        std::optional<QString> subtitle;
        QString icon;
        std::optional<SessionSearchText> titleHighlight;
        std::optional<SessionSearchText> subtitleHighlight;
        // The selection index this row stands for (rows only).
        int index = -1;
        bool selected = false;
        bool danger = false;
        // The assigned shortcut of the row's action, shown as a key badge.
        std::optional<QString> shortcut;
        // A thread with unread messages: a dot on the icon.
        bool unread = false;
        // Its action cannot run now (screen capture not allowed): drawn
        // faint, still choosable.
        bool dimmed = false;
        // The subtitle in the link colour (the approvals page).
        bool linkSubtitle = false;
        // Status lines: a spinner, else the pin icon.
        bool showsProgress = true;
        // Spoken instead of the title when set.
        QString accessibleName;
        // What choosing it does, for screen readers.
        QString hint;
        // The recording header: its dot is steady while paused, and pulses
        // from this moment (ms since the epoch) while it records.
        bool paused = false;
        qint64 pulseOrigin = 0;
        // Reduce motion: the dot is steady at full strength while it records.
        bool steady = false;
    };

    static constexpr int rowHeight = 44;
    static constexpr int headerHeight = 26;
    // The return glyph in text presentation.
    static QString returnGlyph();
    // The recording dot's opacity `elapsedMs` after it appeared.
    static qreal pulseOpacity(qint64 elapsedMs, bool paused);

    explicit QuickLaunchRowList(QWidget *parent = nullptr);
    ~QuickLaunchRowList() override;

    void setEntries(std::vector<Entry> entries, const QuickLaunchPalette &palette);
    const std::vector<Entry> &entries() const { return m_entries; }
    // The recording dot is animating.
    bool isPulsing() const { return m_pulseTimer != 0; }
    // The rectangle of the entry at that position of `entries()`.
    QRect entryRect(int position) const;
    // Picks the row at that position, as a click does (rows only).
    void activateEntry(int position);
    // The position under the pointer, -1 for none.
    int hoveredPosition() const { return m_hovered; }
    // The vertical span of the row with that selection index.
    std::optional<std::pair<int, int>> spanOf(int index) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The item interfaces handed out for the entries, dropped when the
    // entries change.
    QAccessibleInterface *accessibleEntry(int position) const;

Q_SIGNALS:
    void activated(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    int heightOf(const Entry &entry) const;
    int positionAt(int y) const;
    void setHovered(int position);
    void dropAccessibleEntries();
    void paintRow(QPainter &painter, const Entry &entry, const QRect &box, bool hovered);
    void paintCommand(QPainter &painter, const Entry &entry, const QRect &box, bool hovered);
    void paintRecordingHeader(QPainter &painter, const Entry &entry, const QRect &box);
    // Key badges drawn right-aligned ending at `right`; returns their left edge.
    int paintBadges(QPainter &painter, const QStringList &texts, int right, int centreY);
    void drawText(QPainter &painter, const QRect &rect, const QString &plain,
                  const std::optional<SessionSearchText> &highlight, const QFont &font, const QColor &color);

    std::vector<Entry> m_entries;
    QuickLaunchPalette m_palette;
    int m_hovered = -1;
    int m_pulseTimer = 0;
    mutable std::vector<QAccessible::Id> m_accessibleIds;
};

} // namespace zelm::quicklaunch
