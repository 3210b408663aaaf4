// What the application root keeps belongs to that root: a root opened after
// another starts from nothing the earlier one set.
#include "app/AppRoot.h"
#include "core/ServiceRoot.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace zelm;

TEST(AppRootTest, TheWorkspaceContentGoesWithItsRoot)
{
    {
        ServiceRoot first;
        mainwindow::RootView::Content content;
        content.classic = [](QWidget *parent) -> QWidget * { return new QLabel(parent); };
        content.desktop = [](QWidget *parent, std::function<void(bool)>) -> QWidget * { return new QLabel(parent); };
        AppRoot::setWorkspaceContent(std::move(content));
        EXPECT_TRUE(AppRoot::currentWorkspaceContent().missing().isEmpty());
    }
    ServiceRoot second;
    EXPECT_EQ(AppRoot::currentWorkspaceContent().missing().size(), 2)
        << "the content of a root that is gone, with the services it held, outlived it";
}
