#pragma once

#include "design/ColorScheme.h"

#include <QWidget>

class QLabel;

namespace zelm {
class ZelmIcon;
}

namespace zelm::mainwindow {

// The offline notice: the "wifi-off-01" icon and two lines of text, no
// controls (the root view restores by itself when the network returns). It
// paints no background of its own. Main thread.
class OfflineView final : public QWidget {
    Q_OBJECT
public:
    explicit OfflineView(QWidget *parent = nullptr);

    void setColorScheme(ColorScheme scheme);

    ZelmIcon *icon() const { return m_icon; }
    QLabel *title() const { return m_title; }
    QLabel *message() const { return m_message; }

private:
    void applyColors();

    ColorScheme m_scheme = ColorScheme::light;
    ZelmIcon *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_message = nullptr;
};

} // namespace zelm::mainwindow
