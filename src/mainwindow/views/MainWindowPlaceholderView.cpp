/*
 * Fills the shared logo screen with a fixed title and message; layout, colours and painting all
 * come from the base class.
 */
#include "mainwindow/views/MainWindowPlaceholderView.h"

namespace zelm {

MainWindowPlaceholderView::MainWindowPlaceholderView(QWidget *parent)
    : LogoMessageScreen(QStringLiteral("Zelm"),
                        QStringLiteral("Sign-in and the assistant's pages are not part of this build yet."), parent)
{
    setObjectName(QStringLiteral("mainWindowPlaceholder"));
}

} // namespace zelm

#include "moc_MainWindowPlaceholderView.cpp"
