#pragma once

#include <QWidget>

namespace zelm {

// Speaks a short text through the screen reader. Qt's AT-SPI bridge drops
// alerts, and a label whose name changes away from the focus is not read;
// what Orca does read at once is a notification that is shown. Each
// announce() shows this notification anew, named with the text and holding
// it as its one label (drawn nowhere). It takes no room: the page shows
// the same text itself. Nothing is spoken while the page is hidden.
class AccessibleAnnouncer final : public QWidget {
    Q_OBJECT
public:
    explicit AccessibleAnnouncer(QWidget *parent);

    // The same text twice is spoken twice.
    void announce(const QString &text);
    // Leaves nothing stale for a screen reader to find.
    void clear();
    QString text() const;

private:
    QString m_text;
};

} // namespace zelm
