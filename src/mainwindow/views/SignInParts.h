#pragma once

// Pieces of the sign-in screens and nothing else: the logo, the shimmering
// status line, the provider button and the recovery link.

#include "core/Clock.h"
#include "design/ColorScheme.h"
#include "design/FocusRing.h"
#include "mainwindow/views/Tween.h"

#include <QAbstractButton>
#include <QWidget>

namespace zelm::mainwindow {

// The product logo filled in one colour, at a fixed size.
class LogoView final : public QWidget {
    Q_OBJECT
public:
    LogoView(QSize size, QWidget *parent = nullptr);
    void setColor(const QColor &color);
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
};

// A line of text with a highlight band sweeping across its glyphs: a band
// 0.4 × the width, clear → colour at 0.9 → clear, travelling from −0.2 × W
// to 1.2 × W in 1.4 s and starting again. The band is visible only inside
// the glyphs. It moves at `frameInterval` while shown, for at most
// `runLimit` per appearance, then the text stays still; no timer runs while
// it is hidden.
class ShimmerLabel final : public QWidget {
    Q_OBJECT
public:
    static constexpr Duration sweep = std::chrono::milliseconds(1400);
    // A soft band needs no more than 25 frames a second.
    static constexpr Duration frameInterval = std::chrono::milliseconds(40);
    static constexpr Duration runLimit = std::chrono::seconds(30);

    ShimmerLabel(const QString &text, Scheduler &scheduler, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    void setColors(const QColor &text, const QColor &band);
    QColor textColor() const { return m_textColor; }

    // Fraction of the sweep, 0 to 1.
    double phase() const;
    bool isRunning() const { return m_frame.isActive(); }
    // Frames drawn on the timer since construction.
    int frameCount() const { return m_frames; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void tick();

    QString m_text;
    QColor m_textColor;
    QColor m_bandColor;
    Scheduler &m_scheduler;
    MonotonicTime m_start{};
    ScopedTimer m_frame;
    bool m_stopped = false;
    int m_frames = 0;
};

// A provider button of the sign-in card: the title in the foreground colour
// on the page background, a rounded (radius 8) face with a divider border,
// a foreground wash at 0.08 while pressed and 0.04 while hovered (none when
// disabled; the hover wash eases over 0.12 s unless motion is reduced), and
// the whole button at 0.45 opacity when disabled. 40 points high, as wide as
// offered; the whole face takes clicks.
class SignInButton final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int height = 40;

    SignInButton(const QString &title, Scheduler &scheduler, QWidget *parent = nullptr);

    void setColorScheme(ColorScheme scheme);
    void setReduceMotion(bool reduce) { m_reduceMotion = reduce; }
    bool isHovered() const { return m_hovered; }
    // Keyboard focus shows the design's focus ring.
    bool showsFocusRing() const { return m_focusRing.shows(*this); }
    // The wash's opacity drawn now.
    double highlightOpacity() const { return m_highlight.value(); }
    // Where it is heading (the pressed wash applies at once).
    double targetHighlight() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    bool hitButton(const QPoint &pos) const override;

private:
    void setHovered(bool hovered);

    ColorScheme m_scheme = ColorScheme::light;
    bool m_hovered = false;
    bool m_reduceMotion = false;
    Tween m_highlight;
    FocusRing m_focusRing;
};

// A plain underlined text button of the signing-in screen.
class RecoveryLink final : public QAbstractButton {
    Q_OBJECT
public:
    explicit RecoveryLink(const QString &text, QWidget *parent = nullptr);
    void setColor(const QColor &color);
    QColor color() const { return m_color; }
    QSize sizeHint() const override;

    // Keyboard focus shows the design's focus ring around the text.
    bool showsFocusRing() const { return m_focusRing.shows(*this); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QColor m_color;
    FocusRing m_focusRing;
};

} // namespace zelm::mainwindow
