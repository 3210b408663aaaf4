#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace zelm::feedback {

// The feedback window's text: the system font at a pixel size, plain-text
// labels, and a colour for every text role of a widget.
class FeedbackWidgets {
public:
    static QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal);
    static void setTextColor(QWidget *widget, const QColor &color);
    static QLabel *makeLabel(const QString &text, int pixelSize, QFont::Weight weight, QWidget *parent);
};

} // namespace zelm::feedback
