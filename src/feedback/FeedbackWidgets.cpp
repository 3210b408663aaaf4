/*
 * Gives widgets a common font, text colour and label set-up, with makeLabel() building on
 * systemFont().
 */
#include "feedback/FeedbackWidgets.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>

namespace zelm::feedback {

QFont FeedbackWidgets::systemFont(int pixelSize, QFont::Weight weight)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

void FeedbackWidgets::setTextColor(QWidget *widget, const QColor &color)
{
    // The Disabled group is left alone, so a disabled widget keeps the dimmed text of its own
    // palette.
    QPalette palette = widget->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive})
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(group, role, color);
    widget->setPalette(palette);
}

QLabel *FeedbackWidgets::makeLabel(const QString &text, int pixelSize, QFont::Weight weight, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(systemFont(pixelSize, weight));
    // Without this QLabel guesses the format, and text containing tags could be drawn as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace zelm::feedback
