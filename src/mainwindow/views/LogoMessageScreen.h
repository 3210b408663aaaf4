#pragma once

#include "design/ColorScheme.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace zelm {

namespace mainwindow {
class LogoView;
}

// A full-window screen of the logo, a bold title and a message centred on
// the window's background, in the scheme the owner passes in. Screens that
// say one thing (update required, nothing to show yet) are built on it.
class LogoMessageScreen : public QWidget {
    Q_OBJECT
public:
    // The owner passes the scheme in (Appearance::colorSchemeChanged).
    void setColorScheme(ColorScheme scheme);
    ColorScheme colorScheme() const { return m_scheme; }

protected:
    LogoMessageScreen(const QString &title, const QString &message, QWidget *parent);

    // Puts `widget` under the message, centred, `spaceAfter` above the
    // lower balance point.
    void addBelowMessage(QWidget *widget, int spaceAfter);
    // Colours the logo and the texts; a screen with more to colour extends
    // this and calls it.
    virtual void applyColors();

    void paintEvent(QPaintEvent *event) override;

private:
    ColorScheme m_scheme = ColorScheme::light;
    QVBoxLayout *m_layout = nullptr;
    mainwindow::LogoView *m_logo = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_message = nullptr;
};

} // namespace zelm
