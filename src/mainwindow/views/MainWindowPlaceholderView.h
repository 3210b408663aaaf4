#pragma once

#include "mainwindow/views/LogoMessageScreen.h"

namespace zelm {

// What the main window shows while the app gives it no content: the logo
// and a plain statement of that, nothing that looks like a feature.
class MainWindowPlaceholderView final : public LogoMessageScreen {
    Q_OBJECT
public:
    explicit MainWindowPlaceholderView(QWidget *parent = nullptr);
};

} // namespace zelm
