#include "app/MainWindow.h"

#include <QShowEvent>

namespace zelm {

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QString::fromLatin1(identifier));
    setWindowTitle(QString::fromLatin1(title));
    resize(defaultSize);
}

void MainWindow::setContent(QWidget *content)
{
    content->setMinimumSize(minimumContentSize);
    setCentralWidget(content);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        Q_EMIT shown();
}

} // namespace zelm
