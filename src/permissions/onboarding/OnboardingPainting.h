#pragma once

#include "design/icons/ZelmIconName.h"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;
class QScrollArea;

namespace zelm::permissions {

// Draws icon `name` at `size` points centred in `rect`, in `color`.
void drawIcon(QPainter &painter, ZelmIconName name, qreal size, const QRectF &rect, const QColor &color);

// A frameless area that scrolls its content up and down, never sideways,
// over its parent's background.
QScrollArea *verticalScrollArea(QWidget *parent);

// One line of text, cut at its end with an ellipsis when it does not fit.
// The full text is its tooltip. Draws nothing but the text.
class ElidedLabel final : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return m_text; }
    // The text as drawn at the current width.
    QString shownText() const;
    void setColor(const QColor &color);
    void setAlignment(Qt::Alignment alignment);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QColor m_color;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

} // namespace zelm::permissions
