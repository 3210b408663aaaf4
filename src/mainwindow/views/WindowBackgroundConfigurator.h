#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace zelm::mainwindow {

// The window settings the two looks of the main window differ in.
class WindowChrome {
public:
    struct TitleBar {
        bool transparent = false;
        bool fullSize = false; // content runs under the title bar
        bool movable = false;  // movable by its background
        friend bool operator==(const TitleBar &, const TitleBar &) = default;
    };

    virtual ~WindowChrome() = default;
    virtual TitleBar titleBar() const = 0;
    virtual void setTitleBar(TitleBar titleBar) = 0;
    virtual bool isOpaque() const = 0;
    virtual void setOpaque(bool opaque) = 0;
    // None when the window has no colour of its own.
    virtual std::optional<QColor> backgroundColor() const = 0;
    virtual void setBackgroundColor(const QColor &color) = 0;
};

// Switches a window between the desktop-shell look (title bar transparent,
// content under it, not movable by the background, not opaque, clear) and
// the classic look (the title bar it had when first met, opaque, the web
// application's background colour). Writes only what differs. Main thread.
class WindowBackgroundConfigurator {
public:
    // `window` identifies the window (its lifetime ends the record);
    // `chrome` reaches its settings. Without a window nothing happens.
    void configureIfNeeded(QObject *window, WindowChrome *chrome, bool messaging, const QColor &classicBackground);

    QObject *configuredWindow() const { return m_window.data(); }
    std::optional<bool> configuredMessaging() const { return m_messaging; }
    std::optional<WindowChrome::TitleBar> classicChrome() const { return m_classicChrome; }

private:
    QPointer<QObject> m_window;
    std::optional<bool> m_messaging;
    std::optional<WindowChrome::TitleBar> m_classicChrome;
};

// A top-level widget's settings. Opaqueness and the background colour are
// the window's own; Linux window managers draw the title bar themselves, so
// the title-bar settings are kept on the window (as properties) with no
// effect on it.
class WidgetWindowChrome final : public WindowChrome {
public:
    explicit WidgetWindowChrome(QWidget *window) : m_window(window) {}
    TitleBar titleBar() const override;
    void setTitleBar(TitleBar titleBar) override;
    bool isOpaque() const override;
    void setOpaque(bool opaque) override;
    std::optional<QColor> backgroundColor() const override;
    void setBackgroundColor(const QColor &color) override;

private:
    QWidget *m_window;
};

// The invisible widget the root view places behind its content: each time
// it is shown or its window or interface changes, it configures its window.
class WindowBackgroundView final : public QWidget {
    Q_OBJECT
public:
    WindowBackgroundView(std::function<bool()> isMessaging, std::function<QColor()> classicBackground,
                         QWidget *parent = nullptr);
    // The interface may have changed.
    void refresh();
    const WindowBackgroundConfigurator &configurator() const { return m_configurator; }

protected:
    bool event(QEvent *event) override;

private:
    std::function<bool()> m_isMessaging;
    std::function<QColor()> m_classicBackground;
    WindowBackgroundConfigurator m_configurator;
};

} // namespace zelm::mainwindow
