#pragma once

#include "design/ColorScheme.h"

#include <QWidget>

class QSplitter;

namespace zelm::sidebar {

class SidebarIconButton;

// The classic interface's workspace: the sidebar column beside the web
// content. Collapsing hides the column and shows a "Show Sidebar" button
// over the content's top leading corner. Main thread.
class SidebarSplitView final : public QWidget {
    Q_OBJECT
public:
    SidebarSplitView(QWidget *sidebar, QWidget *content, QWidget *parent = nullptr);

    void setCollapsed(bool collapsed);
    bool isCollapsed() const { return m_collapsed; }
    void setColorScheme(ColorScheme scheme);
    QWidget *sidebar() const { return m_sidebar; }
    QWidget *content() const { return m_content; }
    SidebarIconButton *showSidebarButton() const { return m_show; }

Q_SIGNALS:
    // The "Show Sidebar" button was clicked.
    void showSidebarRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeShowButton();

    QSplitter *m_splitter = nullptr;
    QWidget *m_sidebar = nullptr;
    QWidget *m_content = nullptr;
    SidebarIconButton *m_show = nullptr;
    bool m_collapsed = false;
};

} // namespace zelm::sidebar
