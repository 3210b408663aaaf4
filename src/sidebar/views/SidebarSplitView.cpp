/*
 * Lays two given widgets side by side in a splitter and can hide the first one. While it is
 * hidden, a floating button offers to bring it back. A click on that button only emits a signal:
 * the column stays hidden until the owner answers with setCollapsed(false).
 */
#include "sidebar/views/SidebarSplitView.h"

#include "sidebar/views/SidebarIconButton.h"
#include "sidebar/views/SidebarView.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"

#include <QHBoxLayout>
#include <QSplitter>

namespace zelm::sidebar {

namespace {
const Logger logger("sidebar");
}

SidebarSplitView::SidebarSplitView(QWidget *sidebar, QWidget *content, QWidget *parent)
    : QWidget(parent), m_sidebar(sidebar), m_content(content)
{
    setObjectName(QStringLiteral("sidebarSplit"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_splitter = new QSplitter(Qt::Horizontal, this);
    // Dragging the handle cannot squeeze a pane to nothing; the column is hidden through
    // setCollapsed().
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(1);
    m_splitter->addWidget(sidebar);
    m_splitter->addWidget(content);
    // Factors 0 and 1 give extra window width to the content.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({SidebarView::idealWidth, 10000});
    layout->addWidget(m_splitter);

    m_show = new SidebarIconButton(QStringLiteral("sidebar-left"), 16, QSize(24, 28), QStringLiteral("Show Sidebar"),
                                   this);
    m_show->setObjectName(QStringLiteral("showSidebar"));
    m_show->hide();
    connect(m_show, &QAbstractButton::clicked, this,
            guarded(logger, "SidebarSplitView::show", [this] { Q_EMIT showSidebarRequested(); }));
}

void SidebarSplitView::setCollapsed(bool collapsed)
{
    m_collapsed = collapsed;
    m_sidebar->setVisible(!collapsed);
    m_show->setVisible(collapsed);
    placeShowButton();
}

void SidebarSplitView::setColorScheme(ColorScheme scheme)
{
    m_show->setColorScheme(scheme);
}

void SidebarSplitView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeShowButton();
}

void SidebarSplitView::placeShowButton()
{
    m_show->move(8, 6);
    // The button is a sibling of the splitter and in no layout, so it must be lifted above it to
    // be seen and clicked.
    m_show->raise();
}

} // namespace zelm::sidebar

#include "moc_SidebarSplitView.cpp"
