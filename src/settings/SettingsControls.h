#pragma once

#include "design/ColorScheme.h"
#include "design/icons/ZelmIconName.h"

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace zelm::settings {

// The scheme the widget is drawn in, read from its palette.
ColorScheme schemeOf(const QWidget &widget);

// The minimum height of every settings row.
inline constexpr int settingsRowHeight = 28;

// A label that shows outside text as it is: never rich text, never links.
QLabel *plainLabel(const QString &text, QWidget *parent = nullptr);

// Takes a widget out of its layout and parent and deletes it once control
// is back in the event loop: a button replaced from its own click handler must outlive
// that handler. Null does nothing.
void retireWidget(QWidget *widget);

// One labelled row: the label on one line at the leading edge, at least 12
// points of space, the control at its own width at the trailing edge.
class SettingsFormRow final : public QWidget {
    Q_OBJECT
public:
    SettingsFormRow(const QString &label, QWidget *control, QWidget *parent = nullptr);
    // A row of a control alone (a switch with its own title).
    explicit SettingsFormRow(QWidget *control, QWidget *parent = nullptr);

    QLabel *label() const { return m_label; }
    QWidget *control() const { return m_control; }

private:
    QLabel *m_label = nullptr;
    QWidget *m_control = nullptr;
};

// A group of rows: a header, the rows on a rounded card with dividers
// between them, and an optional footer.
class SettingsSection final : public QWidget {
    Q_OBJECT
public:
    explicit SettingsSection(const QString &header, const QString &footer = {}, QWidget *parent = nullptr);

    void addRow(QWidget *row);
    QLabel *header() const { return m_header; }
    QLabel *footer() const { return m_footer; }

private:
    QLabel *m_header = nullptr;
    QLabel *m_footer = nullptr;
    QFrame *m_card = nullptr;
    QVBoxLayout *m_rows = nullptr;
};

// A small coloured status label: an icon and a text in `tint`, on the tint
// at 14 % opacity.
class SettingsStatusChip final : public QWidget {
    Q_OBJECT
public:
    SettingsStatusChip(const QString &text, ZelmIconName icon, QColor tint, QWidget *parent = nullptr);
    QString text() const { return m_text; }
    QColor tint() const { return m_tint; }
    ZelmIconName icon() const { return m_icon; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    ZelmIconName m_icon;
    QColor m_tint;
};

// An on/off switch with an optional title on its leading side.
class SettingsSwitch final : public QAbstractButton {
    Q_OBJECT
public:
    explicit SettingsSwitch(const QString &title = {}, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
};

// The status colours of the chips.
QColor statusGreen(ColorScheme scheme);
QColor statusOrange(ColorScheme scheme);
QColor statusSecondary(ColorScheme scheme);
// Links, switches and the update indicator.
QColor systemBlue(ColorScheme scheme);

} // namespace zelm::settings
