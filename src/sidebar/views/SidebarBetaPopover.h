#pragma once

#include "core/Clock.h"
#include "design/ColorScheme.h"

#include <QWidget>

#include <chrono>
#include <functional>

class QLabel;
class QPushButton;

namespace zelm::sidebar {

// When the beta card is on screen: open while the pointer is over the pill
// or the card; closed 250 ms after it has left both, so the pointer can
// travel from one to the other. Main thread.
class BetaPopoverVisibility : public QObject {
    Q_OBJECT
public:
    static constexpr Duration closeDelay = std::chrono::milliseconds(250);

    explicit BetaPopoverVisibility(Scheduler &scheduler, QObject *parent = nullptr);

    bool isVisible() const { return m_visible; }
    void setPillHovered(bool hovered);
    void setCardHovered(bool hovered);
    // Closes at once and forgets both hovers (the card's button was used).
    void dismiss();

Q_SIGNALS:
    void visibleChanged(bool visible);

private:
    void update();
    void setVisible(bool visible);

    ScopedTimer m_close;
    bool m_pillHovered = false;
    bool m_cardHovered = false;
    bool m_visible = false;
};

// The card that invites feedback during the beta, shown beside the pill.
class BetaPopoverCard final : public QWidget {
    Q_OBJECT
public:
    explicit BetaPopoverCard(QWidget *parent = nullptr);
    void setColorScheme(ColorScheme scheme);
    QPushButton *feedbackButton() const { return m_button; }

Q_SIGNALS:
    void hoverChanged(bool hovered);
    void feedbackRequested();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    ColorScheme m_scheme = ColorScheme::light;
    QLabel *m_title = nullptr;
    QLabel *m_body = nullptr;
    QPushButton *m_button = nullptr;
};

} // namespace zelm::sidebar
