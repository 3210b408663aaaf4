#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

namespace zelm::permissions {

// Keeps the onboarding sheet from holding up a quit. A window carries the
// property "preventsApplicationTerminationWhenModal"; while it is true, the
// sheet's dialog refuses a close, and so the close of every window that
// quitting the application sends. This invisible widget, placed in the
// sheet, sets it to false on whichever window it is in while it is shown,
// and puts the window's earlier value back when it is hidden or destroyed.
// At most one window carries the changed value at a time. Main thread.
class OnboardingSheetTermination final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *property = "preventsApplicationTerminationWhenModal";

    explicit OnboardingSheetTermination(QWidget *parent = nullptr);
    ~OnboardingSheetTermination() override;

    // A window's setting; a window that never had one does not prevent it.
    static bool preventsTermination(const QWidget *window);
    static void setPreventsTermination(QWidget *window, bool prevents);

    bool isPresented() const { return m_isPresented; }
    QWidget *configuredWindow() const { return m_configuredWindow; }

    // Takes the window the widget is now in (also on show and reparenting).
    void updateWindow();
    // Ends the presentation: puts the window's value back.
    void endPresentation();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool event(QEvent *event) override;

private:
    void restoreWindow();

    QPointer<QWidget> m_configuredWindow;
    bool m_hasConfiguredWindow = false;
    std::optional<bool> m_previousValue;
    bool m_isPresented = true;
};

} // namespace zelm::permissions
