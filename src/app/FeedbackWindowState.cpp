/*
 * Keeps one counter per service root and signals each increase, which tells the feedback window
 * that its form is out of date.
 */
#include "app/FeedbackWindowState.h"

#include "core/ServiceRoot.h"

#include <QApplication>
#include <QWidget>

#include <memory>

namespace zelm {

FeedbackWindowState &FeedbackWindowState::shared()
{
    return ServiceRoot::current().instance<FeedbackWindowState>([] { return std::make_unique<FeedbackWindowState>(); });
}

void FeedbackWindowState::noteWillOpen()
{
    const QString title = QString::fromLatin1(windowTitle);
    for (QWidget *window : QApplication::topLevelWidgets()) {
        // A hidden window does not count as open, so asking for it again raises the count.
        if (window->isVisible() && window->windowTitle() == title)
            return;
    }
    ++m_openCount;
    Q_EMIT openCountChanged(m_openCount);
}

} // namespace zelm

#include "moc_FeedbackWindowState.cpp"
