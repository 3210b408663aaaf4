#pragma once

#include "quicklaunch/search/SessionSearchText.h"
#include "quicklaunch/views/QuickLaunchPalette.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace zelm::quicklaunch {

// A painted list of launcher rows, with section headers and status lines
// that are not selectable. Clicking a row reports its selection index.
class QuickLaunchRowList final : public QWidget {
    Q_OBJECT
public:
    struct Entry {
        enum class Kind { Row, Header, Status };
        Kind kind = Kind::Row;
        QString title;
        std::optional<QString> subtitle;
        QString icon;
        std::optional<SessionSearchText> titleHighlight;
        std::optional<SessionSearchText> subtitleHighlight;
        // The selection index this row stands for (rows only).
        int index = -1;
        bool selected = false;
        bool danger = false;
    };

    static constexpr int rowHeight = 44;
    static constexpr int headerHeight = 26;

    explicit QuickLaunchRowList(QWidget *parent = nullptr);

    void setEntries(std::vector<Entry> entries, const QuickLaunchPalette &palette);
    // The vertical span of the row with that selection index.
    std::optional<std::pair<int, int>> spanOf(int index) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void activated(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    int heightOf(const Entry &entry) const;
    void drawText(QPainter &painter, const QRect &rect, const QString &plain,
                  const std::optional<SessionSearchText> &highlight, const QFont &font, const QColor &color);

    std::vector<Entry> m_entries;
    QuickLaunchPalette m_palette;
};

} // namespace zelm::quicklaunch
