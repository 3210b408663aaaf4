/*
 * Switches a window's termination property off while this widget is shown, then restores what was
 * there. Show and parent changes lead to updateWindow(), which first releases the window
 * configured earlier and then takes the current one; hiding and destruction lead to
 * restoreWindow(). The sheet's dialog reads the same property when it gets a close.
 */
#include "permissions/restart/OnboardingSheetTermination.h"

#include <QEvent>
#include <QVariant>

namespace zelm::permissions {

OnboardingSheetTermination::OnboardingSheetTermination(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    resize(0, 0);
}

OnboardingSheetTermination::~OnboardingSheetTermination() { endPresentation(); }

bool OnboardingSheetTermination::preventsTermination(const QWidget *window)
{
    if (!window)
        return false;
    const QVariant value = window->property(property);
    return value.isValid() && value.toBool();
}

void OnboardingSheetTermination::setPreventsTermination(QWidget *window, bool prevents)
{
    if (window)
        window->setProperty(property, prevents);
}

void OnboardingSheetTermination::updateWindow()
{
    // After a hide, a parent change leaves the property alone until the next show.
    if (!m_isPresented)
        return;
    QWidget *current = window();
    if (current == this)
        current = nullptr; // not in a window yet
    // Returns when the window is unchanged, or when there was none and still is none. A configured
    // window that was destroyed leaves a null pointer, so a new window then counts as a change.
    if (m_hasConfiguredWindow ? current == m_configuredWindow.data() : current == nullptr)
        return;
    restoreWindow();
    if (!current)
        return;
    m_configuredWindow = current;
    m_hasConfiguredWindow = true;
    // Saved before it is overwritten: the true set by the dialog is kept here and put back on
    // hide.
    m_previousValue = preventsTermination(current);
    setPreventsTermination(current, false);
}

void OnboardingSheetTermination::restoreWindow()
{
    if (m_configuredWindow && m_previousValue)
        setPreventsTermination(m_configuredWindow, *m_previousValue);
    m_configuredWindow = nullptr;
    m_hasConfiguredWindow = false;
    m_previousValue.reset();
}

void OnboardingSheetTermination::endPresentation()
{
    m_isPresented = false;
    restoreWindow();
}

void OnboardingSheetTermination::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_isPresented = true;
    updateWindow();
}

void OnboardingSheetTermination::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    endPresentation();
}

bool OnboardingSheetTermination::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::ParentChange)
        updateWindow();
    return handled;
}

} // namespace zelm::permissions

#include "moc_OnboardingSheetTermination.cpp"
