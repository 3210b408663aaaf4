#pragma once

#include "design/ColorScheme.h"

#include <QWidget>

class QLabel;

namespace zelm {

// What the main window shows while this build has no main-window content
// (sign-in, session restore and the web views come with the root view): the
// logo and a plain statement of that, nothing that looks like a feature.
class MainWindowPlaceholderView final : public QWidget {
    Q_OBJECT
public:
    explicit MainWindowPlaceholderView(QWidget *parent = nullptr);

    void setColorScheme(ColorScheme scheme);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void applyColors();

    ColorScheme m_scheme = ColorScheme::light;
    QWidget *m_logo = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_message = nullptr;
};

} // namespace zelm
